#!/usr/bin/python3
"""The web console's weight, and whether a long log makes its document grow."""

import json
import subprocess
import sys
from pathlib import Path

MAX_GZIPPED_BYTES = 500_000


def main():
    run = Path(__file__).resolve().parent.parent / "frontend" / "run"
    figures = json.loads(subprocess.check_output([run, "bench"]).splitlines()[-1])
    size, short, long = figures["gzipped_bytes"], figures["rows_of_500"], figures["rows_of_50000"]
    print(f"script bundle, gzipped: {size / 1000:.0f} kB (limit {MAX_GZIPPED_BYTES // 1000} kB)")
    print(f"log rows in the document: {long} with 50,000 lines, {short} with 500")
    return 0 if size <= MAX_GZIPPED_BYTES and long <= short else 1


if __name__ == "__main__":
    sys.exit(main())
