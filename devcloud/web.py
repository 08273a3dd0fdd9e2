"""Just enough HTTP for the services, with a record of requests and faults on demand."""

import json
import threading
from collections.abc import Callable
from dataclasses import dataclass, field
from email.message import Message
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qsl

from .net import readable


class Refusal(Exception):
    """Ends a request with an error status."""

    def __init__(self, status, message, headers=None):
        super().__init__(message)
        self.reply = Reply(f"{message}\n".encode(), status, headers or {})


def require(condition, status, message):
    if not condition:
        raise Refusal(status, message)


@dataclass
class Request:
    service: str
    host: str  # The TLS server name, which the Host header need not repeat.
    client: str  # The common name of the client's certificate, if one was asked for.
    method: str
    path: str
    query: dict
    headers: Message
    body: bytes = field(repr=False)
    status: int = 0

    @property
    def domain(self):
        return self.host.partition(".")[2]

    def json(self, *required):
        """The body's JSON object, in which each `required` key must be a text that is not empty."""
        require(self.headers.get_content_type() == "application/json", 415, "expected JSON")
        try:
            value = json.loads(self.body)
        except ValueError as error:
            raise Refusal(400, f"invalid JSON: {error}") from error
        require(isinstance(value, dict), 400, "expected a JSON object")
        for key in required:
            require(value.get(key) and isinstance(value[key], str), 400, f"missing {key}")
        return value


@dataclass
class Reply:
    body: bytes = b""
    status: int = 200
    headers: dict = field(default_factory=dict)
    take_over: Callable | None = None  # Is given the connection after the head has been sent.

    @classmethod
    def json(cls, value):
        return cls(json.dumps(value).encode(), headers={"Content-Type": "application/json"})


def route(request, routes):
    """Calls the handler under "METHOD /path". A path ending in "*" passes on the rest."""
    known = False
    for pattern, handler in routes.items():
        method, path = pattern.split()
        prefix = path.removesuffix("*")
        if request.path == path or (prefix != path and request.path.startswith(prefix)):
            known = True
            if request.method == method:
                rest = [request.path.removeprefix(prefix)] if prefix != path else []
                return handler(request, *rest)
    raise Refusal(405, "method not allowed") if known else Refusal(404, "not found")


@dataclass
class Fault:
    """Misbehaviour towards the requests to `service` whose path begins with `path`."""

    service: str
    path: str = ""
    times: int | None = None  # How many requests suffer; by default all until `clear`.
    status: int | None = None  # Answer with this, `body` and `headers` instead of the service.
    body: str = "injected fault\n"
    headers: dict = field(default_factory=dict)
    corrupt: bool = False  # The right length, but the last byte is wrong.
    cut_after: int | None = None  # Hang up after this many bytes of the body.
    stall_after: int | None = None  # Fall silent after this many bytes; `clear` resumes.
    hang: bool = False  # Not even a status line until `clear`.
    ignore_range: bool = False  # Send the whole file to a client that resumes.
    hits: int = field(default=0, init=False)
    cleared: bool = field(default=False, init=False)

    def clear(self):
        self.cleared = True

    def applies(self, request):
        spent = self.cleared or (self.times is not None and self.hits >= self.times)
        return not spent and request.service == self.service and request.path.startswith(self.path)


class Traffic:
    """What all services have been asked, and the faults that lie in wait."""

    def __init__(self):
        self.requests = []
        self.faults = []
        self._lock = threading.Lock()

    def admit(self, request):
        """Records the request and returns the fault it meets, which may be a harmless one."""
        with self._lock:
            self.requests.append(request)
            fault = next((f for f in self.faults if f.applies(request)), Fault(request.service))
            fault.hits += 1
            return fault

    def clear_faults(self):
        for fault in self.faults:
            fault.clear()


def peer_name(connection):
    certificate = connection.getpeercert() if hasattr(connection, "getpeercert") else None
    subject = dict(pair for part in (certificate or {}).get("subject", ()) for pair in part)
    return subject.get("commonName", "")


class HttpSession(BaseHTTPRequestHandler):
    """Serves one connection to its end when it is constructed."""

    protocol_version = "HTTP/1.1"

    def __init__(self, connection, traffic, service, host, handler):
        self._traffic = traffic
        self._origin = (service, host, peer_name(connection))
        self._handler = handler
        super().__init__(connection, ("", 0), None)

    def log_message(self, *_):
        pass

    def _exchange(self):
        length = self.headers.get("Content-Length", "0")
        if "Transfer-Encoding" in self.headers or not length.isdecimal():
            self.send_error(411)
            return
        path, _, query = self.path.partition("?")
        body = self.rfile.read(int(length))
        query = dict(parse_qsl(query))
        request = Request(*self._origin, self.command, path, query, self.headers, body)
        fault = self._traffic.admit(request)
        if fault.hang:
            self._stall(fault)
        reply = self._answer(request, fault)
        request.status = reply.status
        self._send(reply, fault)

    do_CONNECT = do_DELETE = do_GET = do_POST = do_PUT = _exchange

    def _answer(self, request, fault):
        if fault.status:
            return Reply(fault.body.encode(), fault.status, fault.headers)
        if fault.ignore_range:
            del request.headers["Range"]
        try:
            return self._handler(request)
        except Refusal as refusal:
            return refusal.reply

    def _send(self, reply, fault):
        self.send_response(reply.status)
        for name, value in reply.headers.items():
            self.send_header(name, value)
        if reply.take_over:
            self.end_headers()
            self.close_connection = True
            reply.take_over(self.connection)
            return
        self.send_header("Content-Length", len(reply.body))
        self.end_headers()
        body = reply.body
        if fault.corrupt and body:
            body = body[:-1] + bytes([body[-1] ^ 0xFF])
        if fault.cut_after is not None:
            body = body[: fault.cut_after]
            self.close_connection = True
        if fault.stall_after is not None:
            self.wfile.write(body[: fault.stall_after])
            self._stall(fault)
            body = body[fault.stall_after :]
        # A client may hang up as soon as it has read an empty reply's headers.
        if body:
            self.wfile.write(body)

    def _stall(self, fault):
        while not fault.cleared:
            if readable([self.connection], timeout=0.05):
                raise ConnectionAbortedError("the client gave up")
