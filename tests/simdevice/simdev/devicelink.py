"""The device-link layer under the mobile sync and mobile backup services.

Messages are arrays whose first element names them, sent as binary property lists framed by a
32-bit big-endian length. The device opens the link: it offers its version with
DLMessageVersionExchange, the client answers DLVersionsOk and the device says
DLMessageDeviceReady. A client that leaves sends DLMessageDisconnect before it closes.
"""

import plistlib

from .channel import ConnectionClosed

EMPTY = "___EmptyParameterString___"


class Disconnected(Exception):
    """The client left: DLMessageDisconnect, or the connection closed."""


class LinkError(Exception):
    """The client broke the device-link rules (a version refused, a malformed message)."""


def signed(value):
    """libplist sends negative status codes as unsigned 64-bit integers."""
    if isinstance(value, int) and value >= 1 << 63:
        return value - (1 << 64)
    return value


class DeviceLink:
    def __init__(self, channel, log=None):
        self.ch = channel
        self.log = log or (lambda msg: None)

    def send(self, *items):
        self.ch.send_plist(list(items), fmt=plistlib.FMT_BINARY)

    def recv(self):
        """The next message as a list; Disconnected when the client leaves."""
        try:
            message = self.ch.recv_plist()
        except ConnectionClosed:
            raise Disconnected()
        except (plistlib.InvalidFileException, ValueError) as e:
            raise LinkError("unreadable message: %s" % e)
        if message is None:
            raise Disconnected()
        if not isinstance(message, list) or not message or not isinstance(message[0], str):
            raise LinkError("not a device-link message: %r" % (message,))
        if message[0] == "DLMessageDisconnect":
            raise Disconnected()
        return message

    def version_exchange(self, major, minor):
        self.send("DLMessageVersionExchange", major, minor)
        answer = self.recv()
        if answer[0] != "DLMessageVersionExchange" or len(answer) < 2 or answer[1] != "DLVersionsOk":
            raise LinkError("version exchange refused: %r" % (answer,))
        self.send("DLMessageDeviceReady")
