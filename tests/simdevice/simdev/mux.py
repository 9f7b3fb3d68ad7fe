"""The simulated USB multiplexer daemon: the plist protocol of libusbmuxd 2.0.

Every message is a 16-byte little-endian header (total length, protocol version 1, message type
8 for a property list, tag) followed by an XML property list. Answers carry the request's tag;
events on a Listen connection carry tag 0. After a successful Connect the same socket becomes a
plain byte tunnel to the device port."""

import os
import plistlib
import socket
import struct
import sys
import threading
import time
import traceback
import uuid

from .channel import Channel, ConnectionClosed, serve_each
from .device import Device, LOCKDOWN_PORT
from . import lockdown

MSG_PLIST = 8
RESULT_OK, RESULT_BADCOMMAND, RESULT_BADDEV, RESULT_CONNREFUSED = 0, 1, 2, 3
RESULT_NOENT = 2   # errno ENOENT, as usbmuxd answers a missing pair record


def parse_address(address):
    """("unix", path) or ("tcp", (host, port)) from "UNIX:/path" or "host:port"."""
    if address.startswith("UNIX:"):
        return "unix", address[5:]
    host, _, port = address.rpartition(":")
    if not host or not port.isdigit():
        raise ValueError("address must be UNIX:/path or host:port: %r" % address)
    return "tcp", (host, int(port))


def bound_address(address, sock):
    """The address as clients reach it: a TCP port 0 becomes the port the system chose, a socket
    path too long to bind the short path it was bound through."""
    if address.startswith("UNIX:"):
        return "UNIX:" + sock.getsockname()
    host, port = sock.getsockname()[:2]
    return "%s:%d" % (host, port)


# A socket's path takes at most 107 bytes, and the temporary folder a test runner gives may be
# deep already. A path longer than that is bound through this process's handle on its folder:
# /proc/PID/fd/N stands for the folder to every process of the same user for as long as the
# simulator runs, which is as long as the socket answers anyway.
SOCKET_PATH_MAX = 107
_held_folders = []


def _bindable_path(path):
    if len(os.fsencode(path)) <= SOCKET_PATH_MAX:
        return path
    folder, name = os.path.split(os.path.abspath(path))
    fd = os.open(folder, os.O_PATH | os.O_DIRECTORY)
    _held_folders.append(fd)
    return "/proc/%d/fd/%d/%s" % (os.getpid(), fd, name)


def listen_socket(address):
    kind, where = parse_address(address)
    if kind == "unix":
        if os.path.exists(where):
            os.unlink(where)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(_bindable_path(where))
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(where)
    s.listen(64)
    return s


def _safe_record_id(record_id):
    if not isinstance(record_id, str):
        return None
    safe = "".join(c for c in record_id if c.isalnum() or c in "-_")
    return safe if safe and safe == record_id else None


