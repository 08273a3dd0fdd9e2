"""A stand-in for the cloud and for the components, for `make run` and the tests. Never shipped."""

from .archives import build_bundle, build_package, build_seed
from .catalog import Release
from .cloud import Cloud
from .edge import Refused
from .proxy import gateway_credentials
from .samples import SAMPLES, build_sample
from .settings import BASE_DOMAIN, SETTINGS

__all__ = [
    "BASE_DOMAIN", "SAMPLES", "SETTINGS", "Cloud", "Refused", "Release", "build_bundle",
    "build_package", "build_sample", "build_seed", "gateway_credentials",
]  # fmt: skip
