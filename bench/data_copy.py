"""An upgrade's copy of a 1 GiB data directory, during which the service is down, beside `cp -a`."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from common import BUILD, report

ROUNDS = 5


def fill(root):
    """Three large files, as databases are, and a quarter of the bytes in 4,096 small ones."""
    block = os.urandom(1 << 20)
    for n in range(4096):
        folder = root / f"dir{n % 64}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"file{n}").write_bytes(block[:64 << 10])
    for n in range(3):
        (root / f"large{n}").write_bytes(block * 256)
    subprocess.run(["sync", "-f", root], check=True)


def seconds(commands, source, target):
    began = time.monotonic()
    for command in commands:
        subprocess.run(command, check=True)
    took = time.monotonic() - began
    subprocess.run(["diff", "-r", source, target], check=True)
    shutil.rmtree(target)
    return took


def main():
    with tempfile.TemporaryDirectory(dir=BUILD) as scratch:
        source, target = Path(scratch, "old"), Path(scratch, "new")
        fill(source)
        ours = [BUILD / "bench" / "data_copy", source, target]
        cp = ["cp", "-a", source, target]
        met = True
        for what, subject, name, reference in [
            ("copying 1 GiB", [ours], "cp -a", [cp]),
            ("copying and flushing it", [ours + ["sync"]], "cp -a, sync -f", [cp, ["sync", "-f", target]]),
        ]:
            rounds = [(seconds(subject, source, target), seconds(reference, source, target))
                      for _ in range(ROUNDS)]
            figure, expected = map(statistics.median, zip(*rounds))
            met &= report(what, figure, "s", name, expected, at_most=1.2)
        return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
