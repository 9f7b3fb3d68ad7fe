#!/usr/bin/python3
"""The simulated device judged by libimobiledevice itself: Debian's libimobiledevice-utils and,
for the services no Debian tool reaches (AFC, installation proxy, notification proxy, device
events), the small probe program built from probe.c against the same library.

    test_simdevice.py PROBE_EXECUTABLE [TEST_CLASS...]"""

import json
import os
import plistlib
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import simctl  # noqa: E402

PROBE = None
OLD = "3f2a9c1d5e7b8a6c4d2e0f1a3b5c7d9e1f2a3b4c"      # iPhone 4S, iOS 6.1.3
NEW = "00008030-001A2D4C3E68802E"                      # iPhone 11, iOS 16.7.2
IPAD = "9a8b7c6d5e4f30211203f4e5d6c7b8a9d0e1f2a3"     # iPad, iOS 12.4.1
FOLDERS = [os.path.join(HERE, "devices", n) for n in ("iphone4s-ios6", "iphone11-ios16", "ipad-ios12")]
# Seconds any one wait on the simulator, a tool or the probe may take. Each wait ends as soon as
# its answer comes, so the bound only stops a hung run; it is wide because a loaded build
# machine can be many times slower than a desk.
PATIENCE = 120


DEVICE_KEY = []


def seed_device_keys(state):
    """Each start on a new state would make a 2048-bit key per device; in the tests the three
    devices share one key, made once per run."""
    if not DEVICE_KEY:
        from simdev import crypto
        from cryptography.hazmat.primitives import serialization
        DEVICE_KEY.append(crypto.rsa.generate_private_key(65537, 2048).private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
            serialization.NoEncryption()))
    for udid in (OLD, NEW, IPAD):
        os.makedirs(os.path.join(state, "devices", udid), exist_ok=True)
        path = os.path.join(state, "devices", udid, "device_key.pem")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(DEVICE_KEY[0])


class Simulator:
    """simdevice.py on a temporary UNIX socket with a temporary state folder."""

    def __init__(self, tmp, folders=FOLDERS, extra=(), address=None):
        self.tmp = tmp
        self.state = os.path.join(tmp, "state")
        seed_device_keys(self.state)
        self.log = open(os.path.join(tmp, "simdevice.log"), "ab")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "simdevice.py"),
             "--listen", address or "UNIX:" + os.path.join(tmp, "mux"),
             "--state", self.state, "--verbose", *extra, *folders],
            stdout=subprocess.PIPE, stderr=self.log)
        ready, _, _ = select.select([self.proc.stdout], [], [], PATIENCE)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY"):
            self.stop()
            raise RuntimeError("simulator did not start: %r" % line)
        fields = dict(f.split("=", 1) for f in line.split()[1:])
        self.address, self.control_address = fields["listen"], fields["control"]
        self.env = dict(os.environ, USBMUXD_SOCKET_ADDRESS=self.address)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            end(self.proc)
        self.proc.stdout.close()
        self.log.close()

    def log_tail(self, lines=25):
        with open(os.path.join(self.tmp, "simdevice.log"), "rb") as f:
            tail = f.read().decode("utf-8", "replace").splitlines()[-lines:]
        return "\n--- simulator log ---\n" + "\n".join(tail)

    def control(self, line):
        answer = simctl.send(self.control_address, line, PATIENCE)
        if not answer.startswith("OK"):
            raise AssertionError("control %r: %s" % (line, answer))
        return answer[3:]

    def tool(self, *args, ok=True):
        """(exit status, standard output + error) of a libimobiledevice tool."""
        p = subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=PATIENCE)
        out = p.stdout.decode("utf-8", "replace")
        if ok and p.returncode != 0:
            raise AssertionError("%s failed (%d): %s%s" % (" ".join(args), p.returncode, out,
                                                           self.log_tail()))
        return p.returncode, out

    def probe(self):
        return Probe(self.env, self.log_tail)

    def media(self, udid, *parts):
        return os.path.join(self.state, "devices", udid, "media", *parts)