class Mux:
    def __init__(self, state_dir, log=None):
        self.state_dir = state_dir
        self.log = log or (lambda msg: None)
        self.lock = threading.RLock()
        self.devices = {}          # udid -> Device, attached or not
        self.attached = {}         # DeviceID -> Device
        self._next_id = 1
        self._listeners = set()
        self.records_dir = os.path.join(state_dir, "pair_records")
        os.makedirs(self.records_dir, exist_ok=True)
        buid_path = os.path.join(state_dir, "SystemBUID")
        if not os.path.exists(buid_path):
            with open(buid_path, "w") as f:
                f.write(str(uuid.uuid4()).upper())
        with open(buid_path) as f:
            self.buid = f.read().strip()

    # -- devices ---------------------------------------------------------------------------
    def load(self, folder):
        device = Device(folder, self.state_dir)
        with self.lock:
            if device.udid in self.devices:
                return self.devices[device.udid]
            self.devices[device.udid] = device
        device.log = self.log
        device.reboot = lambda: threading.Thread(target=self._reboot, args=(device,),
                                                 daemon=True).start()
        device.unplug = lambda: self.detach(device)
        return device

    def _reboot(self, device):
        """Gone from the bus for "RebootSeconds" (device setting, default 1), then back with
        the connection type it had."""
        kind = device.connection_type
        try:
            if not self.detach(device):
                return
            time.sleep(float(device.desc.get("RebootSeconds", 1)))
            self.attach(device, kind)
        finally:
            device.rebooting = False

    def find(self, selector):
        with self.lock:
            for d in self.devices.values():
                if selector in (d.udid, d.label):
                    return d
        return None

    def attach(self, device, connection_type=None):
        with self.lock:
            if device.device_id is not None:
                return device.device_id
            if connection_type:
                device.desc["ConnectionType"] = connection_type
            device.device_id = self._next_id
            self._next_id += 1
            self.attached[device.device_id] = device
            event = self._attached_message(device)
        self._broadcast(event)
        self.log("attached %s as %d (%s)" % (device.udid, device.device_id, device.connection_type))
        return device.device_id

    def detach(self, device):
        with self.lock:
            device_id = device.device_id
            if device_id is None:
                return False
            device.device_id = None
            self.attached.pop(device_id, None)
        self._broadcast({"MessageType": "Detached", "DeviceID": device_id})
        device.abort_connections()
        self.log("detached %s" % device.udid)
        return True

    def _properties(self, device):
        if device.connection_type == "Network":
            # BSD sockaddr_in (length byte, family byte): libimobiledevice reads it that way.
            addr = bytes([16, socket.AF_INET, 0, 0]) + socket.inet_aton("127.0.0.1") + bytes(8)
            return {"ConnectionType": "Network", "DeviceID": device.device_id,
                    "EscapedFullServiceName": "%s@fe80::1._apple-mobdev2._tcp.local."
                    % device.desc["Values"].get("WiFiAddress", "02:00:00:00:00:01"),
                    "InterfaceIndex": 1, "NetworkAddress": addr, "SerialNumber": device.udid}
        return {"ConnectionSpeed": 480000000, "ConnectionType": "USB",
                "DeviceID": device.device_id, "LocationID": 0x14100000 + device.device_id,
                "ProductID": device.desc.get("ProductID", 0x12A8), "SerialNumber": device.udid,
                "USBSerialNumber": device.udid.replace("-", "")}

    def _attached_message(self, device):
        return {"DeviceID": device.device_id, "MessageType": "Attached",
                "Properties": self._properties(device)}

    def _broadcast(self, message):
        with self.lock:
            listeners = list(self._listeners)
        for l in listeners:
            try:
                l.send_message(message, 0)
            except (OSError, ConnectionClosed):
                with self.lock:
                    self._listeners.discard(l)

    # -- serving -----------------------------------------------------------------------------
    def serve_forever(self, server_socket):
        serve_each(server_socket, self._client)

    def _client(self, sock):
        client = MuxClient(self, sock)
        try:
            client.run()
        except (ConnectionClosed, OSError) as e:
            self.log("mux client: %s" % e)
        finally:
            with self.lock:
                self._listeners.discard(client)
            client.close()

    # -- pair records (the host's store, kept by the daemon) -------------------------------
    def record_path(self, record_id):
        safe = _safe_record_id(record_id)
        return os.path.join(self.records_dir, safe + ".plist") if safe else None


