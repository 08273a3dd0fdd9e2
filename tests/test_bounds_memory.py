"""What many requests at once may hold of a server's memory, and how long a reply waits on a client that
takes none of it."""

import contextlib
import fcntl
import http.client
import json
import os
import select
import selectors
import socket
import struct
import termios
import threading
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

import pytest

from harness import SLOWDOWN, Client, wait_for
from harness.outside import LAUNCHER
from test_bounds import descriptors_for_the_test, usage  # noqa: F401 (a fixture)
from test_request_bodies import MiB, TOO_LARGE, blocks, memory, padded, post_raw
from test_tunnel import registered  # noqa: F401 (a fixture)

BUSY = b"Server busy: no room for the request body\n"


def large_progress(size=8 * MiB):
    """A saved wizard progress of `size` bytes, nearly all of it an uploaded certificate."""
    certificate = "-----BEGIN CERTIFICATE-----\n" + "A" * (size - 4096) + "\n-----END CERTIFICATE-----\n"
    key = "-----BEGIN PRIVATE KEY-----\nB\n-----END PRIVATE KEY-----\n"
    record = {
        "component": {"package": "ovix"},
        "certificates": {"method": "upload", "upload": {"cert": certificate, "key": key}},
    }
    return padded(record, size)


def post_all(client, path, bodies, fields=None, pieces=blocks, process=None):
    """Posts every body at once, and returns the replies and the growth of the server's peak memory."""
    process = process or client.process
    fields = fields or (lambda body: {"Content-Length": len(body)})
    before = memory(process)
    with ThreadPoolExecutor(len(bodies)) as pool:
        replies = list(pool.map(lambda body: post_raw(client, path, fields(body), pieces(body)), bodies))
    return replies, memory(process)["VmHWM"] - before["VmHWM"]


class Gate:
    """Holds back the last byte of every body until each has sent the rest or been refused, so that
    the server holds them all at once if it takes them."""

    def __init__(self, count):
        self._left = count
        self._changed = threading.Condition()

    def pieces(self, body):
        try:
            yield body[:-1]
        finally:
            with self._changed:
                self._left -= 1
                self._changed.notify_all()
        with self._changed:
            assert self._changed.wait_for(lambda: self._left == 0, timeout=120)
        yield body[-1:]


def post_paused(client, path, bodies, process=None):
    """Posts every body at once, each paused before its last byte."""
    return post_all(client, path, bodies, pieces=Gate(len(bodies)).pieces, process=process)


def only(replies, expected):
    """The number of replies of each status, after checking each against `expected`: a status and its
    text, or None for any text."""
    statuses = Counter(status for status, _ in replies)
    assert set(statuses) <= set(expected), statuses
    assert all(expected[status] in (None, text) for status, text in replies), statuses
    return statuses


def test_parallel_posts_of_a_large_progress_share_a_bounded_memory(korvend):
    body = large_progress()
    replies, growth = post_all(korvend, "/api/wizard/state", [body] * 100)
    statuses = only(replies, {200: None, 503: BUSY})
    print(f"statuses {dict(statuses)}, peak growth {growth / MiB:.0f} MiB")
    assert statuses[200] >= 1
    assert growth < 256 * MiB
    assert korvend.get("/api/wizard/state").json()["certificates"]["upload"]["cert"].startswith("-----")


def test_many_bodies_just_within_their_limit_share_a_bounded_memory(korvend):
    body = padded({"scope": "ovix"}, MiB - 10 * 1024)
    replies, growth = post_paused(korvend, "/api/scope", [body] * 500)
    statuses = only(replies, {200: None, 400: None, 503: BUSY})
    print(f"statuses {dict(statuses)}, peak growth {growth / MiB:.0f} MiB")
    assert growth < 128 * MiB


