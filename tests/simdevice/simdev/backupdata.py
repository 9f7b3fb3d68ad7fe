"""The device's files as a backup sees them: by domain and relative path.

Device folder:
  backup/<Domain>/<relative path>   every domain's files ("HomeDomain/Library/SMS/sms.db",
                                    "AppDomain-com.example.tides/Documents/...", ...)
  media/                            the AFC media partition, which a backup carries as well:
                                    media/DCIM as CameraRollDomain "Media/DCIM/...", the rest as
                                    MediaDomain "Media/..." except iTunes_Control (synced music
                                    is not backed up) and the sync lock file of the computer

A restore writes back through the same mapping; a domain or path that would leave the device
folder is refused. MediaDomain records outside "Media/" (message attachments under
"Library/SMS/") and MediaDomain "Media/DCIM/..." live under backup/MediaDomain."""

import os
import posixpath
import stat

MEDIA_DOMAIN = "MediaDomain"
CAMERA_DOMAIN = "CameraRollDomain"
NOT_BACKED_UP = ("iTunes_Control", "com.apple.itunes.lock_sync")

# Where a domain's files live on a device, for the device-side names a backup announces.
DOMAIN_HOMES = {
    "HomeDomain": "/var/mobile", MEDIA_DOMAIN: "/var/mobile", CAMERA_DOMAIN: "/var/mobile",
    "WirelessDomain": "/var/wireless", "RootDomain": "/var/root",
    "SystemPreferencesDomain": "/var/preferences", "KeychainDomain": "/var/Keychains",
    "DatabaseDomain": "/var/db", "MobileDeviceDomain": "/var/MobileDevice",
    "ManagedPreferencesDomain": "/var/Managed Preferences",
}


class Item:
    """One file, folder or symbolic link of the device."""

    def __init__(self, domain, path, local, st):
        self.domain, self.path, self.local, self.stat = domain, path, local, st

    @property
    def kind(self):
        if stat.S_ISDIR(self.stat.st_mode):
            return "dir"
        if stat.S_ISLNK(self.stat.st_mode):
            return "symlink"
        return "file"


def clean_relative(path):
    """True for a relative path of plain components (no "", "." or ".." part, no NUL)."""
    if path == "":
        return True
    if "\0" in path or path.startswith("/"):
        return False
    return all(part not in ("", ".", "..") for part in path.split("/"))


def clean_domain(domain):
    return bool(domain) and domain not in (".", "..") and "/" not in domain and "\0" not in domain


class DeviceFiles:
    def __init__(self, device):
        self.device = device
        self.backup_root = os.path.join(device.work, "backup")
        self.media_root = device.media_root

    # -- mapping ----------------------------------------------------------------------------
    def _media_part(self, domain, path):
        """The path below media/ that a media-backed record stands for, or None."""
        parts = path.split("/") if path else []
        if domain not in (MEDIA_DOMAIN, CAMERA_DOMAIN) or parts[:1] != ["Media"]:
            return None
        if len(parts) == 1:
            return ""
        if domain == CAMERA_DOMAIN:
            return "/".join(parts[1:]) if parts[1] == "DCIM" else None
        return "/".join(parts[1:]) if parts[1] not in NOT_BACKED_UP + ("DCIM",) else None

    def local_path(self, domain, path):
        """Where a record of the backup lives in the device folder; None when it cannot be placed
        there (a hostile domain or path)."""
        if not clean_domain(domain) or not clean_relative(path):
            return None
        media = self._media_part(domain, path)
        if media is not None:
            root, rel = self.media_root, media
        else:
            root, rel = os.path.join(self.backup_root, domain), path
        local = os.path.join(root, *rel.split("/")) if rel else root
        # A link planted in the folder must not carry a write elsewhere.
        real_root = os.path.realpath(self.device.work)
        parent = os.path.realpath(os.path.dirname(local))
        if parent != real_root and not parent.startswith(real_root + os.sep):
            return None
        return local

    # -- listing ----------------------------------------------------------------------------
    def _walk(self, domain, prefix, top, skip_top=()):
        out = []
        for dirpath, dirnames, filenames in os.walk(top):
            rel_dir = os.path.relpath(dirpath, top)
            rel_dir = "" if rel_dir == "." else rel_dir.replace(os.sep, "/")
            if not rel_dir:
                dirnames[:] = [d for d in dirnames if d not in skip_top]
                filenames = [f for f in filenames if f not in skip_top]
            dirnames.sort()
            for name in sorted(dirnames) + sorted(filenames):
                local = os.path.join(dirpath, name)
                rel = posixpath.join(prefix, rel_dir, name) if prefix or rel_dir else name
                out.append(Item(domain, rel, local, os.lstat(local)))
            # Links to folders are items of their own, never entered.
            dirnames[:] = [d for d in dirnames if not os.path.islink(os.path.join(dirpath, d))]
        return out

    def items(self):
        """Every file, folder and link of every domain, sorted by domain and path."""
        items = []
        if os.path.isdir(self.backup_root):
            for domain in sorted(os.listdir(self.backup_root)):
                top = os.path.join(self.backup_root, domain)
                if clean_domain(domain) and os.path.isdir(top) and not os.path.islink(top):
                    items += self._walk(domain, "", top)
        dcim = os.path.join(self.media_root, "DCIM")
        if os.path.isdir(dcim):
            items += self._walk(CAMERA_DOMAIN, "Media/DCIM", dcim)
        if os.path.isdir(self.media_root):
            items += self._walk(MEDIA_DOMAIN, "Media", self.media_root,
                                skip_top=NOT_BACKED_UP + ("DCIM",))
        items.sort(key=lambda i: (i.domain, i.path))
        return items

    # -- device-side names ------------------------------------------------------------------
    def device_name(self, domain, path):
        """The name under which the device announces a file: its place on the device, with the
        data container of an application, which the computer may use to tell application data
        from the rest."""
        if domain.startswith("AppDomain-"):
            bundle = domain[len("AppDomain-"):]
            home = None
            for app in self.device.apps():
                if app.get("CFBundleIdentifier") == bundle:
                    home = app.get("Container")
            home = home or "/var/mobile/Applications/" + bundle
        elif domain.startswith("AppDomainGroup-"):
            group = domain[len("AppDomainGroup-"):]
            home = "/private/var/mobile/Containers/Shared/AppGroup/" + group
            for app in self.device.apps():
                containers = app.get("GroupContainers") or {}
                if group in containers:
                    home = containers[group]
        else:
            home = DOMAIN_HOMES.get(domain, "/var/mobile/" + domain)
        return home + ("/" + path if path else "")
