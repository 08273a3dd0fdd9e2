"""The build settings, read from the file that the programs are built from."""

import json
from pathlib import Path

SETTINGS = json.loads(
    (Path(__file__).parents[1] / "core/pkg/buildsettings/settings.json").read_text()
)
BASE_DOMAIN = SETTINGS["default_base_domain"]
CLOUD_DOMAINS = (BASE_DOMAIN, SETTINGS["development_domain"])
ARCHITECTURE = "x86_64"


def under_cloud(name):
    """Whether `name` lies below one of the cloud's domains."""
    return name.endswith(tuple(f".{domain}" for domain in CLOUD_DOMAINS))