def test_chunked_bodies_take_their_room_as_they_grow(korvend):
    piece = b"%x\r\n" % MiB + b" " * MiB + b"\r\n"

    def endless(_):
        return iter([piece] * 57)

    replies, growth = post_all(
        korvend, "/api/wizard/state", [b""] * 64, fields=lambda _: {"Transfer-Encoding": "chunked"}, pieces=endless
    )
    statuses = only(replies, {413: TOO_LARGE, 503: BUSY})
    print(f"statuses {dict(statuses)}, peak growth {growth / MiB:.0f} MiB")
    assert growth < 128 * MiB
    assert korvend.get("/health").status == 200


def test_replies_built_from_a_large_progress_share_a_bounded_memory(korvend):
    assert korvend.post("/api/wizard/state", body=large_progress()).json()["status"] == "ok"
    before = memory(korvend.process)
    for path in ("/api/wizard/state", "/api/wizard/summary", "/api/v1/components/ovix/schema"):
        with ThreadPoolExecutor(100) as pool:
            replies = list(pool.map(lambda _: korvend.get(path, timeout=60), range(100)))
        growth = memory(korvend.process)["VmHWM"] - before["VmHWM"]
        busy = [reply.body for reply in replies if reply.status == 503]
        print(f"{path}: {Counter(reply.status for reply in replies)}, peak growth {growth / MiB:.0f} MiB")
        assert set(busy) <= {b"Server busy: no room for the reply\n"}
        assert growth < 128 * MiB, path


