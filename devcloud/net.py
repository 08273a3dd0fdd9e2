"""Sockets: a loopback listener, a look at a TLS greeting, and a two-way copy."""

import contextlib
import select
import socket
import ssl
import threading

LOOPBACK = "127.0.0.1"


def hang_up(connection):
    """Ends a connection in a way that also wakes the thread that is reading it."""
    with contextlib.suppress(OSError):
        socket.socket.shutdown(connection, socket.SHUT_RDWR)


def readable(connections, timeout=None):
    """Those of the connections that have data or have been closed; waits for at least one."""
    poll = select.poll()
    for connection in connections:
        poll.register(connection, select.POLLIN)
    ready = dict(poll.poll(timeout and timeout * 1000))
    return [connection for connection in connections if connection.fileno() in ready]


class Listener:
    """Runs `serve(connection)` in a thread for each connection to a loopback port."""

    def __init__(self, serve, port=0):
        self._serve = serve
        self._socket = socket.create_server((LOOPBACK, port), backlog=256)
        self.port = self._socket.getsockname()[1]
        self.address = f"{LOOPBACK}:{self.port}"
        self._lock = threading.Lock()
        self._open = {}
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def connect(self):
        return socket.create_connection((LOOPBACK, self.port))

    def close(self):
        hang_up(self._socket)
        self._acceptor.join()
        self._socket.close()
        with self._lock:
            threads = list(self._open.values())
            for handle in self._open:
                hang_up(handle)
        for thread in threads:
            thread.join()

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                connection, _ = self._socket.accept()
                connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                # TLS takes the descriptor over, so `close` needs a handle of its own.
                handle = connection.dup()
                thread = threading.Thread(target=self._run, args=(connection, handle), daemon=True)
                with self._lock:
                    self._open[handle] = thread
                thread.start()

    def _run(self, connection, handle):
        try:
            with connection, contextlib.suppress(OSError):  # Peers may leave at any moment.
                self._serve(connection)
        finally:
            with self._lock, handle:
                del self._open[handle]


def peek_server_name(connection):
    """The name in the client's TLS greeting, which stays unread; empty when there is none.

    Knowing it before the handshake lets each host have its own demand for a client certificate,
    which cannot be changed from within the handshake.
    """
    peek = socket.MSG_PEEK | socket.MSG_WAITALL
    header = connection.recv(5, peek)
    if not header.startswith(b"\x16"):
        return ""
    greeting = ssl.MemoryBIO()
    greeting.write(connection.recv(5 + int.from_bytes(header[3:], "big"), peek))
    names = []
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.sni_callback = lambda _connection, name, _context: names.append(name)
    with contextlib.suppress(ssl.SSLError):
        context.wrap_bio(greeting, ssl.MemoryBIO(), server_side=True).do_handshake()
    return (names[0] or "").lower() if names else ""


def accept_tls(context, connection):
    """Shakes hands as the server. A refused client is given time to read the alert."""
    secured = context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
    try:
        secured.do_handshake()
    except OSError:
        # Closing over unread input would send a reset, which can overtake the alert.
        with socket.socket(fileno=secured.detach()) as bare:
            bare.shutdown(socket.SHUT_WR)
            while bare.recv(65536):
                pass
        raise
    return secured


def splice(one, other):
    """Copies both ways until either side ends. One thread, as a TLS session needs."""
    peer = {one: other, other: one}
    while True:
        for source in readable(peer):
            # Larger than a TLS record, so nothing stays hidden from poll in the TLS layer.
            if not (data := source.recv(65536)):
                return
            peer[source].sendall(data)
