"""A download read slowly through a small receive buffer keeps its place while its own peer's other
connections all work and the same peer dials a newcomer every 0.3 s: each newcomer is refused,
and the download comes whole.

A measurement, run by hand: TOVAK_SLOW_DOWNLOAD=1 (TOVAK_SLOW_DOWNLOAD_RUNS runs of each shape,
5 by default). It prints what each newcomer got, how much of the download came, and what the
server's end of the download was seen in."""

import collections
import contextlib
import os
import re
import socket
import statistics
import threading
import time

import pytest

from harness.by_hand import measured_by_hand
from test_bounds import descriptors_for_the_test, start_limited  # noqa: F401 (a fixture)
from test_bounds_door import Background, Load, connectivity_tests, deaf_proxy
from test_site_flood import health_on_a_new_connection

pytestmark = measured_by_hand("TOVAK_SLOW_DOWNLOAD")

PEER = "127.0.0.1"
# The places at 1,024 descriptors: the download and its peer's requests at work in all the rest.
PLACES = 128
NEWCOMER_EVERY = 0.3
NEWCOMERS_FOR = 20.0
FAST_READ_WITHIN = 30.0
RUNS = int(os.environ.get("TOVAK_SLOW_DOWNLOAD_RUNS", 5))
SHAPES = {
    "1 KiB every 100 ms, 4 KiB buffer": (1024, 0.1, 4096),
    "8 KiB every 200 ms, 16 KiB buffer": (8192, 0.2, 16384),
}


def largest_asset(korvend):
    """The path and size of the largest file of the console that korvend serves."""
    index = korvend.get("/")
    assert index.status == 200
    paths = {"/" + path for path in re.findall(r'(?:src|href)="\.?/(assets/[^"]+)"', index.text)}
    paths |= {path + ".map" for path in paths if path.endswith(".js")}
    sizes = {}
    for path in paths:
        reply = korvend.get(path)
        if reply.status == 200:
            sizes[path] = len(reply.body)
    assert sizes, f"no asset served of {paths}"
    return max(sizes.items(), key=lambda item: item[1])


class Download:
    """A GET from PEER through a receive buffer of `buffer` bytes, read `chunk` bytes every
    `every` seconds until `fast` is set, and then as fast as it comes."""

    def __init__(self, path, chunk, every, buffer):
        self._chunk, self._every = chunk, every
        self.fast = threading.Event()
        self.connection = socket.socket()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
        self.connection.bind((PEER, 0))
        self.connection.connect(("127.0.0.1", 8080))
        self.port = self.connection.getsockname()[1]
        self.connection.sendall(f"GET {path} HTTP/1.1\r\nHost: korvend\r\n\r\n".encode())
        self.began = time.monotonic()
        self._pending = b""
        self.head = None
        self.length = None
        self.body = 0
        self.ended = None  # How the reading ended: "whole", "eof", "reset" or "timeout".
        self.ended_at = None
        self.slow_bytes = 0

    def _received(self, data):
        if self.head is None:
            self._pending += data
            if b"\r\n\r\n" in self._pending:
                self.head, rest = self._pending.split(b"\r\n\r\n", 1)
                found = re.search(rb"\r\ncontent-length: *(\d+)", self.head, re.IGNORECASE)
                self.length = int(found.group(1)) if found else -1
                self.body += len(rest)
        else:
            self.body += len(data)

    def whole(self):
        return self.length is not None and self.body >= self.length

    def run(self):
        due = time.monotonic()
        try:
            while not self.whole():
                if self.fast.is_set():
                    self.connection.settimeout(FAST_READ_WITHIN)
                    data = self.connection.recv(1 << 20)
                else:
                    if self.fast.wait(max(0.0, due - time.monotonic())):
                        continue
                    due += self._every
                    self.connection.settimeout(5)
                    data = self.connection.recv(self._chunk)
                    self.slow_bytes += len(data)
                if not data:
                    self.ended = "eof"
                    break
                self._received(data)
            else:
                self.ended = "whole"
        except ConnectionResetError:
            self.ended = "reset"
        except TimeoutError:
            self.ended = "timeout"
        self.ended_at = time.monotonic() - self.began

    def closed_by_the_server(self):
        """Whether the server has ended the connection (an end of file or a reset waits)."""
        self.connection.setblocking(False)
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except BlockingIOError:
            return False
        except ConnectionError:
            return True