def held_connections(process, clients):
    """How many of the clients' connections the program still holds open. A client that its owner
    closes meanwhile, as one that renews its connections does, holds nothing."""
    ports = set()
    for client in clients:
        with contextlib.suppress(OSError):
            ports.add(client.getsockname()[1])
    sockets = set()
    for entry in os.scandir(f"/proc/{process.pid}/fd"):
        with contextlib.suppress(FileNotFoundError):  # Closed meanwhile.
            if (link := os.readlink(entry.path)).startswith("socket:["):
                sockets.add(link.removeprefix("socket:[").removesuffix("]"))
    with open(f"/proc/{process.pid}/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return sum(int(row[2].split(":")[1], 16) in ports and row[9] in sockets for row in rows)


def unread(client):
    """Bytes that have come to the client's connection and that it has not read."""
    return struct.unpack("i", fcntl.ioctl(client, termios.FIONREAD, b"\0" * 4))[0]


def test_replies_that_nobody_reads_are_closed_and_hold_little(korvend):
    assert korvend.post("/api/wizard/state", body=large_progress()).json()["status"] == "ok"
    before = memory(korvend.process)
    deaf = [korvend.connect() for _ in range(100)]
    try:
        for connection in deaf:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            connection.sendall(b"GET /api/wizard/state HTTP/1.1\r\nHost: localhost\r\n\r\n")
        # A busy door may not have taken them yet: the connections it holds are counted once it
        # has begun to answer each.
        wait_for(lambda: all(unread(connection) > 0 for connection in deaf), "every answer begun")
        start, held = time.monotonic(), 0
        while held_connections(korvend.process, deaf) and time.monotonic() - start < 150:
            held = max(held, memory(korvend.process)["VmRSS"] - before["VmRSS"])
            time.sleep(0.5)
        closed = time.monotonic() - start
        peak = memory(korvend.process)["VmHWM"] - before["VmHWM"]
        print(f"closed after {closed:.0f} s; held {held / MiB:.0f} MiB, peak growth {peak / MiB:.0f} MiB")
        assert closed < 120
        assert held < 256 * MiB and peak < 256 * MiB
        assert korvend.get("/api/wizard/state").status == 200
    finally:
        for connection in deaf:
            connection.close()


def test_parallel_bodies_share_a_bounded_memory_of_vozida(vozida):
    body = padded({"interface": "eth0"}, MiB - 1024)
    replies, growth = post_paused(vozida, "/api/v1/network-interfaces/link-check", [body] * 200)
    statuses = only(replies, {200: None, 400: None, 503: BUSY})
    print(f"statuses {dict(statuses)}, peak growth {growth / MiB:.0f} MiB")
    assert growth < 64 * MiB


def test_parallel_bodies_share_a_bounded_memory_of_the_ipc_socket(korvend, cloud):
    korvend.prepare(cloud).launch()
    wait_for(lambda: korvend.ipc_socket.is_socket(), "the IPC socket")
    body = padded({"env": "no object"}, MiB - 1024)
    replies, growth = post_paused(korvend.ipc, "/api/v1/subcomponents/relay/env", [body] * 200, process=korvend.process)
    statuses = only(replies, {400: None, 503: BUSY})
    print(f"statuses {dict(statuses)}, peak growth {growth / MiB:.0f} MiB")
    assert growth < 64 * MiB


def port_of(korvend):
    return int(korvend.url.rsplit(":", 1)[1])


# The peers of the tests below: loopback addresses of their own, so that each is another client.
def peer_address(number):
    return f"127.0.0.{10 + number}"


class Trickle:
    """Bodies that are sent half and then a byte every `pause` seconds, from the given peers, until
    the test ends."""

    def __init__(self, port, path, size, peers, pause=15):
        self._stop = threading.Event()
        self._port, self._path, self._size, self._pause = port, path, size, pause
        self.replies = []
        self._senders = [threading.Thread(target=self._send, args=(peer,)) for peer in peers]
        for sender in self._senders:
            sender.start()

    def _send(self, peer):
        with socket.create_connection(("127.0.0.1", self._port), source_address=(peer, 0)) as connection:
            head = f"POST {self._path} HTTP/1.1\r\nHost: korvend\r\nContent-Length: {self._size}\r\n\r\n"
            with contextlib.suppress(OSError):  # Refused, as the server may.
                connection.sendall(head.encode() + b" " * (self._size // 2))
                while not self._stop.wait(self._pause):
                    connection.sendall(b" ")
            connection.settimeout(0)
            with contextlib.suppress(OSError):
                self.replies.append(connection.recv(64).split(b"\r\n")[0])

    def close(self):
        self._stop.set()
        for sender in self._senders:
            sender.join()


# The consoles' small posts, with their handlers' answers: the scope is set once.
SMALL_POSTS = [
    ("/api/scope", {"scope": "ovix"}, {200, 400}),
    ("/api/wizard/component", {"package": "ovix"}, {200}),
]


def another_peer(port):
    return Client(lambda: socket.create_connection(("127.0.0.1", port), source_address=(peer_address(99), 0)))


def answers_small_posts(port, seconds):
    """Posts small records from a peer of its own for `seconds`, and returns the slowest answer's time;
    each must be its handler's."""
    slowest, end = 0, time.monotonic() + seconds
    client = another_peer(port)
    while time.monotonic() < end:
        for path, record, answers in SMALL_POSTS:
            start = time.monotonic()
            reply = client.post(path, record, timeout=10)
            slowest = max(slowest, time.monotonic() - start)
            assert reply.status in answers and reply.body != BUSY, (path, reply.status, reply.body)
        time.sleep(0.5)
    return slowest


@pytest.mark.parametrize("peers", [[1] * 16, [1, 2, 3, 4] * 4], ids=["one peer", "four peers"])
def test_trickling_bodies_leave_room_for_small_posts_of_another_peer(korvend, peers):
    before = memory(korvend.process)
    trickle = Trickle(port_of(korvend), "/api/wizard/state", 8 * MiB, [peer_address(peer) for peer in peers])
    try:
        time.sleep(3)  # The halves have come, and what has no room waits in line.
        slowest = answers_small_posts(port_of(korvend), 20)
        # A large one too takes the room of a trickling body, since its peer holds none.
        start = time.monotonic()
        reply = another_peer(port_of(korvend)).post("/api/wizard/state", body=large_progress(6 * MiB))
        large = time.monotonic() - start
        assert (reply.status, reply.json()) == (200, {"status": "ok"}), reply.body
    finally:
        trickle.close()
    growth = memory(korvend.process)["VmHWM"] - before["VmHWM"]
    print(f"slowest small post {slowest:.2f} s, a large one {large:.2f} s, peak growth {growth / MiB:.0f} MiB,",
          Counter(trickle.replies))
    assert slowest < 1
    assert growth < 128 * MiB


class Paced:
    """Bodies of one peer that each come at `rate` bytes a second, well above the least rate, each sent
    again as soon as it is cut, until the test ends."""

    def __init__(self, port, size, peer, count, rate=12_000):
        self._stop = threading.Event()
        self._port, self._size, self._peer, self._rate = port, size, peer, rate
        self._lock = threading.Lock()
        self._connections = set()
        self.cut = 0
        self._senders = [threading.Thread(target=self._send) for _ in range(count)]
        for sender in self._senders:
            sender.start()

    def connections(self):
        with self._lock:
            return list(self._connections)

    def _send(self):
        head = f"POST /api/wizard/state HTTP/1.1\r\nHost: korvend\r\nContent-Length: {self._size}\r\n\r\n"
        piece = b" " * (self._rate // 10)
        while not self._stop.is_set():
            with socket.create_connection(("127.0.0.1", self._port), source_address=(self._peer, 0)) as connection:
                with self._lock:
                    self._connections.add(connection)
                try:
                    connection.sendall(head.encode())
                    while not self._stop.wait(0.1):
                        connection.sendall(piece)
                except OSError:  # Cut for another's body, as the server may.
                    with self._lock:
                        self.cut += 1
                with self._lock:
                    self._connections.discard(connection)

    def close(self):
        self._stop.set()
        for sender in self._senders:
            sender.join()


def test_paced_bodies_of_one_peer_leave_room_for_another_peers_saves(korvend):
    """Four bodies of one peer, each well ahead of the least rate, hold most of large requests' room:
    another peer's saves take it from them all the same, since that peer holds beyond its share."""
    port = port_of(korvend)
    paced = Paced(port, 6 * MiB, peer_address(1), 4)
    try:
        korvend.process.wait_for(
            lambda: held_connections(korvend.process, paced.connections()) == 4, "the paced bodies taken"
        )
        saver = another_peer(port)
        for _ in range(3):
            reply = saver.post("/api/wizard/state", body=large_progress(6 * MiB), timeout=30)
            assert (reply.status, reply.body) == (200, b'{"status":"ok"}\n'), reply.body[:80]
    finally:
        paced.close()
    print(f"the paced peer's bodies cut: {paced.cut}")


PROGRESS = b"GET /api/wizard/state HTTP/1.1\r\nHost: korvend\r\n\r\n"


def slow_reader(port, peer):
    """A connection of `peer` that asks for the saved progress with a small receive buffer, so that
    its reply waits on it."""
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
    connection.bind((peer, 0))
    connection.connect(("127.0.0.1", port))
    connection.sendall(PROGRESS)
    return connection


def take(connections, size=64 * 1024):
    """Takes up to `size` bytes of each reply, as far as they have come."""
    for connection in connections:
        connection.settimeout(0.2)
        with contextlib.suppress(OSError):
            for _ in range(size // 4096):
                if not connection.recv(4096):
                    break


def test_replies_taken_slowly_leave_room_for_another_peer(registered, cloud):
    """One peer's two replies of a large progress, taken now and then, hold room that another peer's
    own progress, from the network and through the tunnel, takes from them."""
    korvend, port = registered, port_of(registered)
    assert korvend.post("/api/wizard/state", body=large_progress(7 * MiB)).json()["status"] == "ok"
    clients = {"network": another_peer(port), "tunnel": Client(lambda: cloud.edge.open(LAUNCHER))}
    readers = []
    try:
        for round in range(8):
            # The slow peer asks again for what the server closed.
            while held_connections(korvend.process, readers) < 2:
                readers.append(slow_reader(port, peer_address(1)))
            time.sleep(2)  # Their replies are on their way, and hold their room.
            take(readers)
            name = "network" if round % 2 == 0 else "tunnel"
            posted = clients[name].post("/api/wizard/state", body=large_progress(6 * MiB), timeout=30)
            assert (posted.status, posted.body) == (200, b'{"status":"ok"}\n'), (name, posted.body[:80])
            while held_connections(korvend.process, readers) < 2:
                readers.append(slow_reader(port, peer_address(1)))
            time.sleep(2)
            fetched = clients[name].get("/api/wizard/state", timeout=30)
            assert fetched.status == 200, (name, fetched.body[:80])
            assert fetched.json()["certificates"]["upload"]["cert"].startswith("-----BEGIN")
        print(f"the slow peer asked {len(readers)} times")
    finally:
        for reader in readers:
            reader.close()


def test_a_large_reply_taken_at_full_speed_keeps_its_room_beside_peers_that_post(korvend):
    """A large progress, taken as fast as it comes, beside eight other peers whose bodies need more room
    than is left: they wait for it or are refused, and the reply is never cut."""
    port = port_of(korvend)
    assert korvend.post("/api/wizard/state", body=large_progress(6 * MiB)).json()["status"] == "ok"
    body = padded({"scope": "ovix"}, MiB - 10 * 1024)
    stop = threading.Event()
    posted = Counter()

    def post_again(peer):
        client = Client(lambda: socket.create_connection(("127.0.0.1", port), source_address=(peer, 0)))
        while not stop.is_set():
            with contextlib.suppress(OSError):  # Closed with its 503 while the body is sent.
                posted[client.post("/api/scope", body=body, timeout=30).status] += 1

    posters = [threading.Thread(target=post_again, args=(peer_address(peer),)) for peer in range(2, 10) for _ in range(3)]
    for poster in posters:
        poster.start()
    reader, whole = another_peer(port), 0
    try:
        for _ in range(10):
            with contextlib.suppress(OSError, http.client.HTTPException):  # Cut off.
                reply = reader.get("/api/wizard/state", timeout=30)
                whole += reply.status == 200 and reply.json()["certificates"]["upload"]["cert"].startswith("-----BEGIN")
    finally:
        stop.set()
        for poster in posters:
            poster.join()
    print(f"{whole} of 10 whole; the posts: {dict(posted)}")
    assert whole == 10
    assert posted[400] + posted[200] > 0


def marked_progress(marker, size):
    """A saved progress of `size` bytes whose certificate begins with `marker`."""
    return large_progress(size - len(marker)).replace(b"-----BEGIN CERTIFICATE-----\\n", b"-----BEGIN CERTIFICATE-----\\n" + marker.encode(), 1)


def stored_marker(korvend):
    return korvend.get("/api/wizard/state").json()["certificates"]["upload"]["cert"].split("\n")[1][:9]


def test_a_save_at_work_that_gives_way_is_answered_and_the_store_holds_the_last_answered(korvend):
    """A peer's two large saves held short of their last byte and a third sent whole, beside another
    peer's certificate checks that need the room the saves hold: whatever the whole save's handler
    does, its client hears it, and the store holds the last save answered 200."""
    port = port_of(korvend)

    def client_of(peer):
        return Client(lambda: socket.create_connection(("127.0.0.1", port), source_address=(peer, 0)))

    saver, checker = client_of(peer_address(1)), client_of(peer_address(2))
    check = padded({"cert": "x", "key": "y"}, 4 * MiB - 1024)
    outcomes = []
    for round in range(4):
        small = marked_progress(f"{round:02} small ", 16 * 1024)
        assert korvend.post("/api/wizard/state", body=small).status == 200
        held = []
        for _ in range(2):
            body = marked_progress(f"{round:02} held  ", 8 * MiB)
            connection = saver.connect()
            connection.sendall(
                f"POST /api/wizard/state HTTP/1.1\r\nHost: korvend\r\nContent-Length: {len(body)}\r\n\r\n".encode()
                + body[:-1]
            )
            held.append(connection)
        whole = marked_progress(f"{round:02} whole ", 8 * MiB)

        def send(client, path, body):
            try:
                return post_raw(client, path, {"Content-Length": len(body)}, blocks(body))[0]
            except (OSError, http.client.HTTPException):
                return None  # No answer.

        # The checks come once the whole save has been sent, while its handler works.
        saving = saver.connect()
        saving.settimeout(60)
        saving.sendall(
            f"POST /api/wizard/state HTTP/1.1\r\nHost: korvend\r\nContent-Length: {len(whole)}\r\n\r\n".encode()
            + whole
        )
        with ThreadPoolExecutor(2) as pool:
            checks = [pool.submit(send, checker, "/api/certificates/validate", check) for _ in range(2)]
            try:
                reply = http.client.HTTPResponse(saving)
                reply.begin()
                answered = reply.status
            except (OSError, http.client.HTTPException):
                answered = None  # No answer.
            finally:
                saving.close()
            [future.result() for future in checks]
        for connection in held:
            connection.close()
        stored = stored_marker(korvend)
        outcomes.append((answered, stored))
        assert stored == (f"{round:02} whole " if answered == 200 else f"{round:02} small "), outcomes
        assert answered is not None, outcomes
    print("the whole saves' answers and what was stored:", outcomes)


def test_a_reply_that_holds_room_is_taken_at_the_least_rate(korvend):
    """Two replies of a large progress, of which their client takes 64 KiB every 40 s: more often
    than the write deadline, far below the least rate of 8 KiB/s."""
    assert korvend.post("/api/wizard/state", body=large_progress(7 * MiB)).json()["status"] == "ok"
    readers = [slow_reader(port_of(korvend), peer_address(1)) for _ in range(2)]
    try:
        # Dialled is not yet taken at the door: a busy server may hold neither a moment later.
        korvend.process.wait_for(lambda: held_connections(korvend.process, readers) == 2, "both readers taken")
        start = next_take = time.monotonic()
        while held_connections(korvend.process, readers) and time.monotonic() - start < 150:
            time.sleep(1)
            if time.monotonic() >= next_take + 40:
                take(readers)
                next_take += 40
        closed = time.monotonic() - start
        print(f"closed after {closed:.0f} s")
        assert 55 < closed < 110
        assert korvend.get("/api/wizard/state").status == 200
    finally:
        for reader in readers:
            reader.close()


class DeafProxy:
    """A proxy that takes connections and never says a word, and counts those that stay open."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0), backlog=4096)
        self.port = self._listener.getsockname()[1]
        self.open = 0
        self.closed = []  # When each connection was closed by the other side.
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)
        self._thread.start()

    def _run(self):
        with selectors.DefaultSelector() as selector:
            selector.register(self._listener, selectors.EVENT_READ)
            while not self._stop.is_set():
                for key, _ in selector.select(0.2):
                    if key.fileobj is self._listener:
                        selector.register(self._listener.accept()[0], selectors.EVENT_READ)
                        self.open += 1
                        continue
                    with contextlib.suppress(OSError):
                        if key.fileobj.recv(65536):
                            continue
                    self.closed.append(time.monotonic())
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self.open -= 1
            for key in list(selector.get_map().values()):
                key.fileobj.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()


class Pipelines:
    """A connection from each of the peers, that sends `requests` at once and takes the replies, and
    is dialled again as soon as it is closed, until the load is closed."""

    def __init__(self, port, peers, requests):
        self._port, self._requests = port, requests
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._open = set()
        self.statuses = Counter()
        self._threads = [threading.Thread(target=self._run, args=(peer,)) for peer in peers]
        for thread in self._threads:
            thread.start()

    def _run(self, peer):
        while not self._stop.is_set():
            connection = socket.socket()
            with self._lock:
                self._open.add(connection)
            received = b""
            try:
                if self._stop.is_set():
                    continue
                connection.bind((peer, 0))
                connection.connect(("127.0.0.1", self._port))
                connection.sendall(self._requests)
                while piece := connection.recv(65536):
                    received += piece
            except OSError:
                pass
            finally:
                with self._lock:
                    self._open.discard(connection)
                connection.close()
                lines = received.split(b"\r\n")
                self.statuses.update(line.split(b" ")[1].decode() for line in lines if line.startswith(b"HTTP/1.1 "))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._stop.set()
        with self._lock:
            for connection in self._open:
                with contextlib.suppress(OSError):
                    connection.shutdown(socket.SHUT_RDWR)
        for thread in self._threads:
            thread.join()


def connectivity_tests(proxy, count=2):
    """Tests of a proxy that never answers, each of which works for 10 s, with bodies padded to 1 MB."""
    body = padded({"mode": "custom_proxy", "proxyUrl": f"http://127.0.0.1:{proxy}"}, 1000 * 1000)
    head = f"POST /api/connectivity/test HTTP/1.1\r\nHost: korvend\r\nContent-Length: {len(body)}\r\n"
    return (head.encode() + b"Content-Type: application/json\r\n\r\n" + body) * count


@pytest.mark.parametrize("peers", [[1] * 30, [1, 2, 3] * 10], ids=["one peer", "three peers"])
def test_requests_whose_handlers_work_leave_room_for_another_peer(korvend, peers):
    """Bodies that have come hold their room while their handlers wait on a proxy: nearly all that large
    bodies may take. Another peer's large progress takes it from them, ending them as if their clients
    had left."""
    port = port_of(korvend)
    with DeafProxy() as proxy:
        with Pipelines(port, [peer_address(peer) for peer in peers], connectivity_tests(proxy.port)) as load:
            for _ in range(4):
                korvend.process.wait_for(lambda: proxy.open >= 26, "the tests at work")
                start = time.monotonic()
                reply = another_peer(port).post("/api/wizard/state", body=large_progress(6 * MiB), timeout=30)
                took = time.monotonic() - start
                assert (reply.status, reply.body) == (200, b'{"status":"ok"}\n'), reply.body[:80]
                print(f"stored in {took:.2f} s beside {proxy.open} tests at work")
    print("the load's replies:", dict(load.statuses))
    assert korvend.get("/health").status == 200


GAVE_WAY = b"Server busy: the request's room is needed by another client\n"


def test_tests_that_give_way_to_another_peer_say_why(korvend):
    """Connectivity tests that hold nearly all the room that large bodies may take give way to another
    peer's large progress: they end their tests at once, and their clients hear why, not that the proxy
    failed."""
    port = port_of(korvend)
    with DeafProxy() as proxy, contextlib.ExitStack() as stack:
        tests = []
        for _ in range(28):
            connection = stack.enter_context(socket.create_connection(("127.0.0.1", port), source_address=(peer_address(1), 0)))
            connection.sendall(connectivity_tests(proxy.port, count=1))
            tests.append(connection)
        korvend.process.wait_for(lambda: proxy.open >= 26, "the tests at work")
        reply = another_peer(port).post("/api/wizard/state", body=large_progress(6 * MiB), timeout=30)
        assert (reply.status, reply.body) == (200, b'{"status":"ok"}\n'), reply.body[:80]
        # Those that gave way answered before their room passed on; the rest still wait on the proxy.
        answered = [read_all(connection) for connection in select.select(tests, [], [], 0.5 * SLOWDOWN)[0]]
    assert answered, "none gave way"
    for answer in answered:
        assert answer.startswith(b"HTTP/1.1 503 ") and answer.endswith(b"\r\n\r\n" + GAVE_WAY), answer[:300]


def test_tests_whose_clients_reset_end_at_once(korvend):
    """Connectivity tests to a proxy that never answers hang up on the proxy as soon as their clients
    reset their connections. A client that only finishes sending may still read its answer, so its
    test goes on."""
    count = 20
    with DeafProxy() as proxy:
        connections = [socket.create_connection(("127.0.0.1", port_of(korvend))) for _ in range(count)]
        for connection in connections:
            connection.sendall(connectivity_tests(proxy.port, count=1))
        korvend.process.wait_for(lambda: proxy.open == count, "the tests at work")
        for connection in connections:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()
        left = time.monotonic()
        korvend.process.wait_for(lambda: len(proxy.closed) == count, "the tests' end")
        took = max(proxy.closed) - left
    print(f"the last test ended {took * 1000:.0f} ms after its clients left")
    assert took < 0.1 * SLOWDOWN


def read_all(connection):
    received = b""
    connection.settimeout(5)
    with contextlib.suppress(OSError):
        while piece := connection.recv(65536):
            received += piece
    return received
