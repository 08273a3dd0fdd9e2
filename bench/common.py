"""What the benchmarks share: where the programs are, and how a figure is reported."""

import contextlib
import os
import socket
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("TOVAK_BENCH_BUILD", ROOT / "build" / "release"))


def report(what, figure, unit, reference_name, reference, *, at_least=None, at_most=None):
    """Prints a figure beside its reference. Returns whether their ratio keeps to the bound."""
    ratio = figure / reference
    met = (at_least is None or ratio >= at_least) and (at_most is None or ratio <= at_most)
    bounds = [f", {name} {bound}" for name, bound in
              [("at least", at_least), ("at most", at_most)] if bound is not None]
    print(f"{what}: {_number(figure)} {unit}; {reference_name}: {_number(reference)} {unit}; "
          f"ratio {ratio:.2f}{''.join(bounds)}{'' if met else '  MISSED'}", flush=True)
    return met


def _number(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.3g}"


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


@contextlib.contextmanager
def serving(argv, port, **popen):
    """Runs a server for the length of a `with`, entered once it listens on the loopback port."""
    with subprocess.Popen(argv, **popen) as process:
        try:
            deadline = time.monotonic() + 30
            while not _listens(port):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{argv[0]} does not listen on port {port}")
                time.sleep(0.02)
            yield process
        finally:
            process.terminate()


def _listens(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0
