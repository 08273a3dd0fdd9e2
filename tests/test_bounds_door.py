"""Whoever holds every place at a server's door with slow or silent connections still lets a new
client in: the one that has waited longest on its client makes room, and event streams take at most
half of the places. The places are shared among peers, so that one peer, or a few, whose connections
always have work, cannot shut another out."""

import contextlib
import http.client
import json
import random
import select
import selectors
import socket
import struct
import threading
import time

import pytest

from harness import SLOWDOWN, Client, Vozida, wait_for
from test_bounds import (  # noqa: F401 (a fixture)
    answers_in_time,
    descriptors_for_the_test,
    start_limited,
    tcp,
    unix,
    usage,
)
from test_tunnel import LAUNCHER, fetch_status, registered  # noqa: F401 (a fixture)

# Floods judge how soon others are answered: they run one at a time, not beside each other.
pytestmark = pytest.mark.xdist_group("floods")

# Beyond the bound of 128 connections that a limit of 1,024 descriptors gives.
HOLDS = 300
# A head that has begun and waits for its next byte, which comes only every 50 s.
SLOW_HEAD = b"GET /health HTTP/1.1\r\nHo"
UNREAD_STREAM = b"GET /api/stream HTTP/1.1\r\nHost: korvend\r\n\r\n"
PAUSED_BODY = b"POST /api/scope HTTP/1.1\r\nHost: korvend\r\nContent-Length: 9\r\n\r\n{"
ANSWERING = ("/health", "/api/status")
PROXIED = "/api/system/api/v1/network/current-address?interface=eth0"


@contextlib.contextmanager
def holding(connect, opening, count=HOLDS):
    """Connections that send `opening` and then neither send nor read, closed on the way out."""
    opened = []
    try:
        for _ in range(count):
            connection = connect()
            connection.sendall(opening)
            opened.append(connection)
        yield opened
    finally:
        for connection in opened:
            connection.close()


def first_line(connection):
    """The status line the server has sent, left unread; empty if it sent nothing or hung up."""
    connection.setblocking(False)
    try:
        return connection.recv(64, socket.MSG_PEEK).split(b"\r\n")[0].decode()
    except (BlockingIOError, ConnectionError):
        return ""
    finally:
        connection.setblocking(True)


def still_open(connection):
    readable = select.poll()
    readable.register(connection, select.POLLIN)
    if not readable.poll(0):
        return True
    with contextlib.suppress(ConnectionError):
        return connection.recv(1, socket.MSG_PEEK) != b""
    return False


def keeps_answering(client, paths=ANSWERING, rounds=5):
    for _ in range(rounds):
        for path in paths:
            assert answers_in_time(client, path), path


class Background:
    """Runs `_run` on a thread of its own while it is entered; `_stop` is set when it is left."""

    def __init__(self):
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()