def end(proc):
    """Waits a while for a helper that was asked to end, then kills it: after a failure it may
    be stuck, and nothing of a test depends on how its helpers go."""
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Probe:
    """The probe program, one command at a time: (result code, output lines)."""

    def __init__(self, env, log_tail):
        self.log_tail = log_tail
        self.proc = subprocess.Popen([PROBE], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, bufsize=0)

    def __call__(self, line, timeout=PATIENCE):
        self.proc.stdin.write((line + "\n").encode())
        return self._answer(line, timeout)

    def _answer(self, line, timeout):
        lines = []
        while True:
            ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
            if not ready:
                raise AssertionError("probe timed out on %r after %r%s"
                                     % (line, lines, self.log_tail()))
            out = self.proc.stdout.readline().decode("utf-8", "replace")
            if not out:
                raise AssertionError("probe ended on %r after %r%s"
                                     % (line, lines, self.log_tail()))
            out = out.rstrip("\n")
            if out.startswith("= "):
                return int(out[2:]), lines
            lines.append(out)

    def ok(self, line):
        rc, lines = self(line)
        if rc != 0:
            raise AssertionError("probe %r: %d %r%s" % (line, rc, lines, self.log_tail()))
        return lines

    def ok_together(self, *lines):
        """Commands the probe runs back to back, without a round trip to this process between
        them (where a step must follow another before a device timer runs out)."""
        self.proc.stdin.write("".join(line + "\n" for line in lines).encode())
        answers = [self._answer(line, PATIENCE) for line in lines]
        for line, (rc, out) in zip(lines, answers):
            if rc != 0:
                raise AssertionError("probe %r: %d %r%s" % (line, rc, out, self.log_tail()))
        return [out for _, out in answers]

    def close(self):
        self.proc.stdin.close()
        end(self.proc)
        self.proc.stdout.close()
        # In the sanitizer build a probe that leaked or met a memory error exits with a failure
        # status, its report on standard error; one that end() had to kill tells nothing of that.
        if self.proc.returncode > 0:
            raise AssertionError("probe exited with status %d: see its report above"
                                 % self.proc.returncode)


def host_id(sim, udid):
    with open(os.path.join(sim.state, "pair_records", udid + ".plist"), "rb") as f:
        return plistlib.load(f)["HostID"]


def pairs(lines):
    return dict(l.split("=", 1) for l in lines)


PAIRED_TEMPLATE = None


def paired_state(target):
    """A state folder in which this computer and all three devices trust each other: pairing
    costs libimobiledevice two RSA keys, so it is done once and copied."""
    global PAIRED_TEMPLATE
    if PAIRED_TEMPLATE is None:
        PAIRED_TEMPLATE = tempfile.TemporaryDirectory(prefix="simdevice-paired-")
        sim = Simulator(PAIRED_TEMPLATE.name)
        try:
            for udid in (OLD, NEW, IPAD):
                sim.tool("idevicepair", "-u", udid, "pair")
        finally:
            sim.stop()
    shutil.copytree(os.path.join(PAIRED_TEMPLATE.name, "state"), target)


class SimulatorTest(unittest.TestCase):
    paired = False      # start from a state in which every device is paired already

    def setUp(self):
        self.tmpdir = tempfile.TemporaryDirectory(prefix="simdevice-test-")
        if self.paired:
            paired_state(os.path.join(self.tmpdir.name, "state"))
        self.sim = Simulator(self.tmpdir.name)
        self.addCleanup(self.tmpdir.cleanup)
        self.addCleanup(self.sim.stop)

    def open_probe(self, udid):
        probe = self.sim.probe()
        self.addCleanup(probe.close)
        probe.ok("device " + udid)
        return probe


class Multiplexer(SimulatorTest):
    def test_device_list_follows_attach_and_detach(self):
        _, out = self.sim.tool("idevice_id", "-l")
        self.assertEqual(sorted(out.split()), sorted([OLD, NEW, IPAD]))
        self.sim.control("detach iphone4s-ios6")
        self.sim.control("detach " + IPAD)
        _, out = self.sim.tool("idevice_id", "-l")
        self.assertEqual(out.split(), [NEW])
        self.sim.control("attach " + IPAD + " network")
        _, out = self.sim.tool("idevice_id", "-n")
        self.assertEqual(out.split(), [IPAD])
        _, out = self.sim.tool("idevice_id", "-l")
        self.assertEqual(out.split(), [NEW])

    def test_tcp_address(self):
        tmp = os.path.join(self.tmpdir.name, "tcp")
        os.mkdir(tmp)
        sim = Simulator(tmp, folders=FOLDERS[1:2],
                        extra=("--control", "127.0.0.1:0"), address="127.0.0.1:0")
        self.addCleanup(sim.stop)
        self.assertRegex(sim.address, r"^127\.0\.0\.1:[1-9][0-9]*$")
        _, out = sim.tool("idevice_id", "-l")
        self.assertEqual(out.split(), [NEW])
        sim.control("detach " + NEW)
        _, out = sim.tool("idevice_id", "-l")
        self.assertEqual(out.split(), [])

    def test_socket_in_a_folder_deeper_than_a_socket_path_takes(self):
        # The temporary folder a runner gives may be deep already; a socket's path takes 108 bytes.
        tmp = os.path.join(self.tmpdir.name, "deep-" + "d" * 100)
        os.mkdir(tmp)
        sim = Simulator(tmp, folders=FOLDERS[1:2])
        self.addCleanup(sim.stop)
        _, out = sim.tool("idevice_id", "-l")
        self.assertEqual(out.split(), [NEW])
        sim.control("detach " + NEW)
        _, out = sim.tool("idevice_id", "-l")
        self.assertEqual(out.split(), [])
        sim.stop()
        self.assertEqual(sorted(os.listdir(tmp)), ["simdevice.log", "state"])

    def test_device_events(self):
        probe = self.sim.probe()
        self.addCleanup(probe.close)
        probe.ok("subscribe")
        rc, lines = probe("wait 3")
        self.assertEqual(sorted(lines), sorted("event add %s usb" % u for u in (OLD, NEW, IPAD)))
        self.sim.control("detach " + NEW)
        self.sim.control("attach %s network" % NEW)
        self.sim.tool("idevicepair", "-u", OLD, "pair")
        rc, lines = probe("wait 3")
        self.assertEqual(lines, ["event remove %s usb" % NEW, "event add %s network" % NEW,
                                 "event paired %s usb" % OLD])


