"""An operator takes a new appliance through the OS setup, by keyboard alone."""

import json
import socket
import threading

import pytest
from harness import password_matches, program_path

PASSWORD = "correct horse battery"
STATIC = {"address": "192.0.2.9/25", "gateway": "192.0.2.2"}


class Recorder:
    """Passes connections on to korvend, and keeps what the console sent."""

    def __init__(self, port):
        self.sent = bytearray()
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        threading.Thread(target=self._accept, args=(port,), daemon=True).start()

    def _accept(self, port):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", port))
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()

    def _pump(self, source, sink, record):
        try:
            while data := source.recv(65536):
                if record:
                    with self._lock:
                        self.sent += data
                sink.sendall(data)
            sink.shutdown(socket.SHUT_WR)
        except OSError:  # The other side has gone.
            pass
        finally:
            source.close()

    def close(self):
        self._listener.close()


def fill(tolvi, *texts):
    for text in texts:
        tolvi.type(text + "\r")


def take_a_lease(tolvi):
    tolvi.press("Enter")
    shown = tolvi.wait_for("Acquired: ")
    address = shown.split("Acquired: ")[1].split()[0]
    return {"address": address}


def type_an_address(tolvi):
    tolvi.press("Down", "Enter")
    fill(tolvi, "192.0.2.9", "255.255.255.128", "192.0.2.2", "192.0.2", "")
    tolvi.wait_for("DNS server", "192.0.2.9", "255.255.255.128")  # Refused, and nothing is lost.
    tolvi.press("BTab")
    fill(tolvi, ".53", "")
    return STATIC


@pytest.mark.parametrize("size", [(80, 24), (160, 64)], ids=["80x24", "160x64"])
@pytest.mark.parametrize("mode", ["dhcp", "static"])
def test_from_the_first_screen_to_the_wizard(sandbox, appliance, vozida, terminal, mode, size):
    cable = """ip link add eth0 type veth peer name wire
        ip addr add 192.0.2.1/24 dev eth0; ip link set eth0 up; ip link set wire up"""
    sandbox.run("/bin/sh", "-ec", cable, check=True)
    recorder = Recorder(8080)
    env = {"TERM": "xterm-256color", "LAUNCHER_API_URL": recorder.url}
    tolvi = terminal(program_path("tolvi"), env=env, size=size)

    for title, search in [("Localization", "berlin"), ("Keyboard Layout", "french")]:
        tolvi.wait_for(title)
        tolvi.press("Tab")
        fill(tolvi, search, "")

    if tolvi.find("wire (")[1] < tolvi.find("eth0 (")[1]:
        tolvi.press("Down")
    tolvi.press("Enter")

    tolvi.wait_for("Network Configuration")
    network = (take_a_lease if mode == "dhcp" else type_an_address)(tolvi)
    tolvi.wait_for("Gateway Reachability Check", "Continue →")
    tolvi.press("Enter")

    tolvi.wait_for("System Identity & Access")
    fill(tolvi, "edge-1", PASSWORD, PASSWORD)
    assert PASSWORD not in tolvi.wait_for("Review & Apply", "edge-1", "Admin Password")
    tolvi.press("Enter")
    tolvi.wait_for("Tovak Launcher - Setup")

    stored = vozida.config.read_text()
    record = json.loads(stored)
    assert record["os_setup_complete"]
    assert (record["hostname"], record["timezone"]) == ("edge-1", "Europe/Berlin")
    assert record["keyboard"]["layout"] == "fr"
    assert (record["network"]["interface"], record["network"]["mode"]) == ("eth0", mode)
    assert network.items() <= record["network"].items()
    if mode == "static":
        assert record["dns"]["servers"] == ["192.0.2.53"]
    assert password_matches(PASSWORD, record["admin_password_hash"])
    assert PASSWORD not in stored
    recorder.close()
    assert b"PUT /api/system/api/v1/config " in recorder.sent
    assert PASSWORD.encode() not in recorder.sent