class ServerEnd(Background):
    """The states that the server's end of the download is seen in, every 0.25 s, with its send
    queue: the first look at each state, in seconds from `began`."""

    def __init__(self, sandbox, port, began):
        super().__init__()
        self._sandbox, self._port, self._began = sandbox, port, began
        self.states = {}

    def _run(self):
        query = f"( sport = :8080 and dport = :{self._port} )"
        while not self._stop.wait(0.25):
            seen = self._sandbox.run("/usr/bin/ss", "-Htn", "state", "all", query).stdout.split()
            state = (seen[0], int(seen[2])) if len(seen) >= 3 else ("gone", 0)
            if state[0] not in self.states:
                self.states[state[0]] = (time.monotonic() - self._began, state[1])


class Newcomers(Background):
    """/health from PEER on a new connection every NEWCOMER_EVERY, each on a thread of its own,
    until left; each newcomer's status (None if unanswered) and when it was dialled."""

    def __init__(self, began):
        super().__init__()
        self._began = began
        self.results = []

    def _run(self):
        asked = []
        while not self._stop.is_set():
            when = time.monotonic() - self._began
            ask = threading.Thread(target=self._ask, args=(when,))
            ask.start()
            asked.append(ask)
            self._stop.wait(NEWCOMER_EVERY)
        for ask in asked:
            ask.join(15)

    def _ask(self, when):
        status, took = health_on_a_new_connection(PEER)
        self.results.append((when, status, took))


@pytest.mark.parametrize("run", range(1, RUNS + 1), ids=lambda run: f"run {run}")
@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
def test_a_slow_download_keeps_its_place_from_its_own_peers_newcomers(
    stopped_korvend, sandbox, shape, run
):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    path, size = largest_asset(korvend)
    with contextlib.ExitStack() as stack:
        proxy = stack.enter_context(deaf_proxy())
        download = Download(path, *shape)
        stack.callback(download.connection.close)
        reader = threading.Thread(target=download.run)
        reader.start()
        stack.callback(reader.join)
        stack.callback(download.fast.set)
        server_end = stack.enter_context(ServerEnd(sandbox, download.port, download.began))
        load = stack.enter_context(
            Load([PEER], PLACES - 1, connectivity_tests(proxy.getsockname()[1]))
        )
        time.sleep(1)  # Every other place at work.
        with Newcomers(download.began) as newcomers:
            time.sleep(NEWCOMERS_FOR)
        download.fast.set()
        reader.join(FAST_READ_WITHIN + 10)
        closed = download.closed_by_the_server() if download.ended == "whole" else None
        renewed = load.renewed
        assert korvend.process.running, f"korvend ended with {korvend.process.wait()}"
    statuses = collections.Counter(status for _, status, _ in newcomers.results)
    status_line = (download.head or b"").split(b"\r\n")[0].decode()
    first_200 = next((when for when, status, _ in newcomers.results if status == 200), None)
    took = sorted(took for _, status, took in newcomers.results if status is not None) or [0.0]
    print(
        f"\n{path} ({size} B), read {shape[0]} B every {shape[1] * 1000:.0f} ms through "
        f"SO_RCVBUF {shape[2]}, run {run}:"
        f"\n  newcomers: {len(newcomers.results)}, 503 {statuses[503]}, 200 {statuses[200]}, "
        f"other {sum(n for s, n in statuses.items() if s not in (200, 503, None))}, "
        f"unanswered {statuses[None]}; first 200 at "
        f"{'-' if first_200 is None else f'{first_200:.2f} s'}; answered in median "
        f"{statistics.median(took) * 1000:.1f} ms, worst {took[-1] * 1000:.1f} ms"
        f"\n  download: {download.ended} at {download.ended_at:.2f} s, body {download.body} of "
        f"{download.length} ({download.slow_bytes} B read slowly); head "
        f"{status_line!r}; closed by the server after: {closed}"
        f"\n  server end: {server_end.states}"
        f"\n  the peer's requests at work renewed: {renewed}"
    )
    assert statuses[503] == len(newcomers.results), "each newcomer of the peer is refused"
    assert download.ended == "whole" and download.length == size, "the download comes whole"
