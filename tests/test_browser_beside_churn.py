"""A browser's dashboard beside a long mixed churn at 1,024 descriptors: many hosts' slow heads,
clients that reset at every stage, fresh hosts that each ask once and lie idle a moment, one peer
whose requests work and are renewed as soon as they end, and another that renews slow heads,
unread streams and paused bodies. The browser holds one event stream and six kept connections,
over which it polls /api/status every 0.33 s, dialling again once when it finds a kept one closed,
as browsers do; every poll is answered 200, and so is every request of another peer.

A measurement, run by hand: TOVAK_BROWSER_CHURN=1 (TOVAK_BROWSER_CHURN_RUNS runs, 3 by default). It
prints what the browser and the other peer were answered, how often the browser found a kept
connection closed, and korvend's threads and descriptors."""

import collections
import contextlib
import http.client
import os
import threading
import time

import pytest

from harness import Client, wait_for
from harness.by_hand import measured_by_hand
from test_bounds import descriptors_for_the_test, start_limited, usage  # noqa: F401 (a fixture)
from test_bounds_door import (
    OTHER_PEER,
    PAUSED_BODY,
    PIPELINED,
    SLOW_HEAD,
    UNREAD_STREAM,
    Background,
    Load,
    Renewing,
    Resets,
    connectivity_tests,
    deaf_proxy,
    dialling,
    still_open,
)

pytestmark = measured_by_hand("TOVAK_BROWSER_CHURN")

RUNS = int(os.environ.get("TOVAK_BROWSER_CHURN_RUNS", 3))
# Not 127.0.0.2: korvend counts the tunnel's bridge, which dials from there, as a peer of many.
BROWSER = "127.0.0.6"
RENEWING = "127.0.0.5"
HOLDING = "127.0.0.1"
KEPT = 6
POLL_EVERY = 0.33
POLLS_FOR = 40.0
ANSWER_WITHIN = 5.0
# Two slow heads of each of 63 hosts, as beside the resets of the door's own test.
SLOW_HOSTS = [f"127.0.0.{100 + i}" for i in range(63)]
RESETTING = [f"127.0.1.{1 + i}" for i in range(32)]
# A fresh host dials every FRESH_EVERY, asks /health and lies idle for FRESH_KEEPS; a host comes
# again only after all the others.
FRESH_HOSTS = [f"127.0.{8 + i // 250}.{1 + i % 250}" for i in range(1000)]
FRESH_EVERY = 0.1
FRESH_KEEPS = 1.0
RENEWED = 64
OTHER_EVERY = 0.5
HEALTH = b"GET /health HTTP/1.1\r\nHost: korvend\r\n\r\n"


class FreshHosts(Background):
    """A connection from the next of FRESH_HOSTS every FRESH_EVERY, which asks /health and is
    closed FRESH_KEEPS later, without reading its answer."""

    def __init__(self):
        super().__init__()
        self.dialled = 0

    def _run(self):
        held = collections.deque()
        try:
            while not self._stop.wait(FRESH_EVERY):
                with contextlib.suppress(OSError):
                    connection = dialling(FRESH_HOSTS[self.dialled % len(FRESH_HOSTS)])()
                    held.append((time.monotonic() + FRESH_KEEPS, connection))
                    connection.sendall(HEALTH)
                self.dialled += 1
                while held and held[0][0] <= time.monotonic():
                    held.popleft()[1].close()
        finally:
            for _, connection in held:
                connection.close()


