"""What the text console costs while nobody uses it, and how soon it answers a key.

The budgets are absolute. For scale, `cat` answers the same keys through the same kind of terminal.
"""

import contextlib
import http.server
import os
import pty
import select
import statistics
import subprocess
import sys
import termios
import threading
import time
import tty
from pathlib import Path

from common import BUILD, report

IDLE_SECONDS = 10
KEYS = [b"e", b"\x7f"] * 50  # Into the time-zone search, and out again.


class Korvend(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b'{"stage":"os_setup","deployment_mode":"appliance"}')

    def log_message(self, *_):
        pass


@contextlib.contextmanager
def on_terminal(argv, env=None):
    screen, device = pty.openpty()
    tty.setraw(device)
    termios.tcsetwinsize(device, (50, 160))
    with subprocess.Popen(argv, stdin=device, stdout=device, env=env) as process:
        try:
            yield screen, process.pid
        finally:
            process.kill()


def output(screen, quiet_for):
    """What arrives until the program has been quiet for so many seconds."""
    received = b""
    while select.select([screen], [], [], quiet_for)[0]:
        received += os.read(screen, 1 << 16)
    return received


def cpu_seconds(pid):
    return sum(int(f.read_text().split()[0]) for f in Path(f"/proc/{pid}/task").glob("*/schedstat")) / 1e9


def private_megabytes(pid):
    lines = Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
    return next(int(line.split()[1]) for line in lines if line.startswith("Anonymous:")) / 1024


def key_milliseconds(screen):
    delays = []
    for key in KEYS:
        start = time.perf_counter()
        os.write(screen, key)
        assert select.select([screen], [], [], 2)[0], "a key changed nothing on the screen"
        delays.append((time.perf_counter() - start) * 1000)
        output(screen, 0.02)
    return statistics.median(delays)


def main():
    korvend = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Korvend)
    threading.Thread(target=korvend.serve_forever, daemon=True).start()
    env = {"TERM": "xterm-256color", "LAUNCHER_API_URL": f"http://127.0.0.1:{korvend.server_port}"}

    with on_terminal([BUILD / "bin/tolvi"], env) as (screen, pid):
        start_up = output(screen, 4)
        assert b"Loading..." in start_up and b"Setup" in start_up, "the start-up was not seen"

        before = cpu_seconds(pid)
        assert not output(screen, IDLE_SECONDS), "an idle screen sent bytes"
        load = (cpu_seconds(pid) - before) / IDLE_SECONDS * 100
        met = [
            report("tolvi, idle", load, "% of a core", "budget", 2, at_most=1),
            report("tolvi, private memory", private_megabytes(pid), "MB", "budget", 12, at_most=1),
        ]

        os.write(screen, b"\t")
        output(screen, 1)
        delay = key_milliseconds(screen)
    with on_terminal(["cat"]) as (screen, _):
        report("tolvi, key to screen", delay, "ms", "cat", key_milliseconds(screen))
    met.append(report("tolvi, key to screen", delay, "ms", "budget", 10, at_most=1))
    return 0 if all(met) else 1


if __name__ == "__main__":
    sys.exit(main())
