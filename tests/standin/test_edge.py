"""The tunnel edge, against an appliance played by hand."""

import json
import socket
import ssl
from concurrent.futures import ThreadPoolExecutor

import pytest

from devcloud import BASE_DOMAIN, Refused
from devcloud.edge import read_strings, write_strings
from harness import TIMEOUT, wait_for

EDGE = f"tcp.{BASE_DOMAIN}"


@pytest.fixture
def name(cloud, launcher_id):
    return cloud.edge.dial_name(launcher_id)


@pytest.fixture
def dial(cloud, registered):
    """Opens a connection to the edge and sends its first messages."""
    opened = []

    def dial(protocol, *messages):
        opened.append(cloud.connect(EDGE, registered, [protocol]))
        opened[-1].settimeout(TIMEOUT)
        for message in messages:
            write_strings(opened[-1], message)
        return opened[-1]

    yield dial
    for connection in opened:
        connection.close()


@pytest.mark.parametrize(
    "items, wire",
    [([], b"\0"), (["x", "", "y"], b"\4x,,y"), (["a" * 70], b"\x40\x46" + b"a" * 70)]
    + [(["a" * 2**14], b"\x80\0\x40\0" + b"a" * 2**14)],
    ids=["empty", "one byte", "two bytes", "four bytes"],
)
def test_framing(items, wire):
    one, other = socket.socketpair()
    with one, other:
        write_strings(one, items)
        assert other.recv(len(wire), socket.MSG_PEEK | socket.MSG_WAITALL) == wire
        assert read_strings(other) == items


def test_user_reaches_the_appliance_over_a_slave(cloud, dial, name, registered, launcher_id):
    master = dial("tq-3.3m", ["token"], [name])
    slave = dial("tq-3.2s", read_strings(master))
    context = cloud.authority.server_context(name, mutual=True)
    registered.load_into(context)
    context.set_alpn_protocols(["tq-connector-1"])

    with ThreadPoolExecutor() as pool:
        user = pool.submit(cloud.edge.open, launcher_id, "127.0.0.1:2222")
        assert read_strings(slave)[::2] == [name, "1"]
        write_strings(slave, ["1"])
        with context.wrap_socket(socket.socket(fileno=slave.detach()), server_side=True) as inner:
            assert inner.selected_alpn_protocol() == "tq-connector-1"
            assert inner.getpeercert()["subjectAltName"][0][1].endswith(f".{cloud.tenant.domain}")
            assert json.loads(inner.recv(4096))["address"] == "127.0.0.1:2222"
            inner.sendall(b'{"error":""}\nSSH-2.0')
            with user.result() as stream:
                assert stream.recv(100) == b"SSH-2.0"


def test_master_takes_updates_and_its_slaves_end_with_it(cloud, dial, name, launcher_id):
    master = dial("tq-3.3m", [], [name], ["K"], ["C"], ["new"], ["R"], [name])
    [master_id] = read_strings(master)
    slave = dial("tq-3.2s", [master_id])
    record = cloud.edge.masters[master_id]
    wait_for(lambda: record.updates == ["K", "C", "R"] and cloud.edge.parked(launcher_id) == 1)
    assert record.tokens == ["new"]
    master.close()
    assert slave.recv(1) == b""


def test_solo_connection_may_decline_a_bridge(cloud, dial, name, launcher_id):
    solo = dial("tq-3", [name])
    with ThreadPoolExecutor() as pool:
        user = pool.submit(cloud.edge.bridge, launcher_id, "other")
        assert read_strings(solo)[0] == "other"
        write_strings(solo, ["0"])
        assert isinstance(user.exception(), Refused)


def test_edge_refuses_strangers(cloud, dial, name):
    assert read_strings(dial("tq-3.2s", ["no-such-master"])) == ["unknown master id", "", "0"]
    assert read_strings(dial("tq-3", ["someone.else"]))[2] == "0"
    assert dial("tq-3.2m", ["someone.else"]).recv(1) == b""
    with pytest.raises(ssl.SSLError, match="CERTIFICATE_REQUIRED"):
        cloud.connect(EDGE, None, ["tq-3"]).recv(1)
    cloud.edge.reject_certificates = True
    with pytest.raises(ssl.SSLError, match="UNKNOWN_CA"):
        dial("tq-3", [name]).recv(1)
