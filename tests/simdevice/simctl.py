#!/usr/bin/python3
"""Sends one command to a running simdevice.py and prints the answer.

    python3 tests/simdevice/simctl.py CONTROL_ADDRESS COMMAND [ARGS...]

CONTROL_ADDRESS is the "control=" address of simdevice.py's READY line ("UNIX:/path" or
"host:port"). The exit status is 1 when the answer is an error. The commands are listed in
simdev/control.py."""

import socket
import sys


def send(address, line, timeout=10):
    """The answer line to one command line."""
    if address.startswith("UNIX:"):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        target = address[5:]
    else:
        host, _, port = address.rpartition(":")
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        target = (host, int(port))
    sock.settimeout(timeout)
    with sock:
        sock.connect(target)
        sock.sendall(line.strip().encode("utf-8") + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            part = sock.recv(4096)
            if not part:
                break
            answer += part
    return answer.decode("utf-8").strip()


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    answer = send(sys.argv[1], " ".join(sys.argv[2:]))
    print(answer)
    return 0 if answer.startswith("OK") else 1


if __name__ == "__main__":
    sys.exit(main())
