"""AFC ("com.apple.afc"): the device's media partition, served from the device's media folder
and confined to it.

Every packet is a 40-byte little-endian header (magic "CFA6LPAA", entire length, this length,
packet number, operation); "this length" covers the header and the operation's parameters, the
rest of "entire length" is payload (file content). Answers echo the packet number: a STATUS
packet with a 64-bit error code, or DATA / FILE_OPEN_RES / FILE_TELL_RES."""

import collections
import errno
import fcntl
import json
import os
import posixpath
import stat
import struct
import time

from .channel import ConnectionClosed
from .services import service

MAGIC = b"CFA6LPAA"
HEADER = struct.Struct("<8sQQQQ")

OP_STATUS, OP_DATA, OP_FILE_OPEN_RES, OP_FILE_TELL_RES = 0x01, 0x02, 0x0E, 0x13
OPERATIONS = {
    0x03: "read_dir", 0x07: "truncate", 0x08: "remove_path", 0x09: "make_dir",
    0x0A: "get_file_info", 0x0B: "get_devinfo", 0x0D: "file_open", 0x0F: "file_read",
    0x10: "file_write", 0x11: "file_seek", 0x12: "file_tell", 0x14: "file_close",
    0x15: "file_set_size", 0x18: "rename_path", 0x1B: "file_lock", 0x1C: "make_link",
    0x1E: "set_file_mod_time", 0x22: "remove_path_and_contents",
}

E_SUCCESS, E_UNKNOWN, E_INVALID_ARG, E_NOT_FOUND, E_IS_DIR, E_PERM = 0, 1, 7, 8, 9, 10
E_NOT_SUPPORTED, E_EXISTS, E_NO_SPACE, E_WOULD_BLOCK, E_IO, E_DIR_NOT_EMPTY = 15, 16, 18, 19, 20, 33

ERRNO_CODES = {
    errno.ENOENT: E_NOT_FOUND, errno.ENOTDIR: E_NOT_FOUND, errno.EISDIR: E_IS_DIR,
    errno.EACCES: E_PERM, errno.EPERM: E_PERM, errno.EEXIST: E_EXISTS,
    errno.ENOTEMPTY: E_DIR_NOT_EMPTY, errno.ENOSPC: E_NO_SPACE, errno.EWOULDBLOCK: E_WOULD_BLOCK,
    errno.EINVAL: E_INVALID_ARG, errno.EXDEV: E_PERM,
}

OPEN_FLAGS = {
    1: os.O_RDONLY,
    2: os.O_RDWR | os.O_CREAT,
    3: os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
    4: os.O_RDWR | os.O_CREAT | os.O_TRUNC,
    5: os.O_WRONLY | os.O_APPEND | os.O_CREAT,
    6: os.O_RDWR | os.O_APPEND | os.O_CREAT,
}
READING_MODES = {1, 2, 4, 6}
# Operations on an open file: the request log names the path the file was opened on.
HANDLE_OPERATIONS = {"file_read", "file_write", "file_seek", "file_tell", "file_close",
                     "file_set_size", "file_lock"}
# Operations whose path follows a 64-bit number in the parameters.
NUMBER_FIRST = {"file_open", "truncate", "set_file_mod_time", "make_link"}
# The most requests the log keeps; older ones are dropped.
LOG_LIMIT = 500000


class AfcError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def _cstrings(data, count):
    parts = data.split(b"\0")
    if len(parts) <= count:
        raise AfcError(E_INVALID_ARG)
    return [p.decode("utf-8", "surrogateescape") for p in parts[:count]]


class MediaFiles:
    """Device paths mapped into one local folder; nothing outside it is reached, neither through
    ".." nor through a symbolic link."""

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def _inside(self, real):
        return real == self.root or real.startswith(self.root + os.sep)

    def local(self, path, follow=True):
        norm = posixpath.normpath("/" + path.lstrip("/"))
        if norm == "/":
            return self.root
        local = os.path.join(self.root, norm.lstrip("/"))
        if not self._inside(os.path.realpath(os.path.dirname(local))):
            raise AfcError(E_PERM)
        if follow and not self._inside(os.path.realpath(local)):
            raise AfcError(E_PERM)
        return local

    def device_path(self, path):
        return posixpath.normpath("/" + path.lstrip("/"))


