#!/usr/bin/python3
"""The redactor of the diagnostics bundle: beside `gzip -6` on a log, and on ever longer lines."""

import random
import statistics
import subprocess
import sys
import tempfile
import time

from common import BUILD, report

REDACTOR = [BUILD / "bench/redactor"]
LINES = 400_000
SECRET_EVERY = 50
# What makes a careless pattern start over at every repetition, and one real secret.
BAIT = "token/eyJa.http://u:p-bearer-"


def seconds(argv, text, secrets=None):
    times = []
    with tempfile.TemporaryFile() as log:
        log.write(text.encode())
        for _ in range(3):
            log.seek(0)
            start = time.perf_counter()
            ran = subprocess.run(argv, stdin=log, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
            times.append(time.perf_counter() - start)
            assert secrets is None or int(ran.stderr) == secrets
    return statistics.median(times)


def line(number):
    secret = f" token={random.getrandbits(128):x}" if number % SECRET_EVERY == 0 else ""
    return (f"2026/01/31 23:{number // 60 % 60:02}:{number % 60:02} I [connector] GET "
            f"https://edge.example/v1/sessions/{random.getrandbits(64):x} took {random.random():.4f}s{secret}\n")


def main():
    log = "".join(map(line, range(LINES)))
    size = len(log) / 1e6
    met = report("redacting a log", size / seconds(REDACTOR, log, LINES // SECRET_EVERY), "MB/s",
                 "gzip -6", size / seconds(["gzip", "-6"], log), at_least=1)
    short, long = (seconds(REDACTOR, (BAIT * 10 + " secret=1 ") * count, count) for count in (10_000, 80_000))
    return report("one line of 24 MB", long, "s", "eight times one of 3 MB", 8 * short, at_most=1.5) and met


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
