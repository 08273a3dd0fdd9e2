#!/usr/bin/python3
"""What corrin costs while all is well: private memory and wake-ups, beside an idle shell."""

import os
import re
import sys
import tempfile
import time
from pathlib import Path

from common import BUILD, ROOT, report

os.environ["TOVAK_BIN"] = str(BUILD / "bin")
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from harness import Sandbox  # noqa: E402
from test_corrin import Machine, bundle  # noqa: E402

BUDGET_KB = 2500
IDLE_SECONDS = 15
# The time-outs of start-up and of a promotion's last probes may still ring once.
SETTLE_SECONDS = 6


def private_kb(pid):
    """Dirty pages, and the clean ones that no other process maps just now."""
    rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
    return [int(re.search(rf"Private_{kind}: +(\d+)", rollup)[1]) for kind in ("Dirty", "Clean")]


def wake_ups(pid):
    statuses = "".join(path.read_text() for path in Path(f"/proc/{pid}/task").glob("*/status"))
    return sum(map(int, re.findall(r"ctxt_switches:\s+(\d+)", statuses)))


def measure(when, pid, shell):
    time.sleep(SETTLE_SECONDS)
    before = wake_ups(pid)
    time.sleep(IDLE_SECONDS)
    woken = wake_ups(pid) - before
    dirty, clean = private_kb(pid)
    print(f"corrin {when}: {woken} wake-ups in {IDLE_SECONDS} s; {dirty} kB dirty, {clean} kB clean")
    report("  private memory", dirty + clean, "kB", "an idle bash", sum(private_kb(shell)))
    return report("  private memory", dirty + clean, "kB", "budget", BUDGET_KB, at_most=1) and not woken


def main():
    with tempfile.TemporaryDirectory(prefix="tovak-", dir="/tmp") as folder:
        sandbox = Sandbox(Path(folder))
        try:
            shell = sandbox.start("bash", "-c", "mkfifo /tmp/never; read -r <> /tmp/never").pid
            machine = Machine(sandbox).install().boot()
            met = measure("after its start", machine.corrin.pid, shell)
            machine.request(bundle())
            machine.promote()
            assert machine.result["status"] == "completed"
            return measure("after an update", machine.corrin.pid, shell) and met
        finally:
            sandbox.close()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
