"""Published builds, and the rules by which a request picks one."""

import hashlib
from dataclasses import dataclass, field
from datetime import datetime, timezone

from .settings import ARCHITECTURE


def sha256(content):
    return hashlib.sha256(content).hexdigest()


def timestamp(moment=None):
    moment = datetime.fromtimestamp(moment, timezone.utc) if moment else datetime.now(timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


@dataclass
class Release:
    """One build. Identities left empty are derived from the content; change them to tell lies."""

    name: str
    version: str
    content: bytes = field(repr=False)
    role: str = "main"  # Or "sub".
    release: int = 1
    branch: str = ""
    channel: str = "stable"
    architecture: str = ARCHITECTURE
    sha256: str = ""
    docker_digest: str = ""
    build_id: str = ""
    built_at: str = field(default_factory=timestamp)

    def __post_init__(self):
        self.sha256 = self.sha256 or sha256(self.content)
        self.docker_digest = self.docker_digest or f"sha256:{sha256(self.sha256.encode())}"
        self.build_id = self.build_id or f"build-{self.sha256[:12]}"

    @property
    def file_name(self):
        extension = "img.xz" if self.name == "os-image" else "apk"
        return f"{self.name}-{self.version}-r{self.release}.{extension}"

    @property
    def size_installed(self):
        """The unpacked size that a gzip stream states in its trailer, else the size itself."""
        gzipped = self.content.startswith(b"\x1f\x8b")
        return int.from_bytes(self.content[-4:], "little") if gzipped else len(self.content)

    def metadata(self):
        return {
            "component": self.name,
            "version": self.version,
            "release": self.release,
            "architecture": self.architecture,
            "channel": self.channel,
            "sha256": self.sha256,
            "size_compressed": len(self.content),
            "size_installed": self.size_installed,
            "docker_digest": self.docker_digest,
            "built_at": self.built_at,
            "build_id": self.build_id,
        }


class Catalog:
    """The newest build is the one added last, whatever its version: downgrades can be offered."""

    def __init__(self):
        self.releases = []

    def add(self, release):
        self.releases.append(release)
        return release

    def withdraw(self, release):
        self.releases.remove(release)

    def find(self, name, **wanted):
        """The newest build of `name` with the wanted attributes; one that is None is left open."""
        wanted = {key: value for key, value in wanted.items() if value is not None}
        for release in reversed(self.releases):
            if release.name == name and all(getattr(release, k) == v for k, v in wanted.items()):
                return release
        return None
