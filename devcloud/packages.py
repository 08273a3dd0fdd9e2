"""The package service with its object storage, and its air-gapped twin."""

import hmac
import os
import re
import time

from .archives import read_seed
from .catalog import Catalog, timestamp
from .web import Refusal, Reply, require


class PackageService:
    """Looks builds up, and hands out signed addresses under the host `storage_label`."""

    def __init__(self, storage_label):
        self.catalog = Catalog()
        self.url_lifetime = 3600
        self._storage_label = storage_label
        self._secret = os.urandom(32)
        self.routes = {
            "POST /v1/package/main/metadata": self._metadata,
            "POST /v1/package/main/download-url": self._main_url,
            "POST /v1/package/sub/download-url": self._sub_url,
        }
        self.storage_routes = {"GET /packages/*": self._download}

    def _metadata(self, request):
        release = self._find_main(request)
        url = self._offer(request, release)["download_url"]
        return Reply.json(release.metadata() | {"download_url": url})

    def _main_url(self, request):
        return Reply.json(self._offer(request, self._find_main(request)))

    def _sub_url(self, request):
        asked = request.json("name", "version", "arch")
        release = self.catalog.find(
            asked["name"], role="sub", version=asked["version"], architecture=asked["arch"]
        )
        require(release, 404, "no such package")
        return Reply.json(self._offer(request, release))

    def _find_main(self, request):
        asked = request.json("component", "arch")
        release = self.catalog.find(
            asked["component"],
            role="main",
            architecture=asked["arch"],
            version=asked.get("version") or None,
            docker_digest=asked.get("docker_digest") or None,
            branch=(asked.get("build") or {}).get("branch", ""),
        )
        require(release, 404, "no such package")
        return release

    def _offer(self, request, release):
        expires = int(time.time()) + self.url_lifetime
        path = f"/packages/{release.name}/{release.sha256}/{release.file_name}"
        query = f"expires={expires}&signature={self._sign(path, expires)}"
        return {
            "download_url": f"https://{self._storage_label}.{request.domain}{path}?{query}",
            "expires_at": timestamp(expires),
            "sha256": release.sha256,
            "size": len(release.content),
            "build_id": release.build_id,
        }

    def _sign(self, path, expires):
        return hmac.new(self._secret, f"{path} {expires}".encode(), "sha256").hexdigest()

    def _download(self, request, rest):
        require("Authorization" not in request.headers, 400, "a signed address takes no credential")
        expires = request.query.get("expires")
        signed = request.query.get("signature") == self._sign(request.path, expires)
        require(signed and int(expires) >= time.time(), 403, "bad or expired signature")
        name, digest, _ = rest.split("/", 2)
        release = self.catalog.find(name, sha256=digest)
        require(release, 404, "no such package")
        return _ranged(release.content, request.headers.get("Range", ""))


def _ranged(content, header):
    headers = {"Content-Type": "application/octet-stream", "Accept-Ranges": "bytes"}
    if not (match := re.fullmatch(r"bytes=(\d+)-(\d*)", header)):
        return Reply(content, headers=headers)
    size = len(content)
    first, last = int(match[1]), min(int(match[2] or size), size - 1)
    if first > last:
        raise Refusal(416, "range not satisfiable", {"Content-Range": f"bytes */{size}"})
    headers["Content-Range"] = f"bytes {first}-{last}/{size}"
    return Reply(content[first : last + 1], 206, headers)


class UpdateService(PackageService):
    """Serves files from its own host. Its catalogue starts empty and is filled by seed uploads."""

    def __init__(self, label, seed_public_key):
        super().__init__(label)
        self._seed_public_key = seed_public_key
        self.routes |= self.storage_routes | {"POST /v1/release": self._ingest}

    def _ingest(self, request):
        binary = request.headers.get_content_type() == "application/octet-stream"
        require(binary, 415, "expected a seed archive")
        try:
            releases = read_seed(request.body, self._seed_public_key)
        except ValueError as error:
            raise Refusal(400, f"invalid seed archive: {error}") from error
        return Reply.json({"ingested": [self.catalog.add(r).file_name for r in releases]})
