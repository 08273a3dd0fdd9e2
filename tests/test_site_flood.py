"""One site floods the door from thousands of its /64s: connections that each ask four connectivity
tests of a proxy that never answers, opened again a millisecond after the server closes them.
Another peer, asking /health on a new connection every half second, is answered as if the site
were one peer; and another site's kept connections, idle between requests, keep their places.

A measurement, run by hand: TOVAK_SITE_FLOOD=1. It prints what the other peer saw, how korvend's
threads and descriptors grew, and how hard the flood turned; TOVAK_SITE_FLOOD_PERF=FILE records
5 s of korvend's stacks with perf in the middle of it."""

import collections
import contextlib
import http.client
import itertools
import multiprocessing
import os
import resource
import selectors
import socket
import statistics
import subprocess
import threading
import time

import pytest

from harness import wait_for
from harness.by_hand import measured_by_hand
from test_bounds import descriptors_for_the_test, start_limited, usage  # noqa: F401 (a fixture)
from test_bounds_door import (
    OTHER_PEER,
    PIPELINED,
    SITE,
    Background,
    connectivity_tests,
    deaf_proxy,
    ipv6_addresses,
    still_open,
)

pytestmark = measured_by_hand("TOVAK_SITE_FLOOD")

# The site's networks, and a site of one IPv4 address to compare it with.
NETWORKS = 4096
ONE_ADDRESS = "127.0.0.2"
# Another site, whose kept connections lie idle between requests.
KEEPER = "127.0.0.5"
KEPT = 20
PROBE_EVERY = 0.5
PROBE_WAITS = 10.0
FLOOD_LASTS = 25.0
RENEW_AFTER = 0.001
# Processes that share the flood: more turn it over faster, and leave korvend fewer cores.
FLOODERS = int(os.environ.get("TOVAK_SITE_FLOOD_PROCESSES", 1))
DEFAULT_LIMIT = 20000


