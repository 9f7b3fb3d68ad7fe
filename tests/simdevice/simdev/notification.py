"""Notification proxy ("com.apple.mobile.notification_proxy"): a client observes names and
gets RelayNotification for each post of an observed name, from any client of the same device
or from the device itself (Device.post_notification)."""

from .channel import ConnectionClosed
from .services import service


class _Observer:
    def __init__(self, channel):
        self.channel = channel
        self.names = set()

    def notify(self, name):
        if name in self.names:
            try:
                self.channel.send_plist({"Command": "RelayNotification", "Name": name})
            except ConnectionClosed:
                pass


@service("com.apple.mobile.notification_proxy")
def serve_notification_proxy(channel, device):
    observer = _Observer(channel)
    device.add_observer(observer)
    try:
        while True:
            request = channel.recv_plist()
            if request is None:
                return
            command = request.get("Command")
            name = request.get("Name")
            if command == "ObserveNotification" and isinstance(name, str):
                observer.names.add(name)
            elif command == "PostNotification" and isinstance(name, str):
                device.post_notification(name)
            elif command == "Shutdown":
                channel.send_plist({"Command": "ProxyDeath"})
                return
    finally:
        device.remove_observer(observer)
