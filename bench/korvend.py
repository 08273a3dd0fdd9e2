#!/usr/bin/python3
"""What korvend costs with one component running, beside supervisord with one; how soon it answers;
and what open event streams do to its latency."""

import contextlib
import http.client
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

from devcloud import Cloud  # noqa: E402
from harness import Korvend, Sandbox  # noqa: E402

SETTLE_SECONDS = 12  # Past the first polls of the package service.
IDLE_SECONDS = 60
STREAMS = 500
SUPERVISORD = """
[supervisord]
nodaemon = true
[unix_http_server]
file = /tmp/supervisor.sock
[rpcinterface:supervisor]
supervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface
[program:component]
command = sh -c "while sleep 3; do echo a line; done"
stopasgroup = true
"""


def anonymous_kb(pid):
    return int(re.search(r"Anonymous: +(\d+)", Path(f"/proc/{pid}/smaps_rollup").read_text())[1])


def cpu_seconds(pid):
    """Its own and that of the children it has waited for."""
    fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    return sum(map(int, fields[11:15])) / os.sysconf("SC_CLK_TCK")


def idle(korvend, supervisord):
    pid = korvend.process.pid
    time.sleep(SETTLE_SECONDS)
    before = cpu_seconds(pid)
    time.sleep(IDLE_SECONDS)
    share = 100 * (cpu_seconds(pid) - before) / IDLE_SECONDS
    assert korvend.components()["qg"]["state"] == "running" and supervisord.running
    memory, reference = anonymous_kb(pid), anonymous_kb(supervisord.pid)
    return [
        report("korvend's private memory", memory, "kB", "supervisord", reference, at_most=0.6),
        report("korvend's idle CPU", share, "% of a core", "budget", 0.3, at_most=1),
    ]


def status_latency():
    times = []
    with contextlib.closing(http.client.HTTPConnection("127.0.0.1", 8080)) as connection:
        for _ in range(2000):
            began = time.perf_counter()
            connection.request("GET", "/api/status")
            assert b"operation" in connection.getresponse().read()
            times.append(time.perf_counter() - began)
    return statistics.median(times) * 1e6


def streams(korvend):
    alone, crowded = [], []
    for _ in range(3):
        alone.append(status_latency())
        with contextlib.ExitStack() as stack:
            for _ in range(STREAMS):
                stack.enter_context(korvend.events("/api/stream")).until("status")
            crowded.append(status_latency())
    alone, crowded = statistics.median(alone), statistics.median(crowded)
    return report(f"/api/status beside {STREAMS} streams", crowded, "µs", "alone", alone, at_most=2)


def start_up(korvend):
    """Includes the sandbox's own way of starting a program, and the pauses between two probes."""
    times = []
    for _ in range(9):
        korvend.stop()
        began = time.perf_counter()
        korvend.start()
        times.append(time.perf_counter() - began)
    return report("/health after", statistics.median(times) * 1e3, "ms", "budget", 100, at_most=1)


def main():
    with contextlib.ExitStack() as stack:
        folder = stack.enter_context(tempfile.TemporaryDirectory(prefix="tovak-", dir="/tmp"))
        sandbox = Sandbox(Path(folder))
        stack.enter_context(sandbox.network())
        cloud = stack.enter_context(Cloud(sandbox.directory / "cloud", port=443))
        stack.callback(sandbox.close)
        sandbox.add_hosts(cloud.host_names)

        settings = sandbox.directory / "supervisord.conf"
        settings.write_text(SUPERVISORD)
        supervisord = sandbox.start("supervisord", "-c", settings)
        korvend = Korvend(sandbox, cloud.env).start()
        korvend.prepare(cloud, "qg", {"GATEWAY_NAME": "north"}).launch()
        return all([*idle(korvend, supervisord), streams(korvend), start_up(korvend)])


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
