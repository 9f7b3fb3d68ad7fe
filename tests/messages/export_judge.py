#!/usr/bin/python3
"""What outside readers find in the message exports, printed as JSON.

  export_judge.py csv FILE     the rows as Python's csv module reads them
  export_judge.py html FILE    an HTML document as html5lib parses it: "items", the divisions of
                               class sysif, dt, ct_left, ct_right (class and text) and bb1, bb2
                               (class, text, picture addresses, link addresses) in document order;
                               "links", every href and src; "missing", the relative ones naming
                               no file beside the document; "outside", relative ones not under
                               "files/"; "scripts", the number of script elements
"""

import csv
import json
import os
import sys
import urllib.parse

import html5lib


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def text_of(element):
    parts = []

    def walk(e):
        if e.tag == "br":
            parts.append("\n")
        if e.text:
            parts.append(e.text)
        for child in e:
            walk(child)
            if child.tail:
                parts.append(child.tail)

    walk(element)
    return "".join(parts)


def read_html(path):
    with open(path, "rb") as f:
        doc = html5lib.parse(f, treebuilder="etree", namespaceHTMLElements=False)
    items, links = [], []
    for e in doc.iter():
        if not isinstance(e.tag, str):
            continue
        cls = e.get("class", "")
        if e.tag == "div" and cls in ("sysif", "dt", "ct_left", "ct_right"):
            items.append([cls, text_of(e)])
        elif e.tag == "div" and cls in ("bb1", "bb2"):
            items.append([cls, text_of(e), [i.get("src") for i in e.iter("img")],
                          [a.get("href") for a in e.iter("a")]])
        for attribute in ("href", "src"):
            if e.get(attribute) is not None:
                links.append(e.get(attribute))
    folder = os.path.dirname(os.path.abspath(path))
    relative = [l for l in links if l != "#" and not urllib.parse.urlsplit(l).scheme]
    missing = [l for l in relative
               if not os.path.isfile(os.path.join(folder, urllib.parse.unquote(l)))]
    outside = [l for l in relative if not l.startswith("files/")]
    return {"items": items, "links": links, "missing": missing, "outside": outside,
            "scripts": len(list(doc.iter("script")))}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "csv":
        print(json.dumps(read_csv(path)))
    elif kind == "html":
        print(json.dumps(read_html(path)))
    else:
        sys.exit("unknown kind %s" % kind)


if __name__ == "__main__":
    main()
