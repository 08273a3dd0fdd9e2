"""Sample components: one small program, and a schema for each main component."""

import io
import json
import random
import tarfile
from pathlib import Path

import yaml

from ..archives import build_package

FIRST_VERSION = "1.0.0"
SAMPLES = ("ovix", "qg", "brenlo", "vctl")

_HERE = Path(__file__).parent


def _parse(text):
    return yaml.load(text, yaml.CSafeLoader)


def _schema(name):
    return _parse((_HERE / f"{name}.yaml").read_text())


SUB_COMPONENTS = tuple(
    sub for name in SAMPLES for sub in _schema(name).get("managed_processes", ())
)


def build_sample(name, version, release=1, behaviour="healthy", padding=256 * 1024, edit=None):
    """The package of a sample main component or sub-component.

    `behaviour` is one of those that component.py lists. `padding` bytes that do not compress give
    the download some length. `edit(schema)` may change a main component's schema in place.
    """
    if name not in SAMPLES + SUB_COMPONENTS:
        raise ValueError(f"{name} is not a sample")
    build = {"name": name, "version": version, "release": release, "behaviour": behaviour}
    files = {}
    if name in SAMPLES:
        schema = _schema(name) | {"version": version, "release": release}
        if edit:
            edit(schema)
        files["schema.yaml"] = yaml.dump(schema, Dumper=_PlainDumper, sort_keys=False).encode()
        build["schema"] = schema
    files["build.json"] = json.dumps(build).encode()
    files[f"bin/{name}"] = (_HERE / "component.py").read_bytes()
    files["share/padding"] = random.Random(name).randbytes(padding)
    return build_package(name, version, files)


def sub_components(package):
    """The version of each sub-component that a main component's package declares."""
    with tarfile.open(fileobj=io.BytesIO(package)) as tar:
        entry = next(entry for entry in tar if entry.name.endswith("/schema.yaml"))
        declared = _parse(tar.extractfile(entry).read()).get("managed_processes", {})
    return {name: sub["version"] for name, sub in declared.items()}


class _PlainDumper(yaml.CSafeDumper):
    """Spells repeated blocks out, so that a package's schema reads without following anchors."""

    def ignore_aliases(self, data):
        return True
