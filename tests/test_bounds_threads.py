"""Whatever the churn at its door, a server runs no more threads than its places, the share of those
closed to make room that may wind up, and a few dozen of its own: a thread that has ended its
connection goes at once, and a connection that is gone before it is served costs none."""

import collections
import contextlib
import http.client
import select
import socket
import threading
import time

import pytest

from harness import Client, wait_for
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
from test_bounds_memory import held_connections
from test_request_bodies import MiB, padded

# Floods judge how soon others are answered: they run one at a time, not beside each other.
pytestmark = pytest.mark.xdist_group("floods")

# At 1,024 descriptors: 128 places, a quarter of them winding up, and the server's own.
MOST_THREADS = 220
IP_BIND_ADDRESS_NO_PORT = 24


class Threads(Background):
    """The most threads that the process ran, and its most resident memory in bytes, sampled every
    few milliseconds from a thread of its own; and whether it still runs."""

    def __init__(self, process):
        super().__init__()
        self._status = f"/proc/{process.pid}/status"
        self.most = self.most_resident = 0
        self.alive = True
        self.before, self.resident_before = self._count()

    def _count(self):
        with open(self._status) as status:
            fields = dict(line.split(":", 1) for line in status)
        return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) * 1024

    def _run(self):
        while not self._stop.wait(0.005):
            try:
                threads, resident = self._count()
            except (OSError, KeyError):
                self.alive = False
                return
            self.most = max(self.most, threads)
            self.most_resident = max(self.most_resident, resident)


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


# What korvend may run beyond its threads at rest while it holds connections whose bodies trickle:
# a handler at work now and then, and threads that are ending.
SPARE_THREADS = 16
# What a held connection may add to korvend's resident memory, and what any load adds at once.
RESIDENT_PER_CONNECTION = 4 * 1024
RESIDENT_AT_ONCE = 8 * MiB
HELD = 2000
SLOW_BODY = padded({"step": 2}, 100000)
POST_HEAD = b"POST /api/wizard/state HTTP/1.1\r\nHost: korvend\r\nContent-Type: application/json\r\n"
TRICKLES = {
    "bodies trickled": (
        POST_HEAD + b"Content-Length: %d\r\n\r\n" % len(SLOW_BODY),
        [SLOW_BODY[i : i + 1] for i in range(len(SLOW_BODY))],
    ),
    "chunks trickled": (
        POST_HEAD + b"Transfer-Encoding: chunked\r\n\r\n",
        [b"1\r\n" + SLOW_BODY[i : i + 1] + b"\r\n" for i in range(len(SLOW_BODY))],
    ),
}


class Trickling(Background):
    """`count` connections of one address that each send `head` at once, and then its body a piece
    every `pause` seconds. One that the server closes is opened again at once. All from a thread of
    its own."""

    def __init__(self, count, head, pieces, pause=1.0):
        super().__init__()
        self._count, self._head, self._pieces, self._pause = count, head, pieces, pause
        self._ready = threading.Event()
        self.held = []
        self.renewed = 0

    def __enter__(self):
        super().__enter__()
        assert self._ready.wait(120), "the connections"
        return self

    def _open(self):
        connection = socket.socket()
        connection.bind(("127.0.0.1", 0))
        connection.connect(("127.0.0.1", 8080))
        connection.setblocking(False)
        connection.send(self._head)
        return [connection, 0]

    def _run(self):
        self.held = [self._open() for _ in range(self._count)]
        self._ready.set()
        try:
            while not self._stop.wait(self._pause):
                ended = select.poll()
                for connection, _ in self.held:
                    ended.register(connection, select.POLLRDHUP)
                closed = {fd for fd, _ in ended.poll(0)}
                for index, (connection, sent) in enumerate(self.held):
                    if connection.fileno() in closed or not self._send(connection, sent):
                        connection.close()
                        self.held[index] = self._open()
                        self.renewed += 1
                    else:
                        self.held[index][1] += 1
        finally:
            for connection, _ in self.held:
                connection.close()

    def _send(self, connection, sent):
        if sent >= len(self._pieces):
            return True
        try:
            connection.send(self._pieces[sent])
        except BlockingIOError:
            pass
        except OSError:
            return False
        return True

    def connections(self):
        return [connection for connection, _ in list(self.held)]


@pytest.mark.parametrize("trickle", TRICKLES.values(), ids=TRICKLES.keys())
def test_bodies_that_trickle_hold_no_thread(stopped_korvend, trickle):
    """2,000 connections of one address at the default limit, each of which trickles its body: they
    hold places and bytes, and no thread, while they come, wait for room or are refused it, and
    when they all end at once."""
    korvend = start_limited(stopped_korvend, 1024, 20000)
    with Threads(korvend.process) as threads, Trickling(HELD, *trickle) as trickling:
        wait_for(lambda: held_connections(korvend.process, trickling.connections()) >= HELD * 9 // 10,
                 "the connections held")  # fmt: skip
        with Waits() as waits:
            time.sleep(15)
        held = held_connections(korvend.process, trickling.connections())
    resident = threads.most_resident - threads.resident_before
    print(f"korvend threads {threads.before} before, at most {threads.most}; {held} held at the "
          f"end, renewed {trickling.renewed}; resident growth {resident / MiB:.1f} MiB, "
          f"{resident / HELD / 1024:.1f} KiB a connection; {waits}")  # fmt: skip
    assert threads.alive
    assert max(waits.taken) < 1
    assert threads.most <= threads.before + SPARE_THREADS
    assert resident <= RESIDENT_AT_ONCE + RESIDENT_PER_CONNECTION * HELD