class Lockdown(SimulatorTest):
    def test_pair_validate_and_values_with_and_without_session_tls(self):
        for udid, name, version, locale in ((OLD, "Ada's iPhone", "6.1.3", "en_US"),
                                            (NEW, "Testing iPhone", "16.7.2", "en_GB")):
            _, out = self.sim.tool("idevicepair", "-u", udid, "pair")
            self.assertIn("SUCCESS: Paired with device " + udid, out)
            _, out = self.sim.tool("idevicepair", "-u", udid, "validate")
            self.assertIn("SUCCESS: Validated pairing", out)
            for tls in ("on", "off"):
                with self.subTest(udid=udid, tls=tls):
                    self.sim.control("session-ssl %s %s" % (udid, tls))
                    _, out = self.sim.tool("ideviceinfo", "-u", udid)
                    self.assertIn("DeviceName: " + name, out)
                    self.assertIn("ProductVersion: " + version, out)
                    self.assertIn("UniqueDeviceID: " + udid, out)
                    _, out = self.sim.tool("ideviceinfo", "-u", udid, "-q", "com.apple.international")
                    self.assertIn("Locale: " + locale, out)
                    self.assertNotIn("ProductVersion", out)
                    _, out = self.sim.tool("ideviceinfo", "-u", udid, "-q",
                                           "com.apple.mobile.backup", "-k", "WillEncrypt")
                    self.assertEqual(out.strip(), "false")
                    _, out = self.sim.tool("idevicename", "-u", udid)
                    self.assertEqual(out.strip(), name)
                    probe = self.open_probe(udid)
                    self.assertEqual(probe.ok("session " + host_id(self.sim, udid)),
                                     ["ssl %d" % (tls == "on")])
                    probe.close()
        # Without a session (simple mode) the device gives its public values only.
        _, out = self.sim.tool("ideviceinfo", "-s", "-u", NEW)
        self.assertIn("ProductType: iPhone12,1", out)
        self.assertNotIn("InternationalMobileEquipmentIdentity", out)

    def test_name_change_lands_in_the_working_copy_only(self):
        self.sim.tool("idevicename", "-u", NEW, "Renamed Phone")
        _, out = self.sim.tool("idevicename", "-u", NEW)
        self.assertEqual(out.strip(), "Renamed Phone")
        with open(os.path.join(FOLDERS[1], "device.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["Values"]["DeviceName"], "Testing iPhone")

    def test_session_restarts_and_service_starts_on_one_connection(self):
        probe = self.open_probe(NEW)
        # A second StartSession stops the first one (TLS closed one way) and starts TLS again.
        self.assertEqual(probe.ok("session " + host_id(self.sim, NEW)), ["ssl 1"])
        self.assertEqual(probe.ok("get - DeviceName"), ["Testing iPhone"])
        self.assertEqual(probe.ok("start com.apple.afc escrow"), ["port-ok 1 ssl 0"])
        self.assertEqual(probe("start com.example.nothing")[0], -27)     # InvalidService
        self.assertEqual(probe("set - UniqueDeviceID x")[0], -16)        # ImmutableValue
        probe.ok("set com.apple.mobile.backup WillEncrypt yes")
        self.assertEqual(probe.ok("get com.apple.mobile.backup WillEncrypt"), ["yes"])
        probe.ok("goodbye")


def frame(value):
    body = plistlib.dumps(value)
    return struct.pack(">I", len(body)) + body


class SessionTls(unittest.TestCase):
    """Lockdown's session TLS switched off and on again on one stream, driven byte by byte."""

    def test_plain_request_in_the_same_read_as_the_close_notify(self):
        import datetime
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from simdev import channel, crypto
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "device")])
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key()).serial_number(1).not_valid_before(now)
                .not_valid_after(now + datetime.timedelta(days=1)).sign(key, hashes.SHA256()))
        cert_pem = cert.public_bytes(serialization.Encoding.PEM)
        # A TLS 1.2 close_notify is an alert record, a TLS 1.3 one a sealed record.
        for legacy in (True, False):
            with self.subTest(legacy=legacy):
                device_end, computer_end = socket.socketpair()
                self.addCleanup(device_end.close)
                self.addCleanup(computer_end.close)
                ch = channel.Channel(device_end)
                got = []

                def device():
                    ch.start_tls(crypto.server_context(cert_pem, key, legacy))
                    got.append(ch.recv_plist())
                    ch.stop_tls()
                    got.append(ch.recv_plist())
                thread = threading.Thread(target=device, daemon=True)
                thread.start()

                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
                incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
                tls = context.wrap_bio(incoming, outgoing)
                while True:
                    try:
                        tls.do_handshake()
                        break
                    except ssl.SSLWantReadError:
                        computer_end.sendall(outgoing.read())
                        incoming.write(computer_end.recv(65536))
                computer_end.sendall(outgoing.read())
                # StopSession under TLS, the one-way close_notify, then StartSession in plain
                # text, all in one write as a busy machine may deliver them.
                tls.write(frame({"Request": "StopSession"}))
                try:
                    tls.unwrap()
                except ssl.SSLWantReadError:
                    pass
                computer_end.sendall(outgoing.read() + frame({"Request": "StartSession"}))
                thread.join(PATIENCE)
                self.assertFalse(thread.is_alive(), "the device did not read the plain request")
                self.assertEqual(got, [{"Request": "StopSession"}, {"Request": "StartSession"}])


