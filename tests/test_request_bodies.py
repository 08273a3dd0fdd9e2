"""What `korvend` takes of a request body: as much as the route's records can need, and no more."""

import http.client
import json
import socket
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

MiB = 1 << 20
TOO_LARGE = b"Request body too large\n"


def memory(process):
    """korvend's resident and peak resident memory, in bytes."""
    fields = dict(line.split(":", 1) for line in Path(f"/proc/{process.pid}/status").read_text().splitlines())
    return {name: int(fields[name].split()[0]) * 1024 for name in ("VmRSS", "VmHWM")}


def padded(record, size):
    """The record as JSON, with trailing blanks up to `size` bytes."""
    text = json.dumps(record).encode()
    assert len(text) <= size
    return text + b" " * (size - len(text))


def post_raw(client, path, head_fields, pieces, timeout=60):
    """Sends the body from `pieces` while reading the reply, which may come before it is sent."""
    connection = client.connect()
    connection.settimeout(timeout)
    head = f"POST {path} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
    head += "".join(f"{name}: {value}\r\n" for name, value in head_fields.items()) + "\r\n"

    def send():
        try:
            connection.sendall(head.encode())
            for piece in pieces:
                connection.sendall(piece)
        except OSError:
            pass  # Refused midway, as it should be.

    sender = threading.Thread(target=send)
    sender.start()
    try:
        reply = http.client.HTTPResponse(connection)
        reply.begin()
        return reply.status, reply.read()
    finally:
        connection.shutdown(socket.SHUT_RDWR)
        connection.close()
        sender.join()


def blocks(body, size=MiB):
    view = memoryview(body)
    return (view[start : start + size] for start in range(0, len(body), size))


def test_oversized_bodies_are_refused_before_they_are_held(korvend):
    body = json.dumps({"certificate": "A" * (57 * MiB), "private_key": "B"}).encode()
    before = memory(korvend.process)

    def post(path):
        return post_raw(korvend, path, {"Content-Length": len(body)}, blocks(body))

    with ThreadPoolExecutor(16) as pool:
        paths = ["/api/scope", "/api/certificates/validate"] * 8
        replies = list(pool.map(post, paths))

    after = memory(korvend.process)
    assert replies == [(413, TOO_LARGE)] * 16
    assert after["VmHWM"] - before["VmHWM"] < 100 * MiB, (before, after)
    assert korvend.get("/health").status == 200


def test_a_body_without_a_length_is_refused_once_it_passes_the_limit(korvend):
    piece = b"10000\r\n" + b" " * 0x10000 + b"\r\n"
    # A little more than the limit, and then nothing: only a server that stops at the limit answers.
    pieces = [piece] * (MiB // 0x10000 + 1)
    assert post_raw(korvend, "/api/scope", {"Transfer-Encoding": "chunked"}, pieces, timeout=10) == (
        413,
        TOO_LARGE,
    )


def test_each_route_takes_a_body_up_to_its_own_limit(korvend):
    certificate = "-----BEGIN CERTIFICATE-----\n" + "A" * (3 * MiB) + "\n-----END CERTIFICATE-----\n"
    key = "-----BEGIN PRIVATE KEY-----\nB\n-----END PRIVATE KEY-----\n"
    progress = {
        "component": {"package": "ovix"},
        "certificates": {"method": "upload", "upload": {"cert": certificate, "key": key}},
    }
    cases = [
        ("/api/scope", 1, {"scope": "ovix"}),
        ("/api/certificates/validate", 4, {"certificate": certificate, "private_key": key}),
        ("/api/wizard/state", 8, progress),
        ("/api/wizard/configuration", 4, {"TLS_CERT": certificate}),
    ]
    for path, limit, record in cases:
        body = padded(record, limit * MiB)
        status, text = post_raw(korvend, path, {"Content-Length": len(body)}, [body])
        assert status == 200, (path, text[:200])
        over = body + b" "
        assert post_raw(korvend, path, {"Content-Length": len(over)}, [over]) == (413, TOO_LARGE), path

    assert korvend.get("/api/scope").json()["scope"] == "ovix"
    stored = korvend.get("/api/wizard/state").json()
    assert stored["certificates"]["upload"]["cert"] == certificate
    assert stored["config"] == {"TLS_CERT": certificate}


def test_an_installed_korvend_keeps_the_limits_on_both_of_its_servers(korvend, cloud):
    korvend.prepare(cloud).launch()
    # The settings may hold the contents of files: a body of up to 4 MiB reaches the handler.
    body = padded({"parameters": {}}, 4 * MiB)
    assert post_raw(korvend, "/api/operations/configuration", {"Content-Length": len(body)}, [body])[0] != 413
    over = body + b" "
    posted = post_raw(korvend, "/api/operations/configuration", {"Content-Length": len(over)}, [over])
    assert posted == (413, TOO_LARGE)

    for path in ("/api/v1/upgrade/request", "/api/v1/subcomponents/relay/env"):
        body = padded({"env": {"A": "x" * (MiB - 100)}}, MiB)
        assert post_raw(korvend.ipc, path, {"Content-Length": len(body)}, [body])[0] != 413, path
        over = body + b" "
        assert post_raw(korvend.ipc, path, {"Content-Length": len(over)}, [over]) == (413, TOO_LARGE)
