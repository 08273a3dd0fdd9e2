"""One client holding thousands of connections does not take a server from everyone else."""

import contextlib
import os
import resource
import socket
import ssl
import time

import pytest

from harness import SLOWDOWN, Korvend, Vozida, program_path, wait_for
from test_tunnel import LAUNCHER, fetch_status, registered  # noqa: F401 (a fixture)

# Floods judge how soon others are answered: they run one at a time, not beside each other.
pytestmark = pytest.mark.xdist_group("floods")

IDLE_CONNECTIONS = 2000


@pytest.fixture(autouse=True)
def descriptors_for_the_test():
    """Room for the test's own end of every connection."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def start_limited(service, soft, hard):
    """Starts the program as `start` does, with a limit of open descriptors, and returns once it has
    started the threads that it keeps, so that its `usage` then is the one to come back to."""
    argv = (program_path(service._name), *service.flags)
    wrapped = ("/usr/bin/prlimit", f"--nofile={soft}:{hard}", "--", *argv)
    service.process = service.sandbox.start(*wrapped, env=service.env)
    service.process.wait_for(lambda: service.get(service._probe).status == 200, "its first answer")
    if isinstance(service, Korvend):
        # korvend answers before its main loop starts the workers that it keeps for good, and on a
        # busy machine they may not all be there yet. The metrics scheduler's line is the last that
        # the loop writes while it starts them, and the few after it follow at once.
        service.process.wait_for_output("[Metrics Scheduler] Started")
    return service


def usage(process):
    """The program's threads and open descriptors."""
    return len(os.listdir(f"/proc/{process.pid}/task")), len(os.listdir(f"/proc/{process.pid}/fd"))


def soft_limit(process):
    with open(f"/proc/{process.pid}/limits") as limits:
        line = next(line for line in limits if line.startswith("Max open files"))
        return int(line.split()[3])


@contextlib.contextmanager
def idle_connections(connect, count=IDLE_CONNECTIONS):
    """Connections that never send a byte, closed on the way out; None for one that `connect` says
    was turned away."""
    opened = []
    try:
        for _ in range(count):
            opened.append(connect())
        yield opened
    finally:
        for connection in opened:
            if connection is not None:
                connection.close()


def tcp(port):
    return lambda: socket.create_connection(("127.0.0.1", port))


def unix(path):
    def connect():
        connection = socket.socket(socket.AF_UNIX)
        connection.connect(os.fspath(path))
        return connection

    return connect


def answers_in_time(client, path, within=1.0):
    within *= SLOWDOWN
    start = time.monotonic()
    status = client.get(path, timeout=within).status
    took = time.monotonic() - start
    if status != 200 or took >= within:
        # For the report of the test that fails on it.
        print(f"{path}: {status} after {took:.3f} s, at {time.strftime('%H:%M:%S')}")
    return status == 200 and took < within


def hung_up(connection, within):
    """Whether the server closes the connection within `within` seconds."""
    connection.settimeout(within * SLOWDOWN)
    try:
        while connection.recv(4096):
            pass
        return True
    except ConnectionResetError:
        return True
    except TimeoutError:
        return False


@pytest.mark.parametrize("hard", [1024, 20000], ids=["at 1024", "raised"])
def test_idle_connections_leave_korvend_answering(stopped_korvend, hard):
    korvend = start_limited(stopped_korvend, 1024, hard)
    assert soft_limit(korvend.process) == hard
    before = usage(korvend.process)
    with idle_connections(tcp(8080)):
        for path in ("/health", "/api/status", "/health"):
            assert answers_in_time(korvend, path), path
        during = usage(korvend.process)
    wait_for(lambda: usage(korvend.process) <= (before[0] + 2, before[1] + 2), "their release")
    print(f"korvend threads, descriptors: {before} before, {during} during, "
          f"{usage(korvend.process)} after")  # fmt: skip
    assert "too many open files" not in korvend.process.output.lower()


def test_idle_connections_leave_vozida_answering(sandbox):
    vozida = start_limited(Vozida(sandbox), 1024, 1024)
    before = usage(vozida.process)
    with idle_connections(unix(vozida.socket)):
        assert answers_in_time(vozida, "/api/v1/status")
    wait_for(lambda: usage(vozida.process) <= (before[0] + 2, before[1] + 2), "their release")


def test_ssh_clients_that_do_not_log_in_hold_little(korvend):
    korvend.process.wait_for_output("[sshd] Listening on")
    before = usage(korvend.process)
    with idle_connections(tcp(2222), count=500) as silent:
        threads, descriptors = usage(korvend.process)
        assert threads < before[0] + 50 and descriptors < before[1] + 100
        refused = sum(hung_up(connection, within=0.1) for connection in silent[100:])
        assert refused >= 350
        assert answers_in_time(korvend, "/health")
    wait_for(lambda: usage(korvend.process) <= (before[0] + 2, before[1] + 2), "their release")


def test_idle_connections_leave_the_ipc_socket_answering(stopped_korvend, cloud):
    korvend = start_limited(stopped_korvend, 1024, 1024)
    korvend.prepare(cloud).launch()
    wait_for(lambda: korvend.ipc_socket.is_socket(), "the IPC socket")
    before = usage(korvend.process)
    with idle_connections(unix(korvend.ipc_socket)):
        assert answers_in_time(korvend.ipc, "/health")
        assert answers_in_time(korvend.ipc, "/api/v1/subcomponents")
        assert answers_in_time(korvend, "/api/status")
    wait_for(lambda: usage(korvend.process)[1] <= before[1] + 2, "their release")


# What the tunnel holds at 1,024 descriptors: half as many again as the API's places.
TUNNEL_PLACES = 192
IDLE_USER = "198.51.100.7:40000"


def idle_through_the_tunnel(cloud):
    """An idle connection of one remote user through the tunnel, or None if the tunnel turned it
    away. Once answered, a bridged connection is at work for the tunnel, which holds only so many of
    one user's and turns the next away until the API behind it closes some of them as idle: that it
    sees only once they have been silent for a second."""
    try:
        return cloud.edge.open(LAUNCHER, user=IDLE_USER)
    except (ssl.SSLError, ConnectionError):
        return None


def test_idle_connections_through_the_tunnel_leave_korvend_answering(registered, cloud):
    registered.stop()
    korvend = start_limited(registered, 1024, 1024)
    korvend.process.wait_for_output("[Tunnel Server] Started serving")
    wait_for(lambda: cloud.edge.parked(LAUNCHER) == 4)
    before = usage(korvend.process)
    with idle_connections(lambda: idle_through_the_tunnel(cloud), count=300) as opened:
        assert sum(connection is not None for connection in opened) >= TUNNEL_PLACES
        # Another remote user, and a client on the network.
        assert fetch_status(cloud)
        assert answers_in_time(korvend, "/health")
    wait_for(lambda: usage(korvend.process)[1] <= before[1] + 2, "their release")
    assert "too many open files" not in korvend.process.output.lower()
