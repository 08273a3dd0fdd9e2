"""Who may ask what of vozida through korvend: most of it only the machine itself."""

import json
import socket
import threading

import pytest

from harness import Client
from harness.outside import LAUNCHER, from_outside, reachable

CONFIG = "/api/system/api/v1/config"
TOLVI_ONLY = [
    ("GET", CONFIG, None),
    ("PUT", CONFIG, {}),
    ("PATCH", f"{CONFIG}/dns", {"servers": ["192.0.2.53"]}),
    ("POST", "/api/system/api/v1/apply", None),
    ("POST", "/api/system/api/v1/keyboard/load", {"layout": "us"}),
    ("POST", "/api/system/api/v1/network/dhcp-acquire", None),
    ("POST", "/api/system/api/v1/connectivity/check", {"tovak_services": False}),
    ("GET", "/api/system/api/v1/media", None),
    ("GET", "/api/system/api/v1/media/sdb1/files", None),
    ("POST", "/api/system/api/v1/media/sdb1/read", {"path": "a"}),
    ("GET", "/api/system/api/v1/network-interfaces", None),
    ("POST", "/api/system/api/v1/network-interfaces/link-check", {"interface": "eth0"}),
    ("POST", "/api/system/api/v1/reboot", None),
    ("POST", "/api/system/api/v1/shutdown", None),
    ("POST", "/api/system/api/v1/os-setup/complete", None),
    ("POST", "/api/reboot/prepare", None),
]


@pytest.fixture
def machine(stopped_korvend, vozida, sandbox, cloud):
    return reachable(stopped_korvend, vozida, sandbox, cloud)


def test_the_text_consoles_routes_answer_only_on_the_machine(machine, vozida, cloud):
    remote = {"outside": Client(from_outside), "tunnel": Client(lambda: cloud.edge.open(LAUNCHER))}
    before = len(vozida.process.output)
    for name, client in remote.items():
        for method, path, body in TOLVI_ONLY:
            reply = client.request(method, f"{path}?x=1", json=body)
            expected = f"Forbidden: {method} {path} is served only on the appliance itself\n"
            assert (reply.status, reply.text) == (403, expected), f"{name}: {method} {path}"
            assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"

        # The web console's, and korvend's own, answer from anywhere.
        address = client.get("/api/system/api/v1/network/current-address").json()
        assert set(address) == {"address", "interface"}
        bundle = client.get("/api/system/api/v1/diagnostics")
        assert (bundle.status, bundle.body[:2]) == (200, b"PK"), name
        assert client.get("/api/status").json()["stage"] == "os_setup"
        assert client.get("/health").text == "OK"

    reached = vozida.process.output[before:]
    vozidas = [path.removeprefix("/api/system") for _, path, _ in TOLVI_ONLY]
    assert [path for path in vozidas if f" {path}\n" in reached] == []
    assert "[reboot]" not in machine.process.output

    # On the machine, as before: the record, a section, apply, and a reboot that is prepared.
    config = machine.get(CONFIG).json()
    assert machine.put(CONFIG, config).json() == config
    dns = machine.request("PATCH", f"{CONFIG}/dns", json=config["dns"]).json()
    assert dns == config["dns"]
    assert machine.post("/api/system/api/v1/apply").json() == {"status": "applied"}
    assert machine.post("/api/system/api/v1/reboot").json(202) == {"status": "rebooting"}
    machine.process.wait_for_output("[reboot] No supervisor running, ready for reboot")
    vozida.process.wait_for_output("[stub] Reboot requested")
    assert machine.post("/api/reboot/prepare").json() == {"status": "ready"}


def test_vozida_is_given_a_handful_of_requests_at_once(appliance, vozida):
    """Bodies of 1 MiB, sent together, reach vozida a few at a time, whoever holds the others."""

    def peak():
        status = open(f"/proc/{vozida.process.pid}/status").read()
        return int(status.split("VmHWM:")[1].split()[0]) * 1024

    body = json.dumps({"hostname": "h" * ((1 << 20) - 20)}).encode()
    assert len(body) <= 1 << 20
    # Answers that are never read, and bodies that never end, hold no place.
    stalled = []
    for _ in range(8):
        stalled.append(socket.create_connection(("127.0.0.1", 8080)))
        stalled[-1].sendall(b"GET /api/system/api/v1/diagnostics HTTP/1.1\r\nHost: x\r\n\r\n")
        stalled.append(socket.create_connection(("127.0.0.1", 8080)))
        stalled[-1].sendall(b"PUT " + CONFIG.encode() + b" HTTP/1.1\r\nContent-Length: 9\r\n\r\n{")
    try:
        assert appliance.get(CONFIG, timeout=5).json()["os_setup_complete"] is False
        start = peak()
        answers = []
        go = threading.Barrier(200)

        def put():
            go.wait()
            reply = appliance.put(CONFIG, body=body, timeout=60)
            answers.append((reply.status, reply.text if reply.status == 503 else ""))

        senders = [threading.Thread(target=put) for _ in range(200)]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        busy = (503, "vozida is busy: too many requests in progress; try again shortly\n")
        # Or korvend has no room to hold so many bodies at once itself.
        full = (503, "Server busy: no room for the request body\n")
        assert len(answers) == 200 and set(answers) <= {(400, ""), busy, full}, set(answers)
        assert peak() - start < 64 << 20
    finally:
        for connection in stalled:
            connection.close()
