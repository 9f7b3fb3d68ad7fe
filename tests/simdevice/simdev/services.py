"""The registry of device services reachable through lockdown's StartService.

A service module registers its handler with @service(name); the handler runs on the
connection's own thread as handler(channel, device) and returns when the client leaves.
Adding a service (a backup or sync service, say) is one new module imported by simdevice.py."""

SERVICES = {}


class ServiceSpec:
    def __init__(self, name, handler, ssl):
        self.name = name
        self.handler = handler
        self.ssl = ssl


def service(name, ssl=False):
    """ssl: whether StartService answers EnableServiceSSL true, so the client runs TLS (with the
    same certificates as the lockdown session) before the service's first message."""
    def register(handler):
        SERVICES[name] = ServiceSpec(name, handler, ssl)
        return handler
    return register