class Browser(Background):
    """From BROWSER: one event stream, read as it comes, and a poll of /api/status every POLL_EVERY
    on the next of KEPT kept connections in turn. A kept connection found closed, before its request
    or as its answer was awaited, is dialled again once, and the poll is made on the new one."""

    def __init__(self, port=8080):
        super().__init__()
        self._port = port
        self._kept = [None] * KEPT
        self.polls = []  # The status of each, or what failed.
        self.found_closed = 0
        self.stream_ended = False

    def __enter__(self):
        self._stream = Client(dialling(BROWSER, self._port)).events("/api/stream")
        assert self._stream.read().name == "ping"
        self._reader = threading.Thread(target=self._read_stream)
        self._reader.start()
        # Six at once, as a page's first requests open them.
        opening = [threading.Thread(target=self._poll, args=(index,)) for index in range(KEPT)]
        for thread in opening:
            thread.start()
        for thread in opening:
            thread.join()
        assert self.polls == [200] * KEPT, self.polls
        self.polls.clear()
        return super().__enter__()

    def __exit__(self, *_):
        super().__exit__()
        self._stream.close()
        self._reader.join()
        for connection in self._kept:
            if connection is not None:
                connection.close()

    def _read_stream(self):
        with contextlib.suppress(OSError, http.client.HTTPException, ValueError, AttributeError):
            while self._stream.read(timeout=3600) is not None:
                pass
        self.stream_ended = not self._stop.is_set()

    def _dial(self):
        connection = http.client.HTTPConnection(
            "127.0.0.1", self._port, timeout=ANSWER_WITHIN, source_address=(BROWSER, 0)
        )
        connection.connect()
        return connection

    def _ask(self, connection):
        connection.request("GET", "/api/status", headers={"Host": "korvend"})
        response = connection.getresponse()
        response.read()
        if response.will_close:
            connection.close()
        return response.status

    def _poll(self, index):
        connection = self._kept[index]
        if connection is not None and (connection.sock is None or not still_open(connection.sock)):
            connection.close()
            connection = None
            self.found_closed += 1
        try:
            if connection is not None:
                try:
                    self.polls.append(self._ask(connection))
                    return
                except (ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine):
                    # Closed as the request went: dialled again, once.
                    connection.close()
                    self.found_closed += 1
            self._kept[index] = self._dial()
            self.polls.append(self._ask(self._kept[index]))
        except (OSError, http.client.HTTPException) as error:
            if self._kept[index] is not None:
                self._kept[index].close()
            self._kept[index] = None
            self.polls.append(repr(error))

    def _run(self):
        due = time.monotonic()
        ends = due + POLLS_FOR
        index = 0
        while due < ends and not self._stop.wait(max(0.0, due - time.monotonic())):
            self._poll(index)
            index = (index + 1) % KEPT
            due = time.monotonic() + POLL_EVERY

    def polling(self, within):
        """Whether it still polls, `within` seconds from now."""
        self._thread.join(within)
        return self._thread.is_alive()


class Other(Background):
    """/health and /api/status from OTHER_PEER, each on a new connection, every OTHER_EVERY: the
    status of each, or what failed, and how long it took.

    A plain client, as a health probe or curl in a loop is: it closes each connection as soon as
    its answer came and dials the next request at once, while korvend may not yet have seen the
    last one close. Beside this churn no site holds more than one ordinary place, so that peer
    holds the most when it asks again."""

    def __init__(self):
        super().__init__()
        self.asked = []

    def _run(self):
        other = Client(dialling(OTHER_PEER))
        while not self._stop.wait(OTHER_EVERY):
            for path in ("/health", "/api/status"):
                started = time.monotonic()
                try:
                    answer = other.get(path, timeout=ANSWER_WITHIN)
                    status = answer.status if answer.status == 200 else f"{path}: {answer.text!r}"
                except (OSError, http.client.HTTPException) as error:
                    status = f"{path}: {error!r}"
                self.asked.append((status, time.monotonic() - started))


@pytest.mark.parametrize("run", range(1, RUNS + 1), ids=lambda run: f"run {run}")
def test_a_browsers_polls_are_answered_beside_a_long_mixed_churn(stopped_korvend, run):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    before = usage(korvend.process)
    most = before
    with contextlib.ExitStack() as stack:
        proxy = stack.enter_context(deaf_proxy())
        pipelined = connectivity_tests(proxy.getsockname()[1])
        working = pipelined[: len(pipelined) // PIPELINED]
        browser = stack.enter_context(Browser())
        stack.enter_context(Load(SLOW_HOSTS, 2 * len(SLOW_HOSTS), SLOW_HEAD))
        stack.enter_context(Load([RENEWING], RENEWED, working))
        stack.enter_context(Renewing(dialling(HOLDING), [SLOW_HEAD, UNREAD_STREAM, PAUSED_BODY]))
        resets = stack.enter_context(Resets(RESETTING, working))
        fresh = stack.enter_context(FreshHosts())
        other = stack.enter_context(Other())
        while browser.polling(0.25):
            most = tuple(map(max, most, usage(korvend.process)))
        assert korvend.process.running, f"korvend ended with {korvend.process.wait()}"
    wait_for(lambda: usage(korvend.process)[1] <= before[1] + 2, "their release")
    polls = collections.Counter(browser.polls)
    others = collections.Counter(status for status, _ in other.asked)
    print(
        f"\nrun {run}:"
        f"\n  browser: {len(browser.polls)} polls, {polls[200]} 200, "
        f"{sum(n for s, n in polls.items() if s != 200)} not: {dict(polls)}; found a kept "
        f"connection closed {browser.found_closed} times; its stream "
        f"{'ended' if browser.stream_ended else 'kept'}"
        f"\n  other peer: {len(other.asked)} requests, {others[200]} 200, not: "
        f"{ {s: n for s, n in others.items() if s != 200} }; the longest "
        f"{max((took for _, took in other.asked), default=0):.3f} s"
        f"\n  churn: {resets.count} resets, {fresh.dialled} fresh hosts"
        f"\n  korvend threads, descriptors: {before} before, at most {most} during"
    )
    assert polls[200] == len(browser.polls), "every poll of the browser is answered"
    assert others[200] == len(other.asked), "every request of another peer is answered"
    assert not browser.stream_ended, "the browser's stream keeps its place"
    assert "too many open files" not in korvend.process.output.lower()
