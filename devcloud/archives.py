"""Builders of packages, appliance-core bundles and seed archives. Equal input, equal bytes."""

import gzip
import io
import json
import tarfile

from cryptography.exceptions import InvalidSignature

from .catalog import Release, sha256

_MANIFEST = "manifest.json"
_SIGNATURE = "manifest.json.sig"


def _tar(files):
    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, content in files.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(content)
            entry.mode = 0o755 if "/bin/" in name else 0o644
            entry.mtime = 1_700_000_000
            tar.addfile(entry, io.BytesIO(content))
    return archive.getvalue()


def _json(value):
    return json.dumps(value, indent=2).encode() + b"\n"


def build_package(name, version, files):
    """A package of `files`, a map from relative path to bytes. Those in bin/ are executable."""
    entries = {f"software/{name}/{version}/{path}": content for path, content in files.items()}
    return gzip.compress(_tar(entries), compresslevel=1, mtime=0)


def build_bundle(version, programs, release=1, digests=None):
    """An appliance-core bundle of `programs`, a map from name to bytes.

    `digests` replaces what the manifest says of a program, to make a bundle that must be refused.
    """
    digests = {name: sha256(content) for name, content in programs.items()} | (digests or {})
    components = {name: {"version": version, "sha256": digest} for name, digest in digests.items()}
    files = {_MANIFEST: _json({"version": version, "release": release, "components": components})}
    files |= {f"bin/{name}": content for name, content in programs.items()}
    return build_package("appliance-core", version, files)


def build_seed(main, subs=(), key=None):
    """A seed archive of these releases, signed when an Ed25519 private `key` is given."""
    artifacts, files = [], {}
    for release in (main, *subs):
        path = f"artifacts/{release.architecture}/{release.file_name}"
        side_car = _json(release.metadata())
        files |= {path: release.content, f"{path}.json": side_car}
        artifacts.append(
            {
                "role": release.role,
                "name": release.name,
                "version": release.version,
                "release": release.release,
                "architecture": release.architecture,
                "path": path,
                "metadata_path": f"{path}.json",
                "metadata_sha256": sha256(side_car),
                "sha256": release.sha256,
                "size": len(release.content),
            }
        )
    manifest = _json(
        {
            "format_version": 1,
            "component": main.name,
            "version": main.version,
            "created_at": main.built_at,
            "architectures": [main.architecture],
            "artifacts": artifacts,
        }
    )
    signature = {_SIGNATURE: key.sign(manifest)} if key else {}
    return _tar({_MANIFEST: manifest} | signature | files)


def read_seed(archive, public_key):
    """The releases in a seed archive. Raises ValueError for a broken or wrongly signed one."""
    try:
        with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as tar:
            files = {entry.name: tar.extractfile(entry).read() for entry in tar if entry.isfile()}
        if list(files)[:1] != [_MANIFEST]:
            raise ValueError(f"the first entry is not {_MANIFEST}")
        if _SIGNATURE in files:
            public_key.verify(files[_SIGNATURE], files[_MANIFEST])
        return [_read_artifact(a, files) for a in json.loads(files[_MANIFEST])["artifacts"]]
    except (tarfile.TarError, InvalidSignature, KeyError, TypeError) as error:
        raise ValueError(repr(error)) from error


def _read_artifact(artifact, files):
    content = files[artifact["path"]]
    if sha256(content) != artifact["sha256"]:
        raise ValueError(f"{artifact['path']} does not match its digest")
    side_car = json.loads(files.get(artifact.get("metadata_path"), b"{}"))
    return Release(
        artifact["name"],
        artifact["version"],
        content,
        role=artifact["role"],
        release=artifact.get("release", 0),
        architecture=artifact["architecture"],
        docker_digest=side_car.get("docker_digest", ""),
    )
