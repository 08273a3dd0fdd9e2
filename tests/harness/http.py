"""An HTTP client for TCP and unix sockets that hides nothing: no redirects, proxies or retries."""

import http.client
import json as jsonlib
import os
import socket
import time
from dataclasses import dataclass

from .wait import TIMEOUT


def free_port():
    """A loopback port that is free now. Inside a sandbox any fixed port will do instead."""
    with socket.create_server(("127.0.0.1", 0)) as listener:
        return listener.getsockname()[1]


@dataclass
class Response:
    status: int
    headers: http.client.HTTPMessage
    body: bytes

    @property
    def text(self):
        return self.body.decode()

    def json(self, status=200):
        """The decoded body, after checking that the reply has the given status."""
        assert self.status == status, f"status {self.status}, not {status}: {self.body[:2000]!r}"
        return jsonlib.loads(self.body)


@dataclass
class Event:
    name: str  # Empty for a frame without an "event:" line.
    data: str
    id: str = ""

    def json(self):
        return jsonlib.loads(self.data)


class EventStream:
    """Server-sent events as they arrive. Iterating ends when the server ends the stream."""

    def __init__(self, connection, reply):
        self.headers = reply.headers
        self.comments = []
        self._connection = connection
        self._reply = reply

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __iter__(self):
        return iter(self.read, None)

    def close(self):
        self._reply.close()
        self._connection.close()

    def read(self, timeout=TIMEOUT):
        """The next event, or None at the end of the stream."""
        deadline = time.monotonic() + timeout
        fields, data = {}, []
        while raw := self._reply.readline():
            assert time.monotonic() < deadline, "the stream is alive but no event came in time"
            line = raw.decode().rstrip("\r\n")
            if not line and (fields or data):
                return Event(fields.get("event", ""), "\n".join(data), fields.get("id", ""))
            key, _, value = line.partition(":")
            value = value.removeprefix(" ")
            if key == "data":
                data.append(value)
            elif key:
                fields[key] = value
            elif line:
                self.comments.append(value)
        return None

    def until(self, wanted, timeout=TIMEOUT):
        """Skips to the first event named `wanted`, or for which `wanted(event)` holds."""
        matches = wanted if callable(wanted) else lambda event: event.name == wanted
        deadline = time.monotonic() + timeout
        skipped = []
        while event := self.read(deadline - time.monotonic()):
            if matches(event):
                return event
            skipped.append(event)
        raise AssertionError(f"the stream ended without {wanted!r}, after {skipped[-10:]}")


class Client:
    """Talks to `target`, on a new connection for each request.

    `target` is a loopback port, the path of a unix socket, or a function that returns a connected
    socket (a TLS connection to the stand-in cloud, a connection through the tunnel).
    """

    def __init__(self, target, host="localhost"):
        self._target = target
        self._host = host

    def connect(self):
        """A bare connection, for tests that speak broken HTTP."""
        if callable(self._target):
            return self._target()
        if isinstance(self._target, int):
            return socket.create_connection(("127.0.0.1", self._target))
        with socket.socket(socket.AF_UNIX) as connection:
            connection.connect(os.fspath(self._target))
            return connection.dup()

    def request(self, method, path, json=None, **options):
        """Sends `json`, or `body=` bytes, with `headers=`; waits `timeout=` for each read."""
        connection, reply = self._send(method, path, json, **options)
        try:
            return Response(reply.status, reply.headers, reply.read())
        finally:
            reply.close()
            connection.close()

    def get(self, path, **options):
        return self.request("GET", path, **options)

    def post(self, path, json=None, **options):
        return self.request("POST", path, json, **options)

    def put(self, path, json=None, **options):
        return self.request("PUT", path, json, **options)

    def delete(self, path, **options):
        return self.request("DELETE", path, **options)

    def events(self, path, json=None, method="GET", **options):
        """Opens an event stream; use it in a `with` statement."""
        connection, reply = self._send(method, path, json, **options)
        assert reply.status == 200, f"status {reply.status}: {reply.read()[:2000]!r}"
        return EventStream(connection, reply)

    def _send(self, method, path, json, body=None, headers=None, timeout=TIMEOUT):
        headers = dict(headers or {})
        if json is not None:
            body = jsonlib.dumps(json).encode()
            headers.setdefault("Content-Type", "application/json")
        connection = http.client.HTTPConnection(self._host)
        connection.sock = self.connect()
        connection.sock.settimeout(timeout)
        try:
            connection.request(method, path, body, headers)
            return connection, connection.getresponse()
        except BaseException:
            connection.close()
            raise
