"""Remote access: a user comes through the stand-in edge to korvend's API and to a shell."""

import contextlib
import http.client
import json
import ssl
import time

import pytest

from devcloud.edge import Refused
from devcloud.net import Listener, peek_server_name, readable
from devcloud.pki import Authority
from devcloud.settings import BASE_DOMAIN
from harness import wait_for

LAUNCHER = "launcher-0000beef"


@pytest.fixture
def registered(korvend, cloud):
    """A running korvend that found a registration and a way to the edge in its store."""
    korvend.stop()
    korvend.register(cloud, LAUNCHER, cloud.tenant.ssh_public_key)
    korvend.start().process.wait_for_output("[sshd] Listening on")
    return korvend


@pytest.fixture
def ssh_options(registered, cloud):
    """Options that lead OpenSSH's clients through the tunnel."""

    def forward(client):
        with cloud.edge.open(LAUNCHER, "127.0.0.1:2222") as stream:
            while data := (source := readable([stream, client])[0]).recv(1 << 16):
                (client if source is stream else stream).sendall(data)

    with contextlib.closing(Listener(forward)) as portal:
        settings = [f"Port={portal.port}", "BatchMode=yes", "ExitOnForwardFailure=yes",
                    "StrictHostKeyChecking=no", "UserKnownHostsFile=/dev/null"]  # fmt: skip
        yield ["-F/dev/null", *(f"-o{setting}" for setting in settings)]


def fetch_status(cloud):
    with contextlib.closing(http.client.HTTPConnection("launcher")) as client:
        client.sock = cloud.edge.open(LAUNCHER)
        client.request("GET", "/api/status")
        response = client.getresponse()
        assert response.status == 200
        return json.load(response)


def test_only_the_tenant_gets_in_and_only_to_what_is_offered(registered, cloud, workdir):
    assert fetch_status(cloud)
    with pytest.raises(Refused, match="not in launcher allowlist"):
        cloud.edge.open(LAUNCHER, "127.0.0.1:443")

    forged = Authority(workdir).issue(f"portal.{cloud.tenant.domain}")
    neighbour = cloud.authority.issue(f"portal.other.{BASE_DOMAIN}")
    for stranger in (forged, neighbour):
        context = cloud.authority.client_context(stranger)
        context.set_alpn_protocols(["tq-connector-1"])
        bare, name = cloud.edge.bridge(LAUNCHER), cloud.edge.dial_name(LAUNCHER)
        with (pytest.raises(ssl.SSLError, match="BAD_CERTIFICATE"),
              context.wrap_socket(bare, server_hostname=name) as stream):  # fmt: skip
            stream.recv(1)


def test_a_shell_follows_resizes_and_returns_its_status(ssh_options, cloud, terminal):
    identity = cloud.tenant.ssh_identity
    shell = terminal("ssh", *ssh_options, "-i", identity, "anyone@127.0.0.1", size=(100, 30))
    shell.type("stty size\n")
    shell.wait_for("30 100")
    shell.type('until [ "$(stty size)" = "20 90" ]; do sleep 0.1; done; exit 7\n')
    shell.resize(90, 20)
    assert shell.wait() == 7


def test_ssh_offers_nothing_else(ssh_options, cloud, sandbox, workdir):
    ours, other = cloud.tenant.ssh_identity, workdir / "other"
    sandbox.run("ssh-keygen", "-qted25519", "-N", "", "-f", other, check=True)
    for program, key, flags, command, refusal in [
        ("ssh", other, [], [], "Permission denied (publickey)"),
        ("ssh", ours, [], ["id"], "interactive PTY required"),
        ("ssh", ours, ["-tt"], ["id"], "remote command execution is disabled"),
        ("sftp", ours, [], [], "subsystem request failed"),
        ("ssh", ours, ["-W127.0.0.1:8080"], [], "stdio forwarding failed"),
        ("ssh", ours, ["-N", "-R9999:127.0.0.1:1"], [], "remote port forwarding failed"),
    ]:
        ran = sandbox.run(program, *ssh_options, "-i", key, *flags, "anyone@127.0.0.1", *command)
        assert ran.returncode != 0 and refusal in ran.stderr


def test_the_tunnel_survives_garbage_and_comes_back_after_an_edge_restart(registered, cloud):
    with cloud.edge.bridge(LAUNCHER) as bare:
        bare.sendall(b"\xff" * 4096)
    cloud.edge.garble(LAUNCHER, b"\xff" * 8)  # Announces a message of 2**62 - 1 bytes.
    for protocols in (cloud.edge.protocols, ["tq-3"]):
        fetch_status(cloud)
        cloud.edge.protocols = protocols
        cloud.edge.drop_connections()
    fetch_status(cloud)

    dials = []

    def hang_up(connection):
        if peek_server_name(connection).split(".")[0] in ("tcp", "affinity"):
            dials.append(time.monotonic())

    with cloud.restarting(hang_up):
        time.sleep(8)
    # Backing off, the tunnel tries a few times a second at first and then every two seconds.
    assert 3 <= len(dials) <= 20
    fetch_status(cloud)
    with cloud.restarting():
        time.sleep(1)
    fetch_status(cloud)
    assert registered.stop() == 0


def test_bridged_connections_leave_nothing_behind(registered, cloud, sandbox):
    def usage():
        wait_for(lambda: cloud.edge.parked(LAUNCHER) == 4)
        count = "ls /proc/$(pgrep -x korvend)/{} | wc -l"
        return [int(sandbox.run("sh", "-c", count.format(f), check=True).stdout)
                for f in ("task", "fd")]  # fmt: skip

    fetch_status(cloud)
    before = usage()
    assert min(before) > 4
    for _ in range(1000):
        cloud.edge.open(LAUNCHER).close()
    wait_for(lambda: all(now <= then for now, then in zip(usage(), before)), "their release")