def four_tests(proxy):
    tests = connectivity_tests(proxy)
    return tests[: len(tests) // PIPELINED * 4]


def _flood(sources, count, opening, stop, ready, totals):
    """One process's share of the flood: `count` connections, each from the next of `sources` in
    turn, each sending `opening` and reading what comes back, opened again RENEW_AFTER after it
    ends. `totals` gets the connections opened, those ended, and the answers and refusals read."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    selector = selectors.DefaultSelector()
    addresses = itertools.cycle(sources)
    due = collections.deque()  # When to dial again: all wait alike, so the first is due first.
    counts = [0, 0, 0, 0]  # opened, ended, answered, refused

    def dial():
        source = next(addresses)
        six = ":" in source
        connection = socket.socket(socket.AF_INET6 if six else socket.AF_INET)
        connection.setblocking(False)
        # The port is chosen at connect, by the whole four-tuple: one address can dial 19,000.
        connection.setsockopt(socket.SOL_IP, getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24), 1)
        try:
            connection.bind((source, 0))
            connection.connect_ex(("::1" if six else "127.0.0.1", 8080))
        except OSError:
            connection.close()
            due.append(time.monotonic() + RENEW_AFTER)
            return
        selector.register(connection, selectors.EVENT_WRITE, False)
        counts[0] += 1

    def end(connection):
        selector.unregister(connection)
        connection.close()
        counts[1] += 1
        due.append(time.monotonic() + RENEW_AFTER)

    def serve(key, events):
        connection = key.fileobj
        try:
            if not key.data:  # Connecting.
                if error := connection.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    raise OSError(error, os.strerror(error))
                connection.send(opening)
                selector.modify(connection, selectors.EVENT_READ, True)
                return
            received = connection.recv(65536)
            if not received:
                raise ConnectionResetError
            counts[2] += received.count(b"HTTP/1.1 ")
            counts[3] += received.count(b"HTTP/1.1 503 ")
        except BlockingIOError:
            return
        except OSError:
            end(connection)

    for _ in range(count):
        dial()
    ready.set()
    reported = time.monotonic()
    while not stop.is_set():
        now = time.monotonic()
        wait = 0.05 if not due else min(0.05, max(0.0, due[0] - now))
        for key, events in selector.select(wait):
            serve(key, events)
        now = time.monotonic()
        while due and due[0] <= now:
            due.popleft()
            dial()
        if now - reported > 0.5:
            totals[:] = counts
            reported = now
    totals[:] = counts
    for key in list(selector.get_map().values()):
        key.fileobj.close()


class Flood:
    """`count` connections from `sources`, shared among FLOODERS processes of their own. Forked
    from this thread, they dial from inside the sandbox's network as it does."""

    def __init__(self, sources, count, opening):
        context = multiprocessing.get_context("fork")
        self._stop = context.Event()
        self._parts = []
        for index in range(FLOODERS):
            ready, totals = context.Event(), context.Array("q", 4, lock=False)
            share = count // FLOODERS + (index < count % FLOODERS)
            own = sources[index::FLOODERS] if len(sources) >= FLOODERS else sources
            process = context.Process(
                target=_flood,
                args=(own, share, opening, self._stop, ready, totals),
                daemon=True,
            )
            self._parts.append((process, ready, totals))

    def __enter__(self):
        for process, _, _ in self._parts:
            process.start()
        for process, ready, _ in self._parts:
            wait_for(lambda: ready.is_set() or not process.is_alive(), "the flood's connections")
            assert process.is_alive(), f"a process of the flood ended with {process.exitcode}"
        return self

    def __exit__(self, *_):
        self._stop.set()
        for process, _, _ in self._parts:
            process.join(30)
            if process.is_alive():
                process.kill()
                process.join()

    @property
    def totals(self):
        """Connections opened and ended, answers and refusals read, in all the processes."""
        return [sum(totals[i] for _, _, totals in self._parts) for i in range(4)]


class Watch(Background):
    """korvend's threads and descriptors, looked at four times a second, and when each of `kept`
    was closed by the server, looked at every 50 ms; in seconds from when it was entered."""

    def __init__(self, process, kept):
        super().__init__()
        self._process, self._kept = process, kept
        self.began = time.monotonic()
        self.most = (0, 0)
        self.seen = []
        self.closed = {}  # When, by the index of the kept connection.

    def _run(self):
        self.began = time.monotonic()
        looked = 0.0
        while not self._stop.wait(0.05):
            now = time.monotonic() - self.began
            for index, connection in enumerate(self._kept):
                if index not in self.closed and not still_open(connection.sock):
                    self.closed[index] = now
            if now - looked >= 0.25:
                looked = now
                with contextlib.suppress(FileNotFoundError):
                    threads, descriptors = usage(self._process)
                    self.most = (max(self.most[0], threads), max(self.most[1], descriptors))
                    self.seen.append((threads, descriptors))


def health_on_a_new_connection(source):
    """The status of /health asked on a new connection from `source`, and how long until its
    status line came; None for a probe that had no answer within PROBE_WAITS."""
    started = time.monotonic()
    try:
        with socket.create_connection(
            ("127.0.0.1", 8080), timeout=PROBE_WAITS, source_address=(source, 0)
        ) as connection:
            connection.sendall(b"GET /health HTTP/1.1\r\nHost: korvend\r\n\r\n")
            head = b""
            while b"\r\n" not in head:
                if not (received := connection.recv(4096)):
                    break
                head += received
                connection.settimeout(max(0.001, PROBE_WAITS - (time.monotonic() - started)))
    except (TimeoutError, OSError):
        return None, time.monotonic() - started
    if not head.startswith(b"HTTP/1.1 "):
        return None, time.monotonic() - started
    return int(head.split()[1]), time.monotonic() - started


class Probes(Background):
    """/health from `source` on a new connection every PROBE_EVERY, each on a thread of its own so
    that a slow one delays none of the next, for `lasting` seconds."""

    def __init__(self, source, lasting):
        super().__init__()
        self._source, self._lasting = source, lasting
        self.results = []

    def _run(self):
        probes = []
        ends = time.monotonic() + self._lasting
        while time.monotonic() < ends and not self._stop.is_set():
            probe = threading.Thread(target=self._probe)
            probe.start()
            probes.append(probe)
            self._stop.wait(PROBE_EVERY)
        for probe in probes:
            probe.join(PROBE_WAITS + 5)

    def _probe(self):
        self.results.append(health_on_a_new_connection(self._source))

    def wait(self):
        self._thread.join()

    def summary(self):
        statuses = collections.Counter(status for status, _ in self.results)
        answered = sorted(took for status, took in self.results if status is not None)
        # A probe not answered 200 is never within a bound.
        times = sorted(took if status == 200 else float("inf") for status, took in self.results)
        return {
            "probes": len(self.results),
            "200": statuses[200],
            "503": statuses[503],
            "other": sum(n for status, n in statuses.items() if status not in (200, 503, None)),
            "unanswered": statuses[None],
            "median of 200s": statistics.median(times) if times else float("inf"),
            "median answered": statistics.median(answered) if answered else float("inf"),
            "worst answered": answered[-1] if answered else float("inf"),
        }


@contextlib.contextmanager
def kept_connections(source, count=KEPT):
    """Connections from `source` that each had /health answered and lie idle, kept alive."""
    kept = []
    try:
        for _ in range(count):
            connection = http.client.HTTPConnection(
                "127.0.0.1", 8080, timeout=5, source_address=(source, 0)
            )
            connection.request("GET", "/health")
            response = connection.getresponse()
            response.read()
            assert response.status == 200 and not response.will_close
            kept.append(connection)
        yield kept
    finally:
        for connection in kept:
            connection.close()


@contextlib.contextmanager
def recording(process):
    """5 s of the machine's stacks, in the middle of the flood, where TOVAK_SITE_FLOOD_PERF asks:
    `perf report -i FILE --pid PID` shows korvend's. The whole machine, since following each of
    korvend's thousands of threads takes a descriptor for each thread on each core."""
    if not (where := os.environ.get("TOVAK_SITE_FLOOD_PERF")):
        yield
        return
    time.sleep(FLOOD_LASTS / 2 - 2.5)
    record = ["perf", "record", "-a", "-F", "999", "-g", "-o", where, "--", "sleep", "5"]
    subprocess.run(record, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"\nperf: korvend's stacks in {where}, its pid {process.pid}")
    yield


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


CASES = {
    **{f"1,024 descriptors, 3,000 from 4,096 /64s, run {n}": (1024, 3000, "site") for n in "123"},
    "1,024 descriptors, 3,000 from one IPv4 address": (1024, 3000, "one"),
    "the default limit, 19,000 from 4,096 /64s": (DEFAULT_LIMIT, 19000, "site"),
    "the default limit, 19,000 from one IPv4 address": (DEFAULT_LIMIT, 19000, "one"),
}


@pytest.mark.parametrize("limit, count, who", CASES.values(), ids=CASES.keys())
def test_the_networks_of_one_site_are_one_share_at_the_door(
    stopped_korvend, sandbox, limit, count, who
):
    sources = ipv6_addresses(sandbox, NETWORKS, SITE) if who == "site" else [ONE_ADDRESS]
    stopped_korvend.flags[1] = ":8080"  # Every address of the sandbox's own loopback.
    korvend = start_limited(stopped_korvend, 1024, limit)
    before = usage(korvend.process)
    with contextlib.ExitStack() as stack:
        proxy = stack.enter_context(deaf_proxy())
        kept = stack.enter_context(kept_connections(KEEPER))
        watched = stack.enter_context(Watch(korvend.process, kept))
        flood = stack.enter_context(Flood(sources, count, four_tests(proxy.getsockname()[1])))
        wait_for(lambda: flood.totals[0] >= count, "the flood's first connections", timeout=120)
        time.sleep(2)  # Every place at work, and the flood turning over.
        probed = time.monotonic() - watched.began
        probes = stack.enter_context(Probes(OTHER_PEER, FLOOD_LASTS))
        with recording(korvend.process):
            probes.wait()
        time.sleep(0.1)  # The watch's last look.
        closed = sorted(watched.closed.values())
        opened, ended, answered, refused = flood.totals
        assert korvend.process.running, f"korvend ended with {korvend.process.wait()}"
    seen = probes.summary()
    print(
        f"\n{count} connections at {limit} descriptors from {who}:"
        f"\n  other peer: {seen['probes']} probes, {seen['200']} 200, {seen['503']} 503, "
        f"{seen['other']} other, {seen['unanswered']} unanswered in {PROBE_WAITS:.0f} s; "
        f"median {ms(seen['median answered'])}, worst {ms(seen['worst answered'])} of those "
        f"answered; median counting only 200s {ms(seen['median of 200s'])}"
        f"\n  kept connections of another site closed: {len(closed)} of {len(kept)}, at "
        f"{', '.join(f'{when:.2f}' for when in closed) or '-'} s (the flood began at 0, the "
        f"probes at {probed:.2f})"
        f"\n  flood: opened {opened}, ended {ended}, answers {answered}, of them 503 {refused}"
        f"\n  korvend threads, descriptors: {before} before, at most {watched.most} during, "
        f"last {watched.seen[-1] if watched.seen else None}"
    )
    assert "too many open files" not in korvend.process.output.lower()
    if limit == 1024:
        assert seen["200"] == seen["probes"], "another peer is answered every time"
        # Beside one address, the other peer's own newcomers take the idle places, one each, as
        # a peer that holds nothing may: shown above, but only the site's flood is judged.
        assert who != "site" or not closed, "another site's idle connections keep their places"
    else:
        assert seen["median of 200s"] <= 0.05, "another peer is answered within 50 ms"
