#!/usr/bin/python3
"""The real vozida in a sandbox: idle memory, staging a 1 GiB image, and memory under large inputs."""

import gzip
import os
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

from common import BUILD, ROOT, report

os.environ["TOVAK_BIN"] = str(BUILD / "bin")
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from corrin_idle import private_kb  # noqa: E402
from harness import Sandbox, Vozida  # noqa: E402

BUDGET_KB = 4000
ROUNDS = 3
PATIENCE = 600


def peak_kb(pid):
    return int(re.search(r"VmHWM:\s+(\d+)", Path(f"/proc/{pid}/status").read_text())[1])


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def boot(sandbox):
    for name in ("rc-service", "rc-update", "grub-editenv", "tune2fs", "sync", "mount", "umount", "vgs", "dmesg"):
        sandbox.command(name)
    sandbox.command("blkid", script='case "$*" in *TOVAK_A*) echo /dev/a;; *) echo slot;; esac')
    sandbox.write("/run/cmdline", "root=/dev/a")
    sandbox.run("/bin/mount", "--bind", "/run/cmdline", "/proc/cmdline", check=True)
    sandbox.tmpfs("/var/log")
    return Vozida(sandbox, stub=False).start()


def staging(vozida, folder):
    # Like a root file system: some of it packed already, some text, some unused.
    mebibyte = os.urandom(1 << 18) + os.urandom(1 << 17).hex().encode() + bytes(1 << 19)
    member = gzip.compress(mebibyte * 16, 6)
    (folder / "small.gz").write_bytes(member)
    (folder / "large.gz").write_bytes(member * 64)

    def stage(name):
        vozida.post("/api/v1/partitions/stage", {"bundle_path": name}, timeout=PATIENCE).json()

    def by_hand():
        line = "gzip -t large.gz && gzip -dc large.gz | dd of=slot bs=4M conv=notrunc,fsync"
        vozida.sandbox.run("sh", "-c", line, check=True, timeout=PATIENCE)

    (folder / "slot").touch()
    stage("small.gz")
    small_peak = peak_kb(vozida.process.pid)
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(timed(lambda: stage("large.gz")))
        assert (folder / "slot").stat().st_size == 1 << 30
        theirs.append(timed(by_hand))
    met = report("staging 1 GiB", statistics.median(ours), "s", "gzip and dd", statistics.median(theirs), at_most=1.1)
    return report("  peak memory", peak_kb(vozida.process.pid), "kB", "with 16 MiB", small_peak, at_most=1.1) and met


def bundling(vozida):
    peaks = []
    for lines in (30_000, 900_000):
        vozida.sandbox.write("/var/log/app.log", "request accepted, token=abcdef\n" * lines)
        assert vozida.restart().get("/api/v1/diagnostics", timeout=PATIENCE).status == 200
        peaks.append(peak_kb(vozida.process.pid))
    return report("peak memory, bundling a log of 28 MB", peaks[1], "kB", "of 1 MB", peaks[0], at_most=1.1)


def main():
    with tempfile.TemporaryDirectory(prefix="tovak-", dir="/tmp") as folder:
        sandbox = Sandbox(Path(folder))
        try:
            vozida = boot(sandbox)
            idle = sum(private_kb(vozida.process.pid))
            met = [report("idle private memory", idle, "kB", "budget", BUDGET_KB, at_most=1)]
            return all(met + [staging(vozida, Path(folder)), bundling(vozida)])
        finally:
            sandbox.close()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