class Pairing(SimulatorTest):
    def test_trust_prompt_answers(self):
        self.sim.control("pair %s pending 2" % NEW)
        for _ in range(2):
            rc, out = self.sim.tool("idevicepair", "-u", NEW, "pair", ok=False)
            self.assertNotEqual(rc, 0)
            self.assertIn("Please accept the trust dialog", out)
        _, out = self.sim.tool("idevicepair", "-u", NEW, "pair")
        self.assertIn("SUCCESS", out)
        self.sim.tool("idevicepair", "-u", NEW, "unpair")
        self.assertFalse(os.path.exists(os.path.join(self.sim.state, "pair_records", NEW + ".plist")))

        # Without a pair record, validating asks for a new pairing, which the user refuses.
        self.sim.control("pair %s denied" % NEW)
        rc, out = self.sim.tool("idevicepair", "-u", NEW, "validate", ok=False)
        self.assertIn("user denied the trust dialog", out)
        self.sim.control("pair %s locked" % NEW)
        rc, out = self.sim.tool("idevicepair", "-u", NEW, "pair", ok=False)
        self.assertIn("passcode is set", out)
        # The handshake of any tool pairs on its own and fails the same way.
        rc, out = self.sim.tool("ideviceinfo", "-u", NEW, "-k", "DeviceName", ok=False)
        self.assertNotEqual(rc, 0)
        self.sim.control("clear " + NEW)
        _, out = self.sim.tool("ideviceinfo", "-u", NEW, "-k", "DeviceName")
        self.assertEqual(out.strip(), "Testing iPhone")

    def test_pairing_survives_a_restart_on_the_same_state(self):
        self.sim.tool("idevicepair", "-u", OLD, "pair")
        self.sim.stop()
        self.sim = Simulator(self.tmpdir.name)
        self.addCleanup(self.sim.stop)
        self.sim.control("pair %s denied" % OLD)   # a new pairing would now fail
        _, out = self.sim.tool("idevicepair", "-u", OLD, "validate")
        self.assertIn("SUCCESS", out)


