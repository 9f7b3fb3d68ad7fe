#!/usr/bin/python3
"""What outside readers find in the message exports, printed as JSON.

  export_judge.py csv FILE     the rows as Python's csv module reads them
"""

import csv
import json
import sys


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "csv":
        print(json.dumps(read_csv(path)))
    else:
        sys.exit("unknown kind %s" % kind)


if __name__ == "__main__":
    main()
