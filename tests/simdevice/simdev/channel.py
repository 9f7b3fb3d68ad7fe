"""One device-side connection: the raw socket, optional TLS on top, and the byte accounting
that the fault switches hook into."""

import plistlib
import select
import socket
import ssl
import struct
import threading


def serve_each(server_socket, handle):
    """Hands every connection the listening socket accepts to `handle` on a thread of its own,
    until the socket is closed."""
    while True:
        try:
            sock, _ = server_socket.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(sock,), daemon=True).start()


class ConnectionClosed(Exception):
    """The peer went away, or a fault switch cut the connection."""


class Channel:
    """Blocking byte stream of one connection.

    TLS runs through an SSLObject over memory BIOs rather than a wrapped socket, so that the
    byte counters and the fault switches see the wire bytes in both modes, and so that TLS can be
    switched on and off in the middle of a stream as lockdown does."""

    def __init__(self, sock, name=""):
        self.sock = sock
        self.name = name
        self.traffic = 0          # wire bytes in both directions since the tunnel opened
        self.limit = None         # wire bytes after which `on_limit` fires
        self.on_limit = None
        self._pushback = b""
        self._tls = None
        self._in = None
        self._out = None
        self._closed = False
        self._send_lock = threading.Lock()

    # -- raw wire ---------------------------------------------------------------------------
    def _hit_limit(self):
        action, self.on_limit, self.limit = self.on_limit, None, None
        if action:
            action(self)
        self.close()
        raise ConnectionClosed("connection cut by a fault switch")

    def _raw_recv(self, n):
        if self._pushback:
            data, self._pushback = self._pushback[:n], self._pushback[n:]
            return data
        if self.limit is not None:
            if self.traffic >= self.limit:
                self._hit_limit()
            n = min(n, self.limit - self.traffic)
        try:
            data = self.sock.recv(n)
        except OSError as e:
            raise ConnectionClosed(str(e))
        self.traffic += len(data)
        return data

    def _raw_send(self, data):
        if self._closed:
            raise ConnectionClosed("closed")
        cut = False
        if self.limit is not None:
            room = self.limit - self.traffic
            if room <= len(data):
                data, cut = data[:max(room, 0)], True
        try:
            if data:
                self.sock.sendall(data)
        except OSError as e:
            raise ConnectionClosed(str(e))
        self.traffic += len(data)
        if cut:
            self._hit_limit()

    def _flush_tls(self):
        pending = self._out.read()
        if pending:
            self._raw_send(pending)

    def _feed_tls(self):
        data = self._raw_recv(65536)
        if not data:
            raise ConnectionClosed("peer closed during TLS")
        self._in.write(data)

    # -- stream ---------------------------------------------------------------------------
    def recv(self, n):
        """Up to n bytes; b"" at the end of the stream."""
        if self._tls is None:
            return self._raw_recv(n)
        while True:
            try:
                return self._tls.read(n)
            except ssl.SSLWantReadError:
                self._flush_tls()
                try:
                    self._feed_tls()
                except ConnectionClosed:
                    return b""
            except ssl.SSLZeroReturnError:
                return b""
            except ssl.SSLError as e:
                raise ConnectionClosed("TLS error: %s" % e)

    def recv_exact(self, n):
        parts = []
        while n > 0:
            data = self.recv(n)
            if not data:
                raise ConnectionClosed("peer closed")
            parts.append(data)
            n -= len(data)
        return b"".join(parts)

    def wait_readable(self, timeout):
        """True when bytes (or the end of the stream) arrive within timeout seconds."""
        if self._pushback or (self._tls is not None and self._tls.pending()):
            return True
        try:
            ready, _, _ = select.select([self.sock], [], [], timeout)
        except (OSError, ValueError):
            return True
        return bool(ready)

    def send(self, data):
        with self._send_lock:
            if self._tls is None:
                self._raw_send(data)
                return
            try:
                self._tls.write(data)
            except ssl.SSLError as e:
                raise ConnectionClosed("TLS error: %s" % e)
            self._flush_tls()

    # -- TLS switching --------------------------------------------------------------------
    @property
    def tls_version(self):
        return self._tls.version() if self._tls else None

    @property
    def tls_active(self):
        return self._tls is not None

    def start_tls(self, context):
        self._in, self._out = ssl.MemoryBIO(), ssl.MemoryBIO()
        self._tls = context.wrap_bio(self._in, self._out, server_side=True)
        while True:
            try:
                self._tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush_tls()
                self._feed_tls()
            except ssl.SSLError as e:
                self._flush_tls()
                raise ConnectionClosed("TLS handshake failed: %s" % e)
        self._flush_tls()

    def stop_tls(self):
        """Back to plain bytes on the same stream.

        libimobiledevice shuts TLS down one way: it sends its close_notify and goes on in plain
        text without reading one from the device. So the device reads the client's close_notify
        and sends none of its own, which the client would take for the start of the next plain
        answer. A client that sends no close_notify at all is met with plain bytes at once.

        The client's next plain request may come in the same read as its close_notify (a busy
        machine lets both pile up), so the close_notify itself ends the loop, not the first plain
        byte after it."""
        tls = self._tls
        while True:
            if not self._in.pending:
                first = self._raw_recv(1)
                if not first:
                    break
                if first[0] not in (0x15, 0x17):     # not a TLS alert or (1.3) sealed record
                    self._pushback = first + self._pushback
                    break
                self._in.write(first)
            try:
                if not tls.read(65536):              # b"": the close_notify has been read
                    break
            except ssl.SSLWantReadError:
                self._feed_tls()
            except (ssl.SSLZeroReturnError, ssl.SSLError):
                break
        # Plain bytes that came in behind the close_notify belong to the next request.
        self._pushback = self._in.read() + self._pushback
        self._tls = self._in = self._out = None

    def close(self):
        if self._closed:
            return
        self._closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def peer_gone(self):
        """True once the other side has hung up (or the connection is cut), even with bytes it
        sent before still unread; safe from another thread."""
        if self._closed:
            return True
        hung_up = getattr(select, "POLLRDHUP", 0x2000)      # Linux: the peer's end is shut
        try:
            poller = select.poll()
            poller.register(self.sock, hung_up)
            events = poller.poll(0)
        except (OSError, ValueError):
            return True
        gone = hung_up | select.POLLHUP | select.POLLERR | select.POLLNVAL
        return any(mask & gone for _, mask in events)

    def abort(self):
        """Cut the connection from another thread (device detached)."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # -- framed property lists ------------------------------------------------------------
    def recv_plist(self):
        """A property list framed by a 32-bit big-endian length, as lockdown and most device
        services frame them; None at a clean end of stream."""
        head = self.recv(4)
        if not head:
            return None
        if len(head) < 4:
            head += self.recv_exact(4 - len(head))
        (length,) = struct.unpack(">I", head)
        body = self.recv_exact(length)
        return plistlib.loads(body)

    def send_plist(self, value, fmt=plistlib.FMT_XML):
        body = plistlib.dumps(value, fmt=fmt, sort_keys=False)
        self.send(struct.pack(">I", len(body)) + body)
