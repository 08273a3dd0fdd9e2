"""One peer's requests work in every place but two, and in one of those its kept connection asks
/health again as soon as each answer is read; another peer lies idle in the last place. Each of the
first peer's newcomers, one every 50 ms, is refused at a look, whatever its kept connection does.

A measurement, run by hand: TOVAK_BACK_TO_BACK=1 (TOVAK_BACK_TO_BACK_RUNS runs of each shape, 3 by
default). Beside the connection asked back to back, the same connection pausing 20 ms between its
requests. It prints how soon the newcomers were answered, how many requests the kept connection
had answered meanwhile, and korvend's threads and descriptors."""

import collections
import contextlib
import multiprocessing
import os
import re
import socket
import statistics
import threading
import time

import pytest

from harness import wait_for
from harness.by_hand import measured_by_hand
from test_bounds import descriptors_for_the_test, start_limited, usage  # noqa: F401 (a fixture)
from test_bounds_door import (
    OTHER_PEER,
    Background,
    Load,
    connectivity_tests,
    deaf_proxy,
    dialling,
)
from test_site_flood import Watch, kept_connections

pytestmark = measured_by_hand("TOVAK_BACK_TO_BACK")

# Not 127.0.0.2: korvend counts the tunnel's bridge, which dials from there, as a peer of many.
PEER = "127.0.0.4"
# The places at 1,024 descriptors: the peer's requests at work in all but its kept connection's
# and the other peer's.
PLACES = 128
AT_WORK = PLACES - 2
NEWCOMER_EVERY = 0.05
NEWCOMERS_FOR = 15.0
ANSWER_WITHIN = 5.0
MEDIAN_WITHIN = 0.001
WORST_WITHIN = 0.020
RUNS = int(os.environ.get("TOVAK_BACK_TO_BACK_RUNS", 3))
PAUSES = {"asked back to back": 0.0, "pausing 20 ms between requests": 0.020}
HEALTH = b"GET /health HTTP/1.1\r\nHost: korvend\r\n\r\n"
HEALTH_AND_CLOSE = b"GET /health HTTP/1.1\r\nHost: korvend\r\nConnection: close\r\n\r\n"


def _received(connection):
    if not (data := connection.recv(65536)):
        raise ConnectionResetError("the server closed the connection")
    return data


def _answer(connection, pending):
    """Reads one answer from `connection`, after the bytes `pending`; returns any that follow."""
    while b"\r\n\r\n" not in pending:
        pending += _received(connection)
    head, pending = pending.split(b"\r\n\r\n", 1)
    if not (found := re.search(rb"\r\ncontent-length: *(\d+)", head, re.IGNORECASE)):
        raise ConnectionError(f"an answer without a length: {head[:200]!r}")
    length = int(found.group(1))
    while len(pending) < length:
        pending += _received(connection)
    return pending[length:]


def _ask_again(pause, stop, answered, redialled):
    """/health on one kept connection from PEER, asked again `pause` after each answer is read,
    until `stop`. `answered` counts the answers; `redialled`, the connections dialled again after
    the server closed one."""
    connection, pending = None, b""
    while not stop.is_set():
        try:
            if connection is None:
                connection = dialling(PEER)()
                connection.settimeout(ANSWER_WITHIN)
            connection.sendall(HEALTH)
            pending = _answer(connection, pending)
        except OSError:
            if connection is not None:
                connection.close()
            connection, pending = None, b""
            redialled.value += 1
            stop.wait(0.01)
            continue
        answered.value += 1
        if pause:
            stop.wait(pause)
    if connection is not None:
        connection.close()


class AskingAgain:
    """_ask_again in a process of its own, so that the test's threads take nothing of its pace.
    Forked from this thread, it dials from inside the sandbox's network as it does."""

    def __init__(self, pause):
        context = multiprocessing.get_context("fork")
        self._stop = context.Event()
        self.answered = context.Value("q", 0, lock=False)
        self.redialled = context.Value("q", 0, lock=False)
        self._process = context.Process(
            target=_ask_again,
            args=(pause, self._stop, self.answered, self.redialled),
            daemon=True,
        )

    def __enter__(self):
        self._process.start()
        wait_for(
            lambda: self.answered.value > 0 or not self._process.is_alive(),
            "the kept connection's first answer",
        )
        assert self._process.is_alive(), f"the kept connection ended with {self._process.exitcode}"
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._process.join(ANSWER_WITHIN + 5)
        if self._process.is_alive():
            self._process.kill()
            self._process.join()


