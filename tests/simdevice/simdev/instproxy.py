"""Installation proxy ("com.apple.mobile.installation_proxy"): the installed applications of
the device's apps.plist, for Browse and Lookup."""

from .services import service

DEFAULT_BATCH = 20


def _matches(app, options):
    wanted = options.get("ApplicationType", "Any")
    if wanted not in ("Any", app.get("ApplicationType", "User")):
        return False
    ids = options.get("BundleIDs")
    return not ids or app.get("CFBundleIdentifier") in ids


def _shaped(app, options):
    attrs = options.get("ReturnAttributes")
    if not attrs:
        return dict(app)
    return {k: app[k] for k in attrs if k in app}


@service("com.apple.mobile.installation_proxy")
def serve_instproxy(channel, device):
    while True:
        request = channel.recv_plist()
        if request is None:
            return
        command = request.get("Command")
        options = request.get("ClientOptions") or {}
        apps = [a for a in device.apps() if _matches(a, options)]
        if command == "Browse":
            batch = int(device.desc.get("BrowseBatchSize", DEFAULT_BATCH))
            for start in range(0, len(apps), batch):
                part = [_shaped(a, options) for a in apps[start:start + batch]]
                channel.send_plist({"CurrentAmount": len(part), "CurrentIndex": start,
                                    "CurrentList": part, "Status": "BrowsingApplications",
                                    "Total": len(apps)})
            channel.send_plist({"Status": "Complete"})
        elif command == "Lookup":
            result = {a["CFBundleIdentifier"]: _shaped(a, options) for a in apps}
            channel.send_plist({"LookupResult": result, "Status": "Complete"})
        else:
            channel.send_plist({"Error": "UnknownCommand",
                                "ErrorDescription": "Unknown command %s" % command})
