"""Whatever the churn at its door, a server runs no more threads than its places, the share of those
closed to make room that may wind up, and a few dozen of its own: a thread that has ended its
connection goes at once, and a connection that is gone before it is served costs none."""

import collections
import contextlib
import http.client
import select
import socket
import time

import pytest

from harness import Client
from test_bounds import descriptors_for_the_test, start_limited  # noqa: F401 (a fixture)
from test_bounds_door import (
    OTHER_PEER,
    Background,
    UNREAD_STREAM,
    Load,
    connectivity_tests,
    deaf_proxy,
    dialling,
)

# Floods judge how soon others are answered: they run one at a time, not beside each other.
pytestmark = pytest.mark.xdist_group("floods")

# At 1,024 descriptors: 128 places, a quarter of them winding up, and the server's own.
MOST_THREADS = 220
IP_BIND_ADDRESS_NO_PORT = 24


class Threads(Background):
    """The most threads that the process ran, sampled every few milliseconds from a thread of its
    own; and whether it still runs."""

    def __init__(self, process):
        super().__init__()
        self._status = f"/proc/{process.pid}/status"
        self.most = 0
        self.alive = True
        self.before = self._count()

    def _count(self):
        with open(self._status) as status:
            return int(next(line for line in status if line.startswith("Threads:")).split()[1])

    def _run(self):
        while not self._stop.wait(0.005):
            try:
                self.most = max(self.most, self._count())
            except (OSError, StopIteration):
                self.alive = False
                return


def silent(source):
    """A connection from `source` that is being opened, and never sends a byte."""
    connection = socket.socket()
    connection.setblocking(False)
    connection.setsockopt(socket.SOL_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    connection.bind((source, 0))
    connection.connect_ex(("127.0.0.1", 8080))
    return connection


class Churn(Background):
    """`count` connections shared among `sources`, each closed `after` seconds after it was opened
    and opened again at once (as soon as it is made, if `after` is 0), from a thread of its own.
    None of them sends a byte."""

    def __init__(self, sources, count, after):
        super().__init__()
        self._sources, self._count, self._after = sources, count, after
        self.opened = 0

    def _open(self, index):
        self.opened += 1
        return time.monotonic(), index, silent(self._sources[index % len(self._sources)])

    def _run(self):
        held = collections.deque()
        try:
            if self._after:
                self._renew_in_turn(held)
            else:
                held.extend(self._open(index) for index in range(self._count))
                self._renew_when_made(held)
        finally:
            for _, _, connection in held:
                connection.close()

    def _renew_in_turn(self, held):
        """Each is first dialled at its own moment of the first period, as clients that come one by
        one would be, and then again each time its period ends."""
        start = time.monotonic()
        dialled = 0
        while not self._stop.wait(0.005):
            now = time.monotonic()
            while dialled < self._count and start + self._after * dialled / self._count <= now:
                held.append(self._open(dialled))
                dialled += 1
            while held and held[0][0] + self._after <= now:
                _, index, connection = held.popleft()
                connection.close()
                held.append(self._open(index))

    def _renew_when_made(self, held):
        while not self._stop.is_set():
            made = select.poll()
            for _, _, connection in held:
                made.register(connection, select.POLLOUT)
            ready = {fd for fd, _ in made.poll(200)}
            for position in range(len(held)):
                _, index, connection = held[position]
                if connection.fileno() in ready:
                    connection.close()
                    held[position] = self._open(index)


class Waits(Background):
    """How long another peer waits for /health, asked every `apart` seconds for as long as this
    lives, from a thread of its own; a failed answer counts as a wait of a minute."""

    def __init__(self, apart=0.2):
        super().__init__()
        self._apart = apart
        self.taken = []

    def _run(self):
        other = Client(dialling(OTHER_PEER))
        while not self._stop.wait(self._apart):
            start = time.monotonic()
            try:
                answered = other.get("/health", timeout=10).status == 200
            except (OSError, http.client.HTTPException):
                answered = False
            self.taken.append(time.monotonic() - start if answered else 60)

    def __str__(self):
        late = sum(taken >= 1 for taken in self.taken)
        return f"{len(self.taken)} answers, {late} late, the longest {max(self.taken):.3f} s"


def test_silent_connections_of_many_hosts_dialled_again_and_again(stopped_korvend):
    """120 hosts' 16,000 connections that never send a byte, each dialled again 3 s after it was."""
    korvend = start_limited(stopped_korvend, 1024, 1024)
    hosts = [f"127.0.{1 + i // 200}.{1 + i % 200}" for i in range(120)]
    with Threads(korvend.process) as threads, Churn(hosts, 16000, after=3) as churn:
        with Waits() as waits:
            time.sleep(35)
    print(f"korvend threads {threads.before} before, at most {threads.most}; "
          f"{churn.opened} opened; {waits}")  # fmt: skip
    assert threads.alive, korvend.process.output[-4000:]
    assert max(waits.taken) < 1
    assert threads.most <= MOST_THREADS


def test_streams_and_work_renewed_at_once(stopped_korvend):
    """One peer's 640 streams that are read, beside two peers' 630 and 100 connections at work,
    each opened again as soon as it is closed."""
    korvend = start_limited(stopped_korvend, 1024, 1024)
    with deaf_proxy() as proxy, contextlib.ExitStack() as stack:
        threads = stack.enter_context(Threads(korvend.process))
        streams = stack.enter_context(Load(["127.0.0.1"], 640, UNREAD_STREAM))
        work = connectivity_tests(proxy.getsockname()[1])
        loads = [stack.enter_context(Load([source], count, work))
                 for source, count in (("127.0.0.11", 630), ("127.0.0.12", 100))]  # fmt: skip
        waits = stack.enter_context(Waits())
        time.sleep(15)
    renewed = streams.renewed + sum(load.renewed for load in loads)
    print(f"korvend threads {threads.before} before, at most {threads.most}; renewed {renewed}; "
          f"{waits}")  # fmt: skip
    assert threads.alive
    assert max(waits.taken) < 1
    assert threads.most <= MOST_THREADS


def test_connections_that_close_as_soon_as_they_are_made(stopped_korvend):
    """One address's connections, 3 x 64 at a time, each closed as soon as it is made, without a
    byte, at the default limit: none of them costs a thread."""
    korvend = start_limited(stopped_korvend, 1024, 20000)
    with Threads(korvend.process) as threads, Churn(["127.0.0.1"], 3 * 64, after=0) as churn:
        with Waits() as waits:
            time.sleep(15)
    print(f"korvend threads {threads.before} before, at most {threads.most}; "
          f"{churn.opened} opened; {waits}")  # fmt: skip
    assert threads.alive
    assert max(waits.taken) < 1
    assert threads.most <= 200
