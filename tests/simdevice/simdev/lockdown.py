"""lockdown on port 62078: device values, the trust pairing, sessions and service starts.

Answers follow what libimobiledevice 1.3 checks: "Request" echoes the request, a failure is an
"Error" string (no "Result" key, as iOS 5 and later answer), success has no "Error"."""

import uuid

from . import crypto
from .services import SERVICES

# Values a device gives before a session is running: what a client needs to identify the
# device and to build its pair record.
PUBLIC_KEYS = {
    "BuildVersion", "DeviceClass", "DeviceColor", "DeviceName", "DevicePublicKey",
    "HardwareModel", "ProductName", "ProductType", "ProductVersion", "UniqueDeviceID",
    "WiFiAddress", "TelephonyCapability", "ProtocolVersion",
}
IMMUTABLE_KEYS = {
    "UniqueDeviceID", "ProductType", "ProductVersion", "BuildVersion", "SerialNumber",
    "DevicePublicKey", "InternationalMobileEquipmentIdentity", "HardwareModel", "DeviceClass",
}


class Lockdown:
    def __init__(self, mux, device, channel):
        self.mux = mux
        self.device = device
        self.ch = channel
        self.session_id = None
        self.host = None           # the trusted-host record of the running session

    def run(self):
        while True:
            request = self.ch.recv_plist()
            if request is None:
                return
            name = request.get("Request")
            self.mux.log("lockdown %s <- %s %s" % (self.device.udid[:8], name,
                                                     request.get("Key") or request.get("Service") or ""))
            handler = getattr(self, "req_" + str(name), None)
            if handler is None:
                self.ch.send_plist({"Request": name, "Error": "InvalidRequest"})
                continue
            after = handler(request)
            if after == "close":
                return

    def reply(self, request, **fields):
        answer = {"Request": request.get("Request")}
        answer.update(fields)
        self.ch.send_plist(answer)

    def error(self, request, code):
        self.reply(request, Error=code)

    # -- identity and values ----------------------------------------------------------------
    def req_QueryType(self, request):
        self.reply(request, Type="com.apple.mobile.lockdown")

    def req_GetValue(self, request):
        domain, key = request.get("Domain"), request.get("Key")
        if self.session_id is None and (domain or key not in PUBLIC_KEYS):
            if domain or key:
                return self.error(request, "GetProhibited")
            values = self.device.domain_values(None)
            return self._value_reply(request, {k: v for k, v in values.items() if k in PUBLIC_KEYS})
        values = self.device.domain_values(domain)
        if values is None:
            return self.error(request, "MissingValue")
        if key:
            if key not in values:
                return self.error(request, "MissingValue")
            return self._value_reply(request, values[key])
        return self._value_reply(request, dict(values))

    def _value_reply(self, request, value):
        fields = {}
        if request.get("Domain"):
            fields["Domain"] = request["Domain"]
        if request.get("Key"):
            fields["Key"] = request["Key"]
        fields["Value"] = value
        self.reply(request, **fields)

    def req_SetValue(self, request):
        if self.session_id is None:
            return self.error(request, "SessionInactive")
        domain, key = request.get("Domain"), request.get("Key")
        if "Value" not in request:
            return self.error(request, "MissingValue")
        if not domain and (key in IMMUTABLE_KEYS or not key):
            return self.error(request, "ImmutableValue")
        self.device.set_value(domain, key, request["Value"])
        fields = {k: request[k] for k in ("Domain", "Key") if request.get(k)}
        self.reply(request, **fields)

    def req_RemoveValue(self, request):
        if self.session_id is None:
            return self.error(request, "SessionInactive")
        domain, key = request.get("Domain"), request.get("Key")
        if not domain and key in IMMUTABLE_KEYS:
            return self.error(request, "RemoveProhibited")
        if not self.device.remove_value(domain, key):
            return self.error(request, "MissingValue")
        self.reply(request, **{k: request[k] for k in ("Domain", "Key") if request.get(k)})

    # -- pairing ----------------------------------------------------------------------------
    def _check_record(self, request):
        """The pair record of the request, or an error code."""
        record = request.get("PairRecord")
        if not isinstance(record, dict):
            return None, "MissingPairRecord"
        if not record.get("HostID"):
            return None, "MissingHostID"
        certs = [crypto.load_cert(record.get(k, b"")) for k in
                 ("DeviceCertificate", "HostCertificate", "RootCertificate")]
        if None in certs:
            return None, "InvalidPairRecord"
        if not crypto.same_public_key(certs[0], self.device.key):
            return None, "InvalidPairRecord"
        return record, None

    def req_Pair(self, request):
        if self.device.connection_type == "Network":
            return self.error(request, "PairingProhibitedOverThisConnection")
        record, err = self._check_record(request)
        if err:
            return self.error(request, err)
        faults = self.device.faults
        with faults.lock:
            mode = faults.pair_mode
            if mode == "pending":
                if faults.pair_pending > 0:
                    faults.pair_pending -= 1
                    return self.error(request, "PairingDialogResponsePending")
                faults.pair_mode = mode = "accept"
        if mode == "denied":
            return self.error(request, "UserDeniedPairing")
        if mode == "locked":
            return self.error(request, "PasswordProtected")
        bag = self.device.trust_host(record)
        self.reply(request, EscrowBag=bag)

    def req_ValidatePair(self, request):
        record = request.get("PairRecord")
        if not isinstance(record, dict) or not record.get("HostID"):
            return self.error(request, "MissingHostID")
        known = self.device.trusted_host(record["HostID"])
        if known is None or known.get("HostCertificate") != record.get("HostCertificate"):
            return self.error(request, "InvalidHostID")
        self.reply(request)

    def req_Unpair(self, request):
        record = request.get("PairRecord")
        host_id = record.get("HostID") if isinstance(record, dict) else None
        if not host_id:
            return self.error(request, "MissingHostID")
        if not self.device.forget_host(host_id):
            return self.error(request, "InvalidHostID")
        self.reply(request)

    # -- sessions ---------------------------------------------------------------------------
    def req_StartSession(self, request):
        host_id = request.get("HostID")
        if not host_id:
            return self.error(request, "MissingHostID")
        if self.session_id is not None:
            return self.error(request, "SessionActive")
        host = self.device.trusted_host(host_id)
        if host is None:
            return self.error(request, "InvalidHostID")
        use_ssl = self.device.session_ssl
        self.session_id = str(uuid.uuid4()).upper()
        self.host = host
        self.reply(request, SessionID=self.session_id, EnableSessionSSL=use_ssl)
        if use_ssl:
            self.ch.start_tls(self.device.tls_context(host))
            self.mux.log("lockdown %s: session TLS %s" % (self.device.udid[:8], self.ch.tls_version))

    def req_StopSession(self, request):
        if self.session_id is None:
            return self.error(request, "SessionInactive")
        if request.get("SessionID") != self.session_id:
            return self.error(request, "InvalidSessionID")
        self.reply(request)
        self.session_id = None
        if self.ch.tls_active:
            self.ch.stop_tls()

    def req_StartService(self, request):
        if self.session_id is None:
            return self.error(request, "SessionInactive")
        name = request.get("Service")
        if not name:
            return self.error(request, "MissingService")
        spec = SERVICES.get(name)
        if spec is None:
            return self.error(request, "InvalidService")
        bag = request.get("EscrowBag")
        if bag is not None and bag != self.host.get("EscrowBag"):
            return self.error(request, "EscrowLocked")
        port = self.device.open_port(spec, self.host)
        self.reply(request, Service=name, Port=port, EnableServiceSSL=spec.ssl)

    def req_Goodbye(self, request):
        self.reply(request)
        return "close"