def log_request(device, operation, path):
    """Appends one request, as it arrives, to the device's AFC request log (control: afc-log)."""
    with device.lock:
        log = device.__dict__.get("afc_log")
        if log is None:
            log = device.__dict__["afc_log"] = collections.deque(maxlen=LOG_LIMIT)
        log.append((operation, path))


def request_log(device, clear=False):
    with device.lock:
        entries = list(device.__dict__.get("afc_log", []))
        if clear:
            device.__dict__["afc_log"] = collections.deque(maxlen=LOG_LIMIT)
    return json.dumps(entries, separators=(",", ":"))


class AfcSession:
    def __init__(self, channel, device):
        self.ch = channel
        self.device = device
        self.files = MediaFiles(device.media_root)
        self.handles = {}
        self.handle_paths = {}
        self._next_handle = 1

    # -- framing ---------------------------------------------------------------------------
    def send(self, packet_num, operation, params=b"", payload=b""):
        this = HEADER.size + len(params)
        head = HEADER.pack(MAGIC, this + len(payload), this, packet_num, operation)
        self.ch.send(head + params + payload)

    def run(self):
        try:
            while True:
                head = self.ch.recv(HEADER.size)
                if not head:
                    return
                if len(head) < HEADER.size:
                    head += self.ch.recv_exact(HEADER.size - len(head))
                magic, entire, this, packet_num, op = HEADER.unpack(head)
                if magic != MAGIC or this < HEADER.size or entire < this:
                    return
                params = self.ch.recv_exact(this - HEADER.size) if this > HEADER.size else b""
                payload = self.ch.recv_exact(entire - this) if entire > this else b""
                self.dispatch(packet_num, op, params, payload)
        finally:
            for fd, _ in self.handles.values():
                os.close(fd)
            self.handles.clear()

    def dispatch(self, packet_num, op, params, payload):
        name = OPERATIONS.get(op)
        if name is None:
            return self.send(packet_num, OP_STATUS, struct.pack("<Q", E_NOT_SUPPORTED))
        log_request(self.device, name, self._request_path(name, params))
        delay = self.device.faults.take_afc_delay(name)
        if delay:
            time.sleep(delay)
        code = self.device.faults.take_afc_error(name)
        if code:
            return self.send(packet_num, OP_STATUS, struct.pack("<Q", code))
        try:
            answer = getattr(self, "op_" + name)(params, payload)
        except AfcError as e:
            answer = (OP_STATUS, struct.pack("<Q", e.code), b"")
        except OSError as e:
            answer = (OP_STATUS, struct.pack("<Q", ERRNO_CODES.get(e.errno, E_UNKNOWN)), b"")
        except struct.error:
            answer = (OP_STATUS, struct.pack("<Q", E_INVALID_ARG), b"")
        if answer is None:
            answer = (OP_STATUS, struct.pack("<Q", E_SUCCESS), b"")
        self.send(packet_num, *answer)

    def _request_path(self, name, params):
        """The device path a request names, as the client sent it; for an open file the path it
        was opened on."""
        try:
            if name in HANDLE_OPERATIONS:
                return self.handle_paths.get(struct.unpack_from("<Q", params)[0], "")
            if name in NUMBER_FIRST:
                params = params[8:]
            return params.split(b"\0")[0].decode("utf-8", "surrogateescape")
        except struct.error:
            return ""

    @staticmethod
    def data(payload):
        return (OP_DATA, b"", payload)

    @staticmethod
    def pairs(items):
        return b"".join(str(k).encode() + b"\0" + str(v).encode() + b"\0" for k, v in items)

    def _fd(self, handle):
        entry = self.handles.get(handle)
        if entry is None:
            raise AfcError(E_INVALID_ARG)
        return entry[0]

    # -- directory and path operations -------------------------------------------------------
    def op_read_dir(self, params, payload):
        (path,) = _cstrings(params, 1)
        local = self.files.local(path)
        if not os.path.isdir(local):
            raise AfcError(E_NOT_FOUND if not os.path.lexists(local) else E_INVALID_ARG)
        names = [".", ".."] + sorted(os.listdir(local))
        names += self.device.faults.afc_extra_names(self.files.device_path(path))
        return self.data(b"".join(n.encode("utf-8", "surrogateescape") + b"\0" for n in names))

    def _served(self, path):
        """Extra listed names (afc-names) are served from the file they stand for."""
        source = self.device.faults.afc_name_source(path)
        return path if source is None else source

    def op_get_file_info(self, params, payload):
        (path,) = _cstrings(params, 1)
        local = self.files.local(self._served(path), follow=False)
        st = os.lstat(local)
        if stat.S_ISDIR(st.st_mode):
            kind = "S_IFDIR"
        elif stat.S_ISLNK(st.st_mode):
            kind = "S_IFLNK"
        elif stat.S_ISREG(st.st_mode):
            kind = "S_IFREG"
        else:
            kind = "S_IFIFO"
        items = [("st_size", st.st_size), ("st_blocks", st.st_blocks), ("st_nlink", st.st_nlink),
                 ("st_ifmt", kind), ("st_mtime", st.st_mtime_ns), ("st_birthtime", st.st_mtime_ns)]
        if kind == "S_IFLNK":
            items.append(("LinkTarget", os.readlink(local)))
        return self.data(self.pairs(items))

    def op_get_devinfo(self, params, payload):
        usage = self.device.domain_values("com.apple.disk_usage") or {}
        values = self.device.domain_values(None)
        total = usage.get("TotalDataCapacity", 16 * 1024 ** 3)
        free = usage.get("TotalDataAvailable", 8 * 1024 ** 3)
        return self.data(self.pairs([("Model", values.get("ProductType", "")),
                                     ("FSTotalBytes", total), ("FSFreeBytes", free),
                                     ("FSBlockSize", 4096)]))

    def op_make_dir(self, params, payload):
        (path,) = _cstrings(params, 1)
        os.makedirs(self.files.local(path), exist_ok=True)

    def op_remove_path(self, params, payload):
        (path,) = _cstrings(params, 1)
        if self.files.device_path(path) == "/":
            raise AfcError(E_PERM)
        local = self.files.local(path, follow=False)
        if os.path.isdir(local) and not os.path.islink(local):
            os.rmdir(local)
        else:
            os.remove(local)

    def op_remove_path_and_contents(self, params, payload):
        (path,) = _cstrings(params, 1)
        if self.files.device_path(path) == "/":
            raise AfcError(E_PERM)
        local = self.files.local(path, follow=False)
        if os.path.isdir(local) and not os.path.islink(local):
            # Links inside are removed as entries; nothing is followed out of the folder.
            for top, dirs, files in os.walk(local, topdown=False):
                for n in files:
                    os.remove(os.path.join(top, n))
                for n in dirs:
                    p = os.path.join(top, n)
                    os.remove(p) if os.path.islink(p) else os.rmdir(p)
            os.rmdir(local)
        else:
            os.remove(local)

    def op_rename_path(self, params, payload):
        old, new = _cstrings(params, 2)
        if "/" in (self.files.device_path(old), self.files.device_path(new)):
            raise AfcError(E_PERM)
        os.rename(self.files.local(old, follow=False), self.files.local(new, follow=False))

    def op_make_link(self, params, payload):
        (kind,) = struct.unpack_from("<Q", params)
        target, name = _cstrings(params[8:], 2)
        link = self.files.local(name, follow=False)
        if kind == 1:
            os.link(self.files.local(target), link)
        elif kind == 2:
            # The link is stored as given; following it is confined like any other path.
            os.symlink(target, link)
        else:
            raise AfcError(E_INVALID_ARG)

    def op_truncate(self, params, payload):
        (size,) = struct.unpack_from("<Q", params)
        (path,) = _cstrings(params[8:], 1)
        os.truncate(self.files.local(path), size)

    def op_set_file_mod_time(self, params, payload):
        (mtime,) = struct.unpack_from("<Q", params)
        (path,) = _cstrings(params[8:], 1)
        local = self.files.local(path)
        st = os.stat(local)
        os.utime(local, ns=(st.st_atime_ns, mtime))

    # -- open files --------------------------------------------------------------------------
    def op_file_open(self, params, payload):
        (mode,) = struct.unpack_from("<Q", params)
        (path,) = _cstrings(params[8:], 1)
        asked = path
        if mode not in OPEN_FLAGS:
            raise AfcError(E_INVALID_ARG)
        self.device.log("afc %s file_open %d %s" % (self.device.udid[:8], mode, path))
        path = self._served(path)
        if mode in READING_MODES and self.files.device_path(path) in self.device.faults.unreadable:
            raise AfcError(E_PERM)
        local = self.files.local(path)
        if os.path.isdir(local):
            raise AfcError(E_IS_DIR)
        fd = os.open(local, OPEN_FLAGS[mode], 0o644)
        handle = self._next_handle
        self._next_handle += 1
        self.handles[handle] = (fd, mode)
        self.handle_paths[handle] = asked
        return (OP_FILE_OPEN_RES, struct.pack("<Q", handle), b"")

    def op_file_read(self, params, payload):
        handle, length = struct.unpack_from("<QQ", params)
        fd = self._fd(handle)
        if self.handles[handle][1] not in READING_MODES:
            raise AfcError(E_PERM)
        chunks = []
        while length > 0:
            part = os.read(fd, min(length, 1 << 20))
            if not part:
                break
            chunks.append(part)
            length -= len(part)
        return self.data(b"".join(chunks))

    def op_file_write(self, params, payload):
        (handle,) = struct.unpack_from("<Q", params)
        fd = self._fd(handle)
        if self.handles[handle][1] == 1:
            raise AfcError(E_PERM)
        if not self.device.faults.take_afc_room(len(payload)):
            raise AfcError(E_NO_SPACE)
        view = memoryview(payload)
        while view:
            written = os.write(fd, view)
            view = view[written:]

    def op_file_seek(self, params, payload):
        handle, whence, offset = struct.unpack_from("<QQq", params)
        if whence not in (0, 1, 2):
            raise AfcError(E_INVALID_ARG)
        os.lseek(self._fd(handle), offset, whence)

    def op_file_tell(self, params, payload):
        (handle,) = struct.unpack_from("<Q", params)
        pos = os.lseek(self._fd(handle), 0, os.SEEK_CUR)
        return (OP_FILE_TELL_RES, struct.pack("<Q", pos), b"")

    def op_file_set_size(self, params, payload):
        handle, size = struct.unpack_from("<QQ", params)
        os.ftruncate(self._fd(handle), size)

    def op_file_lock(self, params, payload):
        handle, operation = struct.unpack_from("<QQ", params)
        fd = self._fd(handle)
        # Bit 4 asks for a non-blocking lock; a simulated device never blocks its caller.
        kinds = {1: fcntl.LOCK_SH, 2: fcntl.LOCK_EX, 8: fcntl.LOCK_UN}
        kind = kinds.get(operation & ~4)
        if kind is None:
            raise AfcError(E_INVALID_ARG)
        try:
            fcntl.flock(fd, kind | (fcntl.LOCK_NB if kind != fcntl.LOCK_UN else 0))
        except BlockingIOError:
            raise AfcError(E_WOULD_BLOCK)

    def op_file_close(self, params, payload):
        (handle,) = struct.unpack_from("<Q", params)
        fd = self._fd(handle)
        del self.handles[handle]
        self.handle_paths.pop(handle, None)
        os.close(fd)


@service("com.apple.afc")
def serve_afc(channel, device):
    AfcSession(channel, device).run()
