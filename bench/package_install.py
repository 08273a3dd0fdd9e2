#!/usr/bin/python3
"""Fetching and installing a package: its time beside curl, sha256sum and tar, and its memory."""

import hashlib
import os
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

from common import BUILD, free_port, report, serving

SMALL_MB, LARGE_MB, ROUNDS = 8, 256, 3
REFERENCE = """curl -sSf --noproxy '*' -o p.apk "$0" && echo "$1  p.apk" | sha256sum -c --quiet &&
mkdir -p software/ovix && tar -xzf p.apk -C software/ovix --strip-components=3 && sync -f ."""


def make_package(path, megabytes):
    """Half of the payload compresses, as with a real program. Returns the package's digest."""
    with tempfile.NamedTemporaryFile() as payload:
        for _ in range(megabytes):
            payload.write(os.urandom(1 << 19) + bytes(1 << 19))
        payload.flush()
        with tarfile.open(path, "w:gz", compresslevel=1) as tar:
            tar.add(payload.name, "software/ovix/1/bin/ovix")
    with open(path, "rb") as package:
        return hashlib.file_digest(package, "sha256").hexdigest()


def install(argv, megabytes):
    """Runs in a fresh home. Returns the seconds taken and what was printed."""
    with tempfile.TemporaryDirectory() as home:
        start = time.monotonic()
        printed = subprocess.check_output([*argv, home], cwd=home)
        seconds = time.monotonic() - start
        assert Path(home, "software/ovix/bin/ovix").stat().st_size == megabytes << 20
    return seconds, printed


def main():
    program, port = BUILD / "bench" / "package_install", free_port()
    with tempfile.TemporaryDirectory() as served:
        small, large = (
            [f"http://127.0.0.1:{port}/{size}", make_package(f"{served}/{size}", size)]
            for size in (SMALL_MB, LARGE_MB)
        )
        server = [sys.executable, "-m", "http.server", "-b", "127.0.0.1", "-d", served, str(port)]
        with serving(server, port, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
            _, small_peak = install([program, *small], SMALL_MB)
            ours, tools = [], []
            for _ in range(ROUNDS):
                seconds, large_peak = install([program, *large], LARGE_MB)
                ours.append(seconds)
                tools.append(install(["sh", "-c", REFERENCE, *large], LARGE_MB)[0])

    fast = report(f"fetch and install {LARGE_MB} MB", statistics.median(ours), "s",
                  "curl, sha256sum and tar", statistics.median(tools), at_most=1.25)
    flat = report(f"peak memory at {LARGE_MB} MB", int(large_peak), "kB",
                  f"at {SMALL_MB} MB", int(small_peak), at_most=1.1)
    return 0 if fast and flat else 1


if __name__ == "__main__":
    sys.exit(main())