class Renewing(Background):
    """Holds that are opened again as soon as the server closes them, from a thread of their own."""

    def __init__(self, connect, openings, count=HOLDS):
        super().__init__()
        self._connect, self._openings, self._count = connect, openings, count
        self.renewed = 0

    def _open(self, opening):
        connection = self._connect()
        connection.sendall(opening)
        return connection

    def _run(self):
        held = [self._open(opening) for opening in self._openings for _ in range(self._count)]
        try:
            while not self._stop.is_set():
                ended = select.poll()
                for connection in held:
                    ended.register(connection, select.POLLRDHUP)
                closed = {fd for fd, _ in ended.poll(0)}
                self._stop.wait(1)
                for index, connection in enumerate(held):
                    if connection.fileno() in closed:
                        connection.close()
                        held[index] = self._open(self._openings[index // self._count])
                        self.renewed += 1
        finally:
            for connection in held:
                connection.close()


class Console(Background):
    """Polls /api/status every 2 s on one kept connection, as a dashboard does. A connection that
    the server closed while it lay idle is dialled again once, as browsers do."""

    def __init__(self, port):
        super().__init__()
        self._port = port
        self._connection = None
        self.answers = []

    def __enter__(self):
        super().__enter__()
        wait_for(lambda: self.answers, "the console's first answer")
        return self

    def __exit__(self, *_):
        super().__exit__()
        if self._connection:
            self._connection.close()

    def _run(self):
        while not self._stop.is_set():
            self.answers.append(self._poll())
            self._stop.wait(2)

    def _poll(self):
        for attempt in range(2):
            if not self._connection:
                self._connection = http.client.HTTPConnection("127.0.0.1", self._port, timeout=5 * SLOWDOWN)
            try:
                self._connection.request("GET", "/api/status")
                response = self._connection.getresponse()
                response.read()
                return response.status
            except (ConnectionError, http.client.HTTPException, TimeoutError) as error:
                self._connection.close()
                self._connection = None
                if attempt or isinstance(error, TimeoutError):
                    return repr(error)
        return None


@pytest.mark.parametrize(
    "holds",
    [[SLOW_HEAD], [UNREAD_STREAM], [SLOW_HEAD, UNREAD_STREAM]],
    ids=["slow heads", "unread streams", "both"],
)
def test_korvend_lets_a_new_client_in_beside_any_hold(stopped_korvend, vozida, holds):
    korvend = start_limited(stopped_korvend.on_appliance(vozida), 1024, 1024)
    before = usage(korvend.process)
    with korvend.events("/api/stream") as watched, Console(8080) as console:
        assert watched.read().name == "ping"
        with contextlib.ExitStack() as attacks:
            held = [attacks.enter_context(holding(tcp(8080), opening)) for opening in holds]
            if UNREAD_STREAM in holds:
                # The holds are in place once each stream asked for is answered or turned away:
                # until then its request may be at work, and the test's own newcomers, of the same
                # peer, find no place of theirs that waits.
                asked = held[holds.index(UNREAD_STREAM)]
                korvend.process.wait_for(
                    lambda: all(first_line(c) or not still_open(c) for c in asked),
                    "an answer to every stream asked for",
                )
            keeps_answering(korvend, (*ANSWERING, PROXIED))
            time.sleep(4)  # Two more polls of the console.
            keeps_answering(korvend, (*ANSWERING, PROXIED))
            if UNREAD_STREAM in holds:
                streams = held[holds.index(UNREAD_STREAM)]
                lines = [first_line(connection) for connection in streams]
                assert lines.count("HTTP/1.1 200 OK") <= 64, "streams take half of the bound"
                refused = streams[next(i for i, line in enumerate(lines) if " 503 " in line)]
                refused.settimeout(5 * SLOWDOWN)
                answer = refused.recv(4096)
                assert answer.endswith(b"\r\n\r\nToo many event streams\n")
                assert b"\r\nAccess-Control-Allow-Origin: *\r\n" in answer
            during = usage(korvend.process)
        assert all(answer == 200 for answer in console.answers), console.answers
        assert still_open(watched._connection.sock), "a stream that is read keeps its place"
    wait_for(
        lambda: usage(korvend.process) <= (before[0] + 2, before[1] + 2),
        lambda: f"their release: threads and descriptors {usage(korvend.process)}, {before} before",
    )
    print(f"korvend threads, descriptors: {before} before, {during} during")


def test_a_new_client_is_answered_beside_holds_that_are_renewed_at_once(stopped_korvend):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    with Renewing(tcp(8080), [SLOW_HEAD, UNREAD_STREAM, PAUSED_BODY]) as holds:
        wait_for(lambda: holds.renewed > 1000, "the holds to turn over")
        keeps_answering(korvend, rounds=100)
        print(f"renewed {holds.renewed}")


def test_a_client_slow_to_send_its_request_is_answered_beside_holds_that_are_renewed_at_once(
    stopped_korvend,
):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    with Renewing(tcp(8080), [SLOW_HEAD, UNREAD_STREAM, PAUSED_BODY]) as holds:
        wait_for(lambda: holds.renewed > 1000, "the holds to turn over")
        for _ in range(100):
            with tcp(8080)() as connection:
                time.sleep(0.02)  # Time enough for the holds to turn every place over.
                connection.sendall(b"GET /health HTTP/1.1\r\nHost: korvend\r\n\r\n")
                connection.settimeout(SLOWDOWN)
                assert connection.recv(64).startswith(b"HTTP/1.1 200 OK\r\n")


def test_the_ipc_socket_lets_a_new_client_in_beside_slow_heads(stopped_korvend, cloud):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    korvend.prepare(cloud).launch()
    wait_for(lambda: korvend.ipc_socket.is_socket(), "the IPC socket")
    with holding(unix(korvend.ipc_socket), SLOW_HEAD):
        keeps_answering(korvend.ipc, ("/health", "/api/v1/subcomponents"))
        assert answers_in_time(korvend, "/api/status")


def test_vozida_lets_a_new_client_in_beside_slow_heads(sandbox):
    vozida = start_limited(Vozida(sandbox), 1024, 1024)
    with holding(unix(vozida.socket), SLOW_HEAD):
        keeps_answering(vozida, ("/health", "/api/v1/status"))


def test_slow_heads_through_the_tunnel_leave_remote_users_a_place(registered, cloud):
    registered.stop()
    korvend = start_limited(registered, 1024, 1024)
    korvend.process.wait_for_output("[Tunnel Server] Started serving")
    wait_for(lambda: cloud.edge.parked(LAUNCHER) == 4)
    with holding(lambda: cloud.edge.open(LAUNCHER), SLOW_HEAD, count=200):
        for _ in range(3):
            assert fetch_status(cloud)
        keeps_answering(korvend, rounds=2)


# Another peer than those that load the server, and two of its requests that must be answered.
OTHER_PEER = "127.0.0.3"
PIPELINED = 40
# One IPv6 network whose addresses all stand for one host.
SIX = "fd00:34::"
# An address in each /64 of one site's /48.
SITE = "fd00:48:0:{:x}::1"


def dialling(source, port=8080):
    """Connections to the port from the loopback address `source`."""
    six = ":" in source

    def connect():
        connection = socket.socket(socket.AF_INET6 if six else socket.AF_INET)
        connection.bind((source, 0))
        connection.connect(("::1" if six else "127.0.0.1", port))
        return connection

    return connect


class Load(Background):
    """`count` connections shared among `sources`, each sending `opening` and then, if `reading`,
    the same again whenever it can; what comes back is read. A connection that the server closes is
    opened again at once. All from a thread of its own."""

    def __init__(self, sources, count, opening, reading=False):
        super().__init__()
        self._sources, self._count, self._opening, self._reading = sources, count, opening, reading
        self._ready = threading.Event()
        self.renewed = self.answered = 0

    def __enter__(self):
        super().__enter__()
        assert self._ready.wait(120), "the load's connections"
        return self

    def _open(self, selector, index):
        connection = dialling(self._sources[index % len(self._sources)])()
        connection.sendall(self._opening)
        connection.setblocking(False)
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if self._reading else 0)
        selector.register(connection, events, index)

    def _run(self):
        selector = selectors.DefaultSelector()
        try:
            for index in range(self._count):
                self._open(selector, index)
            self._ready.set()
            while not self._stop.is_set():
                for key, events in selector.select(0.2):
                    self._serve(selector, key, events)
        finally:
            for key in list(selector.get_map().values()):
                key.fileobj.close()
            selector.close()

    def _serve(self, selector, key, events):
        connection = key.fileobj
        try:
            if events & selectors.EVENT_WRITE:
                connection.send(self._opening)
            if events & selectors.EVENT_READ:
                received = connection.recv(65536)
                if not received:
                    raise ConnectionResetError
                self.answered += received.count(b"HTTP/1.1 ")
        except BlockingIOError:
            return
        except OSError:
            selector.unregister(connection)
            connection.close()
            self.renewed += 1
            self._open(selector, key.data)


def deaf_proxy():
    """A proxy that takes connections and never says a word."""
    return socket.create_server(("127.0.0.1", 0), backlog=4096)


def connectivity_tests(proxy):
    """Requests that each work for 10 s, trying a proxy that never answers."""
    body = json.dumps({"mode": "custom_proxy", "proxyUrl": f"http://127.0.0.1:{proxy}"}).encode()
    head = f"POST /api/connectivity/test HTTP/1.1\r\nHost: korvend\r\nContent-Length: {len(body)}"
    return (head.encode() + b"\r\nContent-Type: application/json\r\n\r\n" + body) * PIPELINED


HEALTH_CHECKS = b"GET /health HTTP/1.1\r\nHost: korvend\r\n\r\n" * PIPELINED


def others_are_answered(rounds=10, peers=(OTHER_PEER,)):
    """/health and /api/status from other peers, each within a second, every time."""
    others = [Client(dialling(peer)) for peer in peers]
    for _ in range(rounds):
        for other in others:
            keeps_answering(other, rounds=1)
        time.sleep(0.2)


def ipv6_addresses(sandbox, count, pattern=SIX + "{:x}"):
    """`count` addresses of one /64, or as `pattern` makes them, added to the sandbox's loopback."""
    addresses = [pattern.format(index) for index in range(1, count + 1)]
    commands = "".join(f"address add {address}/64 dev lo nodad\n" for address in addresses)
    sandbox.run("/sbin/ip", "-6", "-batch", "-", input=commands, check=True)
    return addresses


LOADS_AT_1024 = {
    "tests of one peer": (["127.0.0.1"], 140, False),
    "read pipelines of one peer": (["127.0.0.1"], 140, True),
    "read pipelines of 4 peers": ([f"127.0.0.{11 + i}" for i in range(4)], 160, True),
    "tests of one IPv6 /64": (SIX, 140, False),
}


@pytest.mark.parametrize("load", LOADS_AT_1024.values(), ids=LOADS_AT_1024.keys())
def test_a_peer_whose_connections_all_work_leaves_others_a_place(stopped_korvend, sandbox, load):
    sources, count, reading = load
    if sources == SIX:
        sources = ipv6_addresses(sandbox, count)
        stopped_korvend.flags[1] = ":8080"  # Every address of the sandbox's own loopback.
    korvend = start_limited(stopped_korvend, 1024, 1024)
    before = usage(korvend.process)
    with contextlib.ExitStack() as stack:
        proxy = stack.enter_context(deaf_proxy())
        opening = HEALTH_CHECKS if reading else connectivity_tests(proxy.getsockname()[1])
        load = stack.enter_context(Load(sources, count, opening, reading))
        time.sleep(1)  # They all have work.
        others_are_answered()
        during = usage(korvend.process)
        assert during[1] < 1024 - 64, "descriptors to spare"
    wait_for(lambda: usage(korvend.process)[1] <= before[1] + 2, "their release")
    print(f"korvend threads, descriptors: {before} before, {during} during; "
          f"renewed {load.renewed}, answered {load.answered}")  # fmt: skip
    assert "too many open files" not in korvend.process.output.lower()


class MostDescriptors(Background):
    """The most descriptors that a process held, looked at every few milliseconds."""

    def __init__(self, process):
        super().__init__()
        self._process = process
        self.most = 0

    def _run(self):
        while not self._stop.wait(0.005):
            self.most = max(self.most, usage(self._process)[1])


ONE_HEALTH_CHECK = HEALTH_CHECKS[: len(HEALTH_CHECKS) // PIPELINED]


def test_newcomers_of_the_peer_at_work_never_take_the_last_descriptors(stopped_korvend):
    """One peer's connections work in every place, and 3,000 more of its own, opened again as soon
    as they are answered, ask for /health: they never bring the door to the end of its
    descriptors, and another peer's newcomer is let in at once."""
    korvend = start_limited(stopped_korvend, 1024, 1024)
    with contextlib.ExitStack() as stack:
        proxy = stack.enter_context(deaf_proxy())
        stack.enter_context(Load(["127.0.0.1"], 128, connectivity_tests(proxy.getsockname()[1])))
        wait_for(lambda: korvend.get("/health").status == 503, "every place at work")
        most = stack.enter_context(MostDescriptors(korvend.process))
        newcomers = stack.enter_context(Load(["127.0.0.1"], 3000, ONE_HEALTH_CHECK))
        other = Client(dialling(OTHER_PEER))
        for _ in range(20):
            assert answers_in_time(other, "/health", within=0.25)
            time.sleep(0.2)
    print(f"korvend's descriptors at most {most.most}; newcomers renewed {newcomers.renewed}")
    assert most.most < 900, "descriptors to spare"
    assert "too many open files" not in korvend.process.output.lower()


@pytest.mark.parametrize("peers", [1, 4])
def test_many_peers_at_the_default_limit_leave_others_a_place(stopped_korvend, peers):
    korvend = start_limited(stopped_korvend, 1024, 20000)
    before = usage(korvend.process)
    with deaf_proxy() as proxy:
        opening = connectivity_tests(proxy.getsockname()[1])
        sources = [f"127.0.0.{11 + i}" for i in range(peers)]
        with Load(sources, 2600, opening) as load:
            time.sleep(1)
            others_are_answered()
            during = usage(korvend.process)
    wait_for(lambda: usage(korvend.process)[1] <= before[1] + 2, "their release", timeout=120)
    print(f"korvend threads, descriptors: {before} before, {during} during; "
          f"renewed {load.renewed}")  # fmt: skip


def ended(stream):
    try:
        return stream.read() is None
    except (http.client.HTTPException, ConnectionError):
        return True


def test_another_peer_opens_a_stream_beside_streams_that_are_read(stopped_korvend):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    with contextlib.ExitStack() as stack:
        # Half of the bound of 128, read by their client.
        streams = [stack.enter_context(korvend.events("/api/stream")) for _ in range(64)]
        for stream in streams:
            assert stream.read().name == "ping"
        refused = korvend.get("/api/stream")
        assert (refused.status, refused.text) == (503, "Too many event streams\n")

        other = Client(dialling(OTHER_PEER))
        with other.events("/api/stream") as opened:
            assert opened.read().name == "ping"
            assert ended(streams[0]), "the oldest of the peer that holds the most"
            assert all(still_open(stream._connection.sock) for stream in streams[1:])
            keeps_answering(other, rounds=1)


def test_the_door_refuses_in_words_that_a_browser_reads(stopped_korvend):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    with deaf_proxy() as proxy:
        with Load(["127.0.0.1"], 140, connectivity_tests(proxy.getsockname()[1])):
            time.sleep(1)
            refused = korvend.get("/health")
    assert (refused.status, refused.text) == (503, "Too many connections\n")
    assert refused.headers["Access-Control-Allow-Origin"] == "*"
    assert refused.headers["Access-Control-Allow-Methods"] == "GET, POST, PUT, DELETE, OPTIONS"
    assert refused.headers["Access-Control-Allow-Headers"] == "Content-Type, Authorization"


@pytest.mark.parametrize(
    "limit, streaming, working",
    [(1024, 64, (63, 10)), (20000, 1250, (1000, 350))],
    ids=["1,024 descriptors", "the default limit"],
)
def test_streams_that_are_read_leave_other_peers_a_place(stopped_korvend, limit, streaming, working):
    """One peer's streams hold half of the bound, and two others' work the rest and more."""
    start_limited(stopped_korvend, 1024, limit)
    with deaf_proxy() as proxy, contextlib.ExitStack() as stack:
        streams = stack.enter_context(Load(["127.0.0.1"], streaming, UNREAD_STREAM))
        wait_for(lambda: streams.answered >= streaming, "the streams")
        work = connectivity_tests(proxy.getsockname()[1])
        for source, count in zip(("127.0.0.11", "127.0.0.12"), working):
            stack.enter_context(Load([source], count, work))
        time.sleep(1)
        others_are_answered()
        assert streams.renewed == 0, "no stream is closed for an ordinary newcomer"


def test_a_browsers_tabs_beside_many_working_peers_leave_others_a_place(stopped_korvend):
    """Ten tabs of one browser, each with its stream and its kept poll, and 40 peers that each ask
    for 40 connections at work."""
    start_limited(stopped_korvend, 1024, 1024)
    with deaf_proxy() as proxy, contextlib.ExitStack() as stack:
        streams = stack.enter_context(Load(["127.0.0.1"], 10, UNREAD_STREAM))
        wait_for(lambda: streams.answered >= 10, "the streams")
        consoles = [stack.enter_context(Console(8080)) for _ in range(10)]
        work = connectivity_tests(proxy.getsockname()[1])
        load = stack.enter_context(Load([f"127.0.0.{20 + i}" for i in range(40)], 40 * 40, work))
        time.sleep(1)
        others_are_answered()
        assert streams.renewed == 0
    polls = [answer for console in consoles for answer in console.answers]
    print(f"console polls {len(polls)}, of them 200: {polls.count(200)}; renewed {load.renewed}")


def test_the_64s_of_one_site_leave_other_peers_a_place(stopped_korvend, sandbox):
    """200 /64s of one /48, each with a connection at work that is opened again once closed."""
    sources = ipv6_addresses(sandbox, 200, SITE)
    stopped_korvend.flags[1] = ":8080"  # Every address of the sandbox's own loopback.
    start_limited(stopped_korvend, 1024, 1024)
    with deaf_proxy() as proxy:
        with Load(sources, 200, connectivity_tests(proxy.getsockname()[1])) as load:
            time.sleep(1)
            # Several, so that a tie that fell on one address every time would show.
            others_are_answered(peers=[f"127.0.0.{3 + i}" for i in range(5)])
    print(f"renewed {load.renewed}")


ABORT = struct.pack("ii", 1, 0)  # SO_LINGER at once: close with a reset.
# Where a client may give up with a reset, by what it sends first; "mid-reply" reads a byte too.
RESET_STAGES = {
    "before a byte": b"",
    "mid-head": SLOW_HEAD,
    "mid-body": PAUSED_BODY,
    "after a whole request": b"GET /health HTTP/1.1\r\nHost: korvend\r\n\r\n",
    "mid-reply": b"GET /api/wizard/state HTTP/1.1\r\nHost: korvend\r\n\r\n",
}


class Resets(Background):
    """Clients from `sources`, each on a thread of its own, that dial, send what a stage of
    RESET_STAGES or `working` sends, and reset the connection, over and over."""

    def __init__(self, sources, working):
        super().__init__()
        # A whole request reset at once is the one most likely to be reset while it waits to be
        # accepted: every other connection is one.
        whole = RESET_STAGES["after a whole request"]
        others = [opening for opening in RESET_STAGES.values() if opening != whole]
        self._sources = sources
        self._openings = [each for other in (*others, working) for each in (whole, other)]
        self._threads = [threading.Thread(target=self._client, args=(s,)) for s in sources]
        self.count = 0

    def _run(self):
        for thread in self._threads:
            thread.start()
        for thread in self._threads:
            thread.join()

    def _client(self, source):
        connect = dialling(source)
        # Each client its own stages at random, the same in every run.
        stages = random.Random(f"{source} {id(self)}")
        while not self._stop.is_set():
            opening = stages.choice(self._openings)
            with contextlib.suppress(OSError), connect() as connection:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, ABORT)
                connection.sendall(opening)
                if opening == RESET_STAGES["mid-reply"]:
                    connection.settimeout(SLOWDOWN)
                    connection.recv(1)
            self.count += 1


@pytest.mark.parametrize(
    "clients, limit",
    [("one address", 1024), ("one /48", 1024), ("32 hosts", 1024), ("32 hosts", 20000)],
    ids=["one address", "one /48", "32 hosts", "32 hosts at the default limit"],
)
def test_korvend_lives_beside_clients_that_reset_at_every_stage(
    stopped_korvend, sandbox, clients, limit
):
    """Beside slow heads that hold every place but two, two of each host or site, 32 clients reset
    their connections at each stage: some while they wait to be accepted, when their address is
    gone."""
    if clients == "one /48":
        sources = ipv6_addresses(sandbox, 32, SITE)
    else:
        one = clients == "one address"
        sources = ["127.0.0.2"] * 32 if one else [f"127.0.1.{1 + i}" for i in range(32)]
    if limit == 1024:
        holders = [f"127.0.0.{100 + i}" for i in range(63)]
    else:
        holders = ipv6_addresses(sandbox, 1249, "fd01:{:x}::1")
    if clients == "one /48" or limit != 1024:
        stopped_korvend.flags[1] = ":8080"  # Every address of the sandbox's own loopback.
    korvend = start_limited(stopped_korvend, 1024, limit)
    with deaf_proxy() as proxy:
        pipelined = connectivity_tests(proxy.getsockname()[1])
        working = pipelined[: len(pipelined) // PIPELINED]
        with Load(holders, 2 * len(holders), SLOW_HEAD), Resets(sources, working) as resets:
            # 3,000 connections of each kind of client, at most 30 s (as the slowest builds take).
            done = time.monotonic() + 30 * SLOWDOWN
            wait_for(
                lambda: resets.count >= 3000 * 3 or time.monotonic() > done or not korvend.process.running,
                "the resets",
                timeout=40 * SLOWDOWN,
            )
            assert korvend.process.running, f"korvend ended with {korvend.process.wait()}"
            others_are_answered(rounds=3)
    assert korvend.process.running, f"korvend ended with {korvend.process.wait()}"
    print(f"resets {resets.count}")


# How soon korvend ends on SIGTERM without components to stop: about a second, in every build.
STOP_WITHIN = 10


def stop_timed(korvend):
    """Sends SIGTERM and says how korvend ended, and how many seconds that took."""
    began = time.monotonic()
    code = korvend.stop()
    return code, time.monotonic() - began


def heard_until_closed(connection):
    """All that the server sent on the connection before it closed it, however it closed it."""
    heard = b""
    connection.settimeout(5 * SLOWDOWN)
    with contextlib.suppress(OSError):
        while received := connection.recv(65536):
            heard += received
    return heard


@pytest.mark.parametrize("beside", [True, False], ids=["beside resets", "once the resets end"])
def test_sigterm_ends_korvend_at_once_beside_work_and_resets(stopped_korvend, beside):
    """SIGTERM while pipelines of connectivity tests, which would each work for 10 s, are at work in
    many places, and 32 clients reset at every stage, some after such a pipeline: either beside
    them, or a moment after they stopped, with much of what they sent still queued. korvend ends in
    good order within seconds, since none of what waits is begun once the signal came; a test at
    work is told that the server stops, and the rest of its pipeline is not begun."""
    korvend = start_limited(stopped_korvend, 1024, 1024)
    sources = [f"127.0.1.{1 + i}" for i in range(32)]
    with deaf_proxy() as proxy:
        tests = connectivity_tests(proxy.getsockname()[1])
        with holding(tcp(8080), tests, count=64) as at_work:
            with Resets(sources, tests) as resets:
                wait_for(lambda: resets.count >= 3000, "the resets", timeout=40 * SLOWDOWN)
                if beside:
                    code, took = stop_timed(korvend)
            if not beside:
                code, took = stop_timed(korvend)
            heard = [heard_until_closed(connection) for connection in at_work]
    output = korvend.process.output
    print(f"korvend ended {took:.2f} s after SIGTERM, beside {resets.count} resets")
    assert code == 0
    said = ["Received signal: terminated", "Shutting down gracefully...", "Shutdown complete"]
    assert sorted(said, key=output.find) == said and all(line in output for line in said)
    assert took < STOP_WITHIN
    # A pipeline goes on after a test that was done, and no further than one cut short or refused.
    for answer in heard:
        lines = answer.split(b"\r\n")
        statuses = [line.split()[1] for line in lines if line.startswith(b"HTTP/1.1 ")]
        assert b"503" not in statuses[:-1], answer
    assert any(answer.endswith(b"\r\n\r\nServer stopping\n") for answer in heard), heard