class Services(SimulatorTest):
    paired = True

    def test_afc_reading(self):
        probe = self.open_probe(NEW)
        probe.ok("afc")
        self.assertEqual(probe.ok("ls /"), [".", "..", "DCIM", "Downloads", "Recordings",
                                            "iTunes_Control"])
        self.assertEqual(probe.ok("ls /DCIM/101APPLE"), [".", "..", "IMG_0101.JPG"])
        info = pairs(probe.ok("stat /DCIM/100APPLE/IMG_0001.JPG"))
        self.assertEqual((info["st_ifmt"], info["st_size"]), ("S_IFREG", "183"))
        local = self.sim.media(NEW, "DCIM", "100APPLE", "IMG_0001.JPG")
        self.assertEqual(int(info["st_mtime"]), os.stat(local).st_mtime_ns)
        self.assertEqual(pairs(probe.ok("stat /DCIM"))["st_ifmt"], "S_IFDIR")
        self.assertEqual(probe("stat /nothing")[0], 8)                   # OBJECT_NOT_FOUND
        dev = pairs(probe.ok("devinfo"))
        self.assertEqual(dev["Model"], "iPhone12,1")
        self.assertEqual(int(dev["FSFreeBytes"]), 31 * 1024 ** 3)

        target = os.path.join(self.tmpdir.name, "copy.bin")
        self.assertEqual(probe.ok("download /Downloads/sample-20000.bin " + target),
                         ["chunks 8192 8192 3616"])
        with open(target, "rb") as a, open(os.path.join(FOLDERS[1], "media", "Downloads",
                                                         "sample-20000.bin"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        with open(self.sim.media(NEW, "iTunes_Control", "iTunes", "Ringtones.plist"), "rb") as f:
            self.assertIn("ZXCV.m4r", plistlib.load(f)["Ringtones"])

    def test_afc_request_log(self):
        probe = self.open_probe(NEW)
        probe.ok("afc")
        self.sim.control("afc-log %s clear" % NEW)
        probe.ok("stat /DCIM/100APPLE/IMG_0001.JPG")
        self.sim.control("afc-error %s file_open 10 1" % NEW)
        target = os.path.join(self.tmpdir.name, "copy.jpg")
        self.assertEqual(probe("download /DCIM/100APPLE/IMG_0001.JPG " + target)[0], 10)
        probe.ok("download /DCIM/101APPLE/IMG_0101.JPG " + target)
        # Refused requests count too; requests on an open file name the path it was opened on.
        log = [tuple(e) for e in json.loads(self.sim.control("afc-log %s clear" % NEW))]
        one, two = "/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/101APPLE/IMG_0101.JPG"
        self.assertEqual(log[:3], [("get_file_info", one), ("file_open", one), ("file_open", two)])
        self.assertEqual(log[-1], ("file_close", two))
        self.assertEqual({e for e in log[3:]}, {("file_read", two), ("file_close", two)})
        self.assertEqual(self.sim.control("afc-log %s" % NEW), "[]")

    def test_afc_writing(self):
        probe = self.open_probe(OLD)
        probe.ok("afc")
        source = os.path.join(self.tmpdir.name, "up.bin")
        with open(source, "wb") as f:
            f.write(bytes(range(256)) * 100)
        probe.ok("mkdir /Uploads/Deep")
        probe.ok("upload %s /Uploads/Deep/up.bin" % source)
        with open(self.sim.media(OLD, "Uploads", "Deep", "up.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(256)) * 100)

        self.assertEqual(probe.ok("open /Uploads/note.txt 4"), ["file 0"])   # w+
        self.assertEqual(probe.ok("write 0 hello-world"), ["written 11"])
        self.assertEqual(probe.ok("tell 0"), ["position 11"])
        probe.ok("seek 0 -5 2")
        self.assertEqual(probe.ok("read 0 100"), ["read 5 [world]"])
        probe.ok("ftruncate 0 5")
        probe.ok("lock 0 ex")
        self.assertEqual(probe.ok("open /Uploads/note.txt 1"), ["file 1"])
        self.assertEqual(probe("lock 1 ex")[0], 19)                      # OP_WOULD_BLOCK
        probe.ok("lock 0 un")
        probe.ok("lock 1 ex")
        self.assertEqual(probe("write 1 x")[0], 10)                       # read-only handle
        probe.ok("close 0")
        probe.ok("close 1")
        probe.ok("truncate /Uploads/note.txt 3")
        probe.ok("settime /Uploads/note.txt 1500000000123456789")
        info = pairs(probe.ok("stat /Uploads/note.txt"))
        self.assertEqual((info["st_size"], info["st_mtime"]), ("3", "1500000000123456789"))

        probe.ok("mv /Uploads/note.txt /Uploads/renamed.txt")
        self.assertEqual(probe.ok("ls /Uploads"), [".", "..", "Deep", "renamed.txt"])
        self.assertEqual(probe("rm /Uploads")[0], 33)                     # DIR_NOT_EMPTY
        probe.ok("rmtree /Uploads")
        self.assertEqual(probe("ls /Uploads")[0], 8)
        self.assertFalse(os.path.exists(os.path.join(FOLDERS[0], "media", "Uploads")))

    def test_afc_stays_inside_the_media_folder(self):
        probe = self.open_probe(OLD)
        probe.ok("afc")
        outside = os.path.join(self.tmpdir.name, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("secret")
        # ".." stops at the media root.
        self.assertEqual(probe.ok("ls /../.."), probe.ok("ls /"))
        self.assertEqual(probe("stat /../simdevice.log")[0], 8)
        # A link may point anywhere but is never followed out of the folder.
        probe.ok("symlink %s /escape" % outside)
        self.assertEqual(pairs(probe.ok("stat /escape"))["st_ifmt"], "S_IFLNK")
        self.assertEqual(probe("ls /escape")[0], 10)
        self.assertEqual(probe("download /escape/secret.txt %s/x" % self.tmpdir.name)[0], 10)
        self.assertEqual(probe("mkdir /escape/new")[0], 10)
        probe.ok("rm /escape")
        self.assertTrue(os.path.exists(os.path.join(outside, "secret.txt")))

    def test_installation_proxy(self):
        probe = self.open_probe(NEW)
        apps = probe.ok("apps User")
        self.assertEqual([a.split("|")[0] for a in apps],
                         ["app com.example.pocketnotes", "app com.example.tides",
                          "app com.example.unnamed", "app org.example.chess",
                          "app com.example.photoeditor"])
        self.assertIn("app com.example.unnamed||9", apps)
        self.assertEqual(probe.ok("apps User CFBundleIdentifier CFBundleName")[0],
                         "app com.example.pocketnotes|Pocket Notes|2")
        self.assertEqual(probe.ok("batches Any"), ["batch 0+2 of 7", "batch 2+2 of 7",
                                                  "batch 4+2 of 7", "batch 6+1 of 7",
                                                  "status Complete"])

    def test_notification_proxy_relays_posts_to_observers(self):
        probe = self.open_probe(NEW)
        probe.ok("observe com.example.ping")
        probe.ok("post com.example.other")
        probe.ok("post com.example.ping")
        self.assertEqual(probe("wait 1")[1], ["notification com.example.ping"])


EMPTY = "___EmptyParameterString___"
ENTITY = "com.apple.syncservices.RecordEntityName"


def fixture_store(folder, data_class):
    with open(os.path.join(folder, "sync", data_class + ".plist"), "rb") as f:
        return plistlib.load(f)["Records"]


class Sync(SimulatorTest):
    """Mobile sync through libimobiledevice's own client, driven by the probe."""
    paired = True

    def pull(self, probe, data_class):
        """All records of a class in one session: (records, batch sizes, identifiers in order)."""
        # The device says it is ready for changes once the computer has been silent for a
        # while after the start; asking for the records must come first.
        started, _ = probe.ok_together("sync-start " + data_class, "sync-all")
        self.assertRegex(started[0], r"^type 1 version 106$")
        records, sizes, order, last = {}, [], [], False
        while not last:
            lines = probe.ok("sync-next")
            last = lines[0] == "last 1"
            batch = plistlib.loads("\n".join(lines[1:]).encode())
            sizes.append(len(batch))
            order += list(batch)
            records.update(batch)
            probe.ok("sync-ack")
        return records, sizes, order

    def send(self, probe, records, name="send.plist"):
        """The device's remapping of one batch of changes."""
        path = os.path.join(self.tmpdir.name, name)
        with open(path, "wb") as f:
            plistlib.dump(records, f)
        lines = probe.ok("sync-send " + path)
        return {} if lines == ["(none)"] else plistlib.loads("\n".join(lines).encode())

    def test_records_in_batches_then_changes_with_remapped_identifiers(self):
        contact = {ENTITY: "com.apple.contacts.Contact", "first name": "Dora"}
        phone = {ENTITY: "com.apple.contacts.Phone Number", "value": "+1 555 0100",
                 "type": "work fax", "contact": ["40"]}
        event = {ENTITY: "com.apple.calendars.Event", "summary": "Lunch", "calendar": ["1/2"]}
        rule = {ENTITY: "com.apple.calendars.Recurrence", "frequency": "daily", "interval": 1,
                "owner": ["2/-57"]}
        note = {ENTITY: "com.apple.notes.Note", "subject": "New", "content": "<div>x</div>"}
        folder = {ENTITY: "com.apple.bookmarks.Folder", "name": "BookmarksMenu", "position": 1}
        news = {ENTITY: "com.apple.bookmarks.Folder", "name": "News", "position": 0,
                "parent": ["2"]}
        mark = {ENTITY: "com.apple.bookmarks.Bookmark", "name": "Tide tables", "position": 1,
                "url": "https://tides.example.com/", "parent": ["2"]}
        temp_note = "ModernNote/90015098-3cd2-4fb0-d696-3f7d28e17f72"
        # class, batch sizes of the fixture (5 records a batch), then the sends of one session:
        # (records, the remapping expected), and afterwards records expected and gone.
        table = [
            ("com.apple.Contacts", [5, 5, 4],
             [({"-42": contact, "10": EMPTY}, {"-42": "40"}),
              ({"3/40/-48": phone}, {"3/40/-48": "3/40/41"})],
             {"40": contact, "3/40/41": phone, "1": None},
             ["10", "3/10/11", "3/10/12", "22/10/13"]),
            ("com.apple.Calendars", [5, 2],
             [({"2/-57": event, "5/-57": rule}, {"2/-57": "2/10", "5/-57": "5/11"}), ({}, {})],
             {"2/10": event, "5/11": dict(rule, owner=["2/10"])}, []),
            ("com.apple.Notes", [3],
             [({temp_note: note}, {temp_note: "ModernNote/10"})], {"ModernNote/10": note}, []),
            ("com.apple.Bookmarks", [5, 1],
             [({"2": EMPTY}, {}), ({"2": folder, "4": news, "77": mark}, {"77": "10"})],
             {"2": folder, "4": news, "10": mark}, ["5", "6"]),
        ]
        probe = self.open_probe(NEW)
        for data_class, sizes, sends, present, gone in table:
            with self.subTest(data_class):
                fixture = fixture_store(FOLDERS[1], data_class)
                records, got_sizes, order = self.pull(probe, data_class)
                self.assertEqual(records, fixture)
                self.assertEqual(got_sizes, sizes)
                # Owners go out before what names them.
                for key in order:
                    for ref in ("contact", "calendar", "parent"):
                        for owner in records[key].get(ref, []):
                            self.assertLess(order.index(owner), order.index(key), key)
                probe.ok("sync-ready")
                for records_sent, remap in sends:
                    self.assertEqual(self.send(probe, records_sent), remap)
                probe.ok("sync-finish")
                probe.ok("sync-free")

                after, _, _ = self.pull(probe, data_class)
                probe.ok("sync-free")
                for key, record in present.items():
                    self.assertEqual(after[key], record if record else fixture[key])
                for key in gone:
                    self.assertNotIn(key, after)
                self.assertEqual(set(after) - set(present) - set(fixture), set())

                # The device folder's store comes back on demand, changes and all undone.
                self.sim.control("sync-store %s %s fixture" % (NEW, data_class))
                again, _, _ = self.pull(probe, data_class)
                probe.ok("sync-free")
                self.assertEqual(again, fixture)

    def test_start_answers(self):
        probe = self.open_probe(OLD)
        probe.ok("tethered Notes off")
        rc, lines = probe("sync-start com.apple.Notes")
        self.assertEqual((rc, lines), (-7, ["error Notes are synced with another service on this device."]))
        probe.ok("tethered Notes on")
        probe.ok("sync-free")      # libimobiledevice takes no second start on a refused client
        probe.ok("sync-start com.apple.Notes")
        # One session of a class at a time.
        other = self.open_probe(OLD)
        rc, lines = other("sync-start com.apple.Notes")
        self.assertEqual((rc, lines), (-7, ["error The device is busy syncing Notes."]))
        other.ok("sync-free")
        self.assertEqual(other("sync-start com.apple.Music")[0], -7)
        probe.ok("sync-free")
        other.ok("sync-free")
        other.ok("sync-start com.apple.Notes")
        # iOS 6 gives notes identifiers of the old form.
        other.ok("sync-ready")
        self.assertEqual(self.send(other, {"Note/-1": {ENTITY: "com.apple.notes.Note", "subject": "s"}}),
                         {"Note/-1": "Note/10"})

    def test_faults_and_cancels_at_each_step_keep_the_store(self):
        cls = "com.apple.Calendars"
        path = os.path.join(self.tmpdir.name, "new.plist")
        with open(path, "wb") as f:
            plistlib.dump({"2/-1": {ENTITY: "com.apple.calendars.Event", "summary": "x",
                                    "calendar": ["1/1"]}}, f)
        run = ["sync-start " + cls, "sync-all", "sync-next", "sync-ack", "sync-next", "sync-ack",
               "sync-ready", "sync-send " + path, "sync-finish"]

        def upto(n):
            return run[:n]
        # (fault switch or None, the steps run, the result of the last one, how the run ends)
        table = [
            ("start refuse", upto(1), -7, None),
            ("start cancel", upto(1), -8, None),
            ("records cancel", upto(3), -8, None),
            ("ack cancel", upto(5), -8, None),      # the second batch never comes
            ("ready cancel", upto(7), -8, None),
            ("ready drop", upto(7), -256, None),
            ("ready drop", [run[0], "sync-ready"], -256, None),   # changes without a pull first
            ("send cancel", upto(8), -8, None),
            ("send drop", upto(8), -256, None),
            ("finish drop", upto(9), -256, None),
            ("records detach", upto(3), -256, None),
            ("finish detach", upto(9), -256, None),
            (None, upto(8), 0, "sync-cancel gone"),
            (None, upto(8), 0, "sync-free"),        # left without finishing
        ]
        probe = self.open_probe(NEW)
        for fault, steps, rc, ending in table:
            with self.subTest(fault=fault, ending=ending):
                if fault:
                    self.sim.control("sync-fault %s %s %s 1" % (NEW, cls, fault))
                probe.ok("device " + NEW)
                for step in steps[:-1]:
                    probe.ok(step)
                self.assertEqual(probe(steps[-1])[0], rc)
                if ending:
                    probe.ok(ending)
                if fault and fault.endswith(" detach"):
                    self.assertIn(NEW + ":iphone11-ios16:detached", self.sim.control("list"))
                    self.sim.control("attach " + NEW)
                probe.ok("device " + NEW)
                records, _, _ = self.pull(probe, cls)
                self.assertEqual(records, fixture_store(FOLDERS[1], cls))
                # The device's answer to the last acknowledgement: until then that session may
                # still take the fault switch set for the next row.
                probe.ok("sync-ready")


class Faults(SimulatorTest):
    paired = True

    def test_afc_faults(self):
        probe = self.open_probe(NEW)
        probe.ok("afc")
        target = os.path.join(self.tmpdir.name, "x")
        self.sim.control("unreadable %s /DCIM/100APPLE/IMG_0001.JPG" % NEW)
        self.assertEqual(probe("download /DCIM/100APPLE/IMG_0001.JPG " + target)[0], 10)
        self.assertEqual(pairs(probe.ok("stat /DCIM/100APPLE/IMG_0001.JPG"))["st_size"], "183")
        self.sim.control("afc-error %s read_dir 20 1" % NEW)
        self.assertEqual(probe("ls /DCIM")[0], 20)
        probe.ok("ls /DCIM")                                  # used up after one answer
        self.sim.control("clear " + NEW)
        probe.ok("download /DCIM/100APPLE/IMG_0001.JPG " + target)

    def test_connection_cut_mid_transfer(self):
        self.sim.control("cut %s com.apple.afc 12000 drop 1" % NEW)
        probe = self.open_probe(NEW)
        probe.ok("afc")
        target = os.path.join(self.tmpdir.name, "x")
        rc, lines = probe("download /Downloads/sample-20000.bin " + target)
        self.assertNotEqual(rc, 0)
        # The cut falls inside the second chunk; libimobiledevice 1.3 still reports that chunk
        # as whole and fails on the third read.
        self.assertEqual(lines, ["chunks 8192 8192"])
        # Only that connection went; the next one is whole.
        probe.ok("afc")
        self.assertEqual(probe.ok("download /Downloads/sample-20000.bin " + target),
                         ["chunks 8192 8192 3616"])

    def test_detach_mid_transfer(self):
        events = self.sim.probe()
        self.addCleanup(events.close)
        events.ok("subscribe")
        events("wait 3")
        self.sim.control("cut %s com.apple.afc 12000 detach" % NEW)
        probe = self.open_probe(NEW)
        probe.ok("afc")
        rc, _ = probe("download /Downloads/sample-20000.bin %s/x" % self.tmpdir.name)
        self.assertNotEqual(rc, 0)
        self.assertEqual(events("wait 1")[1], ["event remove %s usb" % NEW])
        _, out = self.sim.tool("idevice_id", "-l")
        self.assertNotIn(NEW, out.split())
        self.assertIn(NEW + ":iphone11-ios16:detached", self.sim.control("list"))

    def test_lockdown_cut_at_connect(self):
        self.sim.control("cut %s lockdown 0 drop 1" % NEW)
        rc, _ = self.sim.tool("ideviceinfo", "-u", NEW, "-k", "DeviceName", ok=False)
        self.assertNotEqual(rc, 0)
        _, out = self.sim.tool("ideviceinfo", "-u", NEW, "-k", "DeviceName")
        self.assertEqual(out.strip(), "Testing iPhone")


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    try:
        unittest.main(verbosity=2)
    finally:
        if PAIRED_TEMPLATE is not None:
            PAIRED_TEMPLATE.cleanup()