class MuxClient:
    def __init__(self, mux, sock):
        self.mux = mux
        self.sock = sock
        self.send_lock = threading.Lock()
        self.tunnel = None

    def close(self):
        if self.tunnel is None:
            try:
                self.sock.close()
            except OSError:
                pass

    def _recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            part = self.sock.recv(n - len(buf))
            if not part:
                raise ConnectionClosed("client closed")
            buf += part
        return buf

    def send_message(self, message, tag):
        body = plistlib.dumps(message)
        with self.send_lock:
            self.sock.sendall(struct.pack("<IIII", 16 + len(body), 1, MSG_PLIST, tag) + body)

    def result(self, tag, number):
        self.send_message({"MessageType": "Result", "Number": number}, tag)

    def run(self):
        while True:
            try:
                head = self._recv_exact(16)
            except ConnectionClosed:
                return
            length, version, message, tag = struct.unpack("<IIII", head)
            body = self._recv_exact(length - 16) if length > 16 else b""
            if version != 1 or message != MSG_PLIST:
                # Only the plist protocol is spoken; the binary one of old clients is refused.
                self.result(tag, RESULT_BADCOMMAND)
                continue
            try:
                request = plistlib.loads(body)
            except Exception:
                self.result(tag, RESULT_BADCOMMAND)
                continue
            kind = request.get("MessageType")
            self.mux.log("mux <- %s" % kind)
            handler = getattr(self, "do_" + str(kind), None)
            if handler is None:
                self.result(tag, RESULT_BADCOMMAND)
                continue
            if handler(request, tag) == "tunnel":
                return

    def do_ListDevices(self, request, tag):
        with self.mux.lock:
            devices = [self.mux._attached_message(d) for _, d in sorted(self.mux.attached.items())]
        self.send_message({"DeviceList": devices}, tag)

    def do_Listen(self, request, tag):
        with self.mux.lock:
            self.result(tag, RESULT_OK)
            for _, d in sorted(self.mux.attached.items()):
                self.send_message(self.mux._attached_message(d), 0)
            self.mux._listeners.add(self)

    def do_ReadBUID(self, request, tag):
        self.send_message({"BUID": self.mux.buid}, tag)

    def do_ReadPairRecord(self, request, tag):
        path = self.mux.record_path(request.get("PairRecordID"))
        if not path or not os.path.exists(path):
            self.result(tag, RESULT_NOENT)
            return
        with open(path, "rb") as f:
            self.send_message({"PairRecordData": f.read()}, tag)

    def do_SavePairRecord(self, request, tag):
        path = self.mux.record_path(request.get("PairRecordID"))
        data = request.get("PairRecordData")
        if not path or not isinstance(data, bytes):
            self.result(tag, RESULT_BADCOMMAND)
            return
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
        self.result(tag, RESULT_OK)
        device_id = request.get("DeviceID")
        with self.mux.lock:
            known = device_id in self.mux.attached
        if known:
            self.mux._broadcast({"MessageType": "Paired", "DeviceID": device_id})

    def do_DeletePairRecord(self, request, tag):
        path = self.mux.record_path(request.get("PairRecordID"))
        if not path or not os.path.exists(path):
            self.result(tag, RESULT_NOENT)
            return
        os.remove(path)
        self.result(tag, RESULT_OK)

    def do_Connect(self, request, tag):
        with self.mux.lock:
            device = self.mux.attached.get(request.get("DeviceID"))
        if device is None:
            self.result(tag, RESULT_BADDEV)
            return None
        raw = int(request.get("PortNumber", 0))
        port = ((raw & 0xFF) << 8) | ((raw >> 8) & 0xFF)   # sent in network byte order
        if port == LOCKDOWN_PORT:
            spec, host = None, None
        else:
            claimed = device.claim_port(port)
            if claimed is None:
                self.result(tag, RESULT_CONNREFUSED)
                return None
            spec, host = claimed
        self.result(tag, RESULT_OK)
        self.tunnel = Channel(self.sock, spec.name if spec else "lockdown")
        run_tunnel(self.mux, device, self.tunnel, spec, host)
        return "tunnel"


def run_tunnel(mux, device, channel, spec, host_record):
    device.add_connection(channel)
    cut = device.faults.take_cut(channel.name)
    if cut:
        def fire(ch, cut=cut):
            mux.log("fault: %s cut after %d bytes (%s)" % (ch.name, cut["bytes"], cut["action"]))
            if cut["action"] == "detach":
                mux.detach(device)
        channel.limit, channel.on_limit = cut["bytes"], fire
        if cut["bytes"] == 0:
            try:
                channel._hit_limit()
            except ConnectionClosed:
                device.drop_connection(channel)
                return
    try:
        if spec is None:
            lockdown.Lockdown(mux, device, channel).run()
        else:
            if spec.ssl:
                channel.start_tls(device.tls_context(host_record))
            spec.handler(channel, device)
    except ConnectionClosed as e:
        mux.log("%s on %s: %s" % (channel.name, device.udid, e))
    except Exception:   # a fault in one handler must not take the daemon down
        traceback.print_exc(file=sys.stderr)
    finally:
        device.drop_connection(channel)
        channel.close()