def newcomer():
    """The status of /health asked from PEER on a new connection that closes after it, and how long
    from its dial until the status line came; None for one not answered within ANSWER_WITHIN."""
    started = time.monotonic()
    head = b""
    try:
        with socket.create_connection(
            ("127.0.0.1", 8080), timeout=ANSWER_WITHIN, source_address=(PEER, 0)
        ) as connection:
            connection.sendall(HEALTH_AND_CLOSE)
            while b"\r\n" not in head and (received := connection.recv(4096)):
                head += received
    except OSError:
        pass
    took = time.monotonic() - started
    return (int(head.split()[1]) if head.startswith(b"HTTP/1.1 ") else None), took


class Newcomers(Background):
    """A newcomer every NEWCOMER_EVERY for NEWCOMERS_FOR, each on a thread of its own so that a
    slow one delays none of the next: the status and time of each."""

    def __init__(self):
        super().__init__()
        self.results = []

    def _run(self):
        asked = []
        due = time.monotonic()
        ends = due + NEWCOMERS_FOR
        while due < ends and not self._stop.wait(max(0.0, due - time.monotonic())):
            ask = threading.Thread(target=lambda: self.results.append(newcomer()))
            ask.start()
            asked.append(ask)
            due += NEWCOMER_EVERY
        for ask in asked:
            ask.join(ANSWER_WITHIN + 5)

    def wait(self):
        self._thread.join()


def dialled_to(sandbox, port):
    """How many connections to `port` the sandbox holds open, counted at their dialling end."""
    seen = sandbox.run("/usr/bin/ss", "-Htn", "state", "established", f"( dport = :{port} )")
    return len(seen.stdout.splitlines())


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


@pytest.mark.parametrize("run", range(1, RUNS + 1), ids=lambda run: f"run {run}")
@pytest.mark.parametrize("shape, pause", PAUSES.items(), ids=PAUSES.keys())
def test_a_peers_newcomers_are_refused_at_once_beside_its_connection_asked_again(
    stopped_korvend, sandbox, shape, pause, run
):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    before = usage(korvend.process)
    with contextlib.ExitStack() as stack:
        asking = stack.enter_context(AskingAgain(pause))
        other = stack.enter_context(kept_connections(OTHER_PEER, 1))
        proxy = stack.enter_context(deaf_proxy())
        port = proxy.getsockname()[1]
        stack.enter_context(Load([PEER], AT_WORK, connectivity_tests(port)))
        wait_for(lambda: dialled_to(sandbox, port) >= AT_WORK, "every request at work")
        watched = stack.enter_context(Watch(korvend.process, other))
        answered_before = asking.answered.value
        with Newcomers() as newcomers:
            newcomers.wait()
        answered = asking.answered.value - answered_before
        redialled = asking.redialled.value
        assert korvend.process.running, f"korvend ended with {korvend.process.wait()}"
    statuses = collections.Counter(status for status, _ in newcomers.results)
    took = sorted(took for status, took in newcomers.results if status is not None) or [0.0]
    print(
        f"\nthe kept connection {shape}, run {run}:"
        f"\n  newcomers: {len(newcomers.results)}, 503 {statuses[503]}, 200 {statuses[200]}, "
        f"other {sum(n for s, n in statuses.items() if s not in (200, 503, None))}, "
        f"unanswered {statuses[None]}; answered in median {ms(statistics.median(took))}, "
        f"90th {ms(took[len(took) * 9 // 10])}, worst {ms(took[-1])}"
        f"\n  kept connection: {answered} answers in {NEWCOMERS_FOR:.0f} s, "
        f"dialled again {redialled} times"
        f"\n  the other peer's idle place: {'closed' if watched.closed else 'kept'}"
        f"\n  korvend threads, descriptors: {before} before, at most {watched.most} during, "
        f"last {watched.seen[-1] if watched.seen else None}"
    )
    assert statuses[503] == len(newcomers.results), "each newcomer of the peer is refused"
    assert statistics.median(took) <= MEDIAN_WITHIN, "refused within a millisecond in median"
    assert took[-1] <= WORST_WITHIN, "each refused within 20 ms"
