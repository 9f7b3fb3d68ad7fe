#!/usr/bin/python3
"""Simulated iOS devices behind a simulated USB multiplexer daemon.

    python3 tests/simdevice/simdevice.py --listen ADDRESS [options] DEVICE_FOLDER...

ADDRESS is "UNIX:/path" or "127.0.0.1:port", as USBMUXD_SOCKET_ADDRESS takes it (port 0: any
free port, shown in the READY line); point libimobiledevice there with
USBMUXD_SOCKET_ADDRESS=ADDRESS. Each DEVICE_FOLDER is one device
(see simdev/device.py for the layout). When the sockets are bound and the devices attached, one
line "READY listen=ADDRESS control=ADDRESS" goes to standard output, with the addresses as clients
reach them (a socket path too long to bind becomes a shorter one through /proc). The control channel
(simdev/control.py lists its commands; simctl.py sends one) attaches and detaches devices and
sets fault switches."""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from simdev import mux as muxmod                      # noqa: E402
from simdev.control import Control                    # noqa: E402
# Service modules register themselves on import.
from simdev import afc, instproxy, mobilebackup2, mobilesync, notification  # noqa: E402,F401


def main():
    ap = argparse.ArgumentParser(description="Simulated iOS devices behind a USB multiplexer.")
    ap.add_argument("--listen", required=True, help='"UNIX:/path" or "127.0.0.1:port"')
    ap.add_argument("--control", help='control channel address; default for a UNIX listen '
                                      'address: the same path followed by ".control"')
    ap.add_argument("--state", help="folder for pair records, the system BUID and the devices' "
                                    "working copies (kept); default: a temporary folder")
    ap.add_argument("--detached", action="store_true",
                    help="load the devices without attaching them")
    ap.add_argument("--verbose", action="store_true", help="log the traffic to standard error")
    ap.add_argument("folders", nargs="*", metavar="DEVICE_FOLDER")
    args = ap.parse_args()

    control_address = args.control
    if control_address is None and args.listen.startswith("UNIX:"):
        control_address = args.listen + ".control"

    temp_state = None
    state = args.state
    if state is None:
        temp_state = state = tempfile.mkdtemp(prefix="simdevice-")
    os.makedirs(state, exist_ok=True)

    def log(msg):
        if args.verbose:
            print("simdevice: " + msg, file=sys.stderr, flush=True)

    mux = muxmod.Mux(state, log)
    for folder in args.folders:
        device = mux.load(folder)
        if not args.detached:
            mux.attach(device)

    sockets = [muxmod.listen_socket(args.listen)]
    stop = threading.Event()
    threading.Thread(target=mux.serve_forever, args=(sockets[0],), daemon=True).start()
    if control_address:
        sockets.append(muxmod.listen_socket(control_address))
        control = Control(mux, stop.set)
        threading.Thread(target=control.serve_forever, args=(sockets[1],), daemon=True).start()

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop.set())
    print("READY listen=%s control=%s" % (
        muxmod.bound_address(args.listen, sockets[0]),
        muxmod.bound_address(control_address, sockets[1]) if control_address else ""), flush=True)
    try:
        while not stop.wait(0.5):
            pass
    finally:
        for address, s in zip([args.listen, control_address], sockets):
            s.close()
            if address.startswith("UNIX:") and os.path.exists(address[5:]):
                os.unlink(address[5:])
        if temp_state:
            shutil.rmtree(temp_state, ignore_errors=True)


if __name__ == "__main__":
    main()
