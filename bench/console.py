#!/usr/bin/python3
"""The web console's weight, and whether a long log makes its document grow."""

import json
import subprocess
import sys

from common import ROOT, report

BUDGET_KB = 500


def main():
    output = subprocess.check_output([ROOT / "frontend/run", "bench"])
    figures = json.loads(output.splitlines()[-1])
    size, short, long = figures["gzipped_bytes"], figures["rows_of_500"], figures["rows_of_50000"]
    light = report("script bundle, gzipped", size / 1000, "kB", "budget", BUDGET_KB, at_most=1)
    flat = report("document with 50,000 log lines", long, "rows", "with 500", short, at_most=1)
    return 0 if light and flat else 1


if __name__ == "__main__":
    sys.exit(main())
