"""Remote users who hold bridged connections without using them do not take remote access from
everyone else."""

import contextlib
import re
import time

import pytest

from devcloud.net import readable
from devcloud.settings import SETTINGS
from harness import SLOWDOWN, Client, wait_for
from test_bounds import (  # noqa: F401 (a fixture)
    answers_in_time,
    descriptors_for_the_test,
    start_limited,
    usage,
)
from test_bounds_door import connectivity_tests, deaf_proxy
from test_tunnel import LAUNCHER, fetch_status, registered  # noqa: F401 (a fixture)

# Floods judge how soon others are answered: they run one at a time, not beside each other.
pytestmark = pytest.mark.xdist_group("floods")

BRIDGES = 600
# What the connector needs for its own dials to the edge, and then some.
DESCRIPTORS_LEFT = 128


@pytest.fixture
def limited(registered, cloud):
    """The registered korvend again, at the usual limit of 1,024 descriptors."""
    registered.stop()
    korvend = start_limited(registered, 1024, 1024)
    korvend.process.wait_for_output("[Tunnel Server] Started serving")
    wait_for(lambda: cloud.edge.parked(LAUNCHER) == 4)
    return korvend


@contextlib.contextmanager
def unified_stream(cloud):
    """/api/stream through the tunnel, once its first event has come, and its connection."""
    opened = []
    remote = Client(lambda: opened.append(cloud.edge.open(LAUNCHER)) or opened[-1], "launcher")
    with remote.events("/api/stream") as stream:
        assert stream.read().data == "connected"
        yield opened[0]


def still_open(connection):
    """Whether the peer has not hung up; what it sent meanwhile is read and dropped."""
    while readable([connection], timeout=0):
        try:
            if not connection.recv(65536):
                return False
        except (ConnectionError, TimeoutError):
            return False
    return True


def closed_within(connections, seconds):
    """How many of the connections the appliance closed within `seconds` from now."""
    deadline = time.monotonic() + seconds
    waiting = list(connections)
    while waiting and (left := deadline - time.monotonic()) > 0:
        for connection in readable(waiting, timeout=min(left, 1.0)):
            with contextlib.suppress(OSError):
                if connection.recv(65536):
                    continue
            waiting.remove(connection)
    return len(connections) - len(waiting)


def assert_remote_access_works(korvend, cloud, stream):
    """Beside the holds: descriptors left for the connector, a prompt status through the tunnel, and
    the read stream still open. Returns korvend's threads and descriptors."""
    during = usage(korvend.process)
    assert during[1] <= 1024 - DESCRIPTORS_LEFT
    start = time.monotonic()
    assert fetch_status(cloud)
    assert time.monotonic() - start < 5 * SLOWDOWN
    assert still_open(stream)
    return during


def assert_released(korvend, before, during):
    wait_for(lambda: usage(korvend.process)[1] <= before[1] + 2, "their release")
    print(f"korvend threads, descriptors: {before} before, {during} during")
    assert "too many open files" not in korvend.process.output.lower()


def test_bridges_that_never_start_tls_leave_remote_access_working(limited, cloud):
    before = usage(limited.process)
    with unified_stream(cloud) as stream, contextlib.ExitStack() as held:
        # Each bridge needs the connector to dial the edge again for the next one.
        bridges = [held.enter_context(cloud.edge.bridge(LAUNCHER, timeout=20))
                   for _ in range(BRIDGES)]  # fmt: skip
        during = assert_remote_access_works(limited, cloud, stream)
        # The handshake's deadline frees what the bound has not.
        assert closed_within(bridges, 40) == BRIDGES
        assert fetch_status(cloud)
        assert still_open(stream)
    assert_released(limited, before, during)


def silent_after_the_handshake(korvend, cloud):
    """Users who shake hands and then never send their proxy request."""
    portal = cloud.authority.issue(f"{SETTINGS['portal_label']}.{cloud.tenant.domain}")
    context = cloud.authority.client_context(portal)
    context.set_alpn_protocols(["tq-connector-1"])
    name = cloud.edge.dial_name(LAUNCHER)
    return lambda: context.wrap_socket(cloud.edge.bridge(LAUNCHER, timeout=20), server_hostname=name)


def never_reading(korvend, cloud):
    """Users who ask the API for the console's script, many times over, and read none of it."""
    script = re.search(rb'src="\.?(/[^"]+\.js)"', korvend.get("/").body)[1]
    requests = b"GET %s HTTP/1.1\r\nHost: launcher\r\n\r\n" % script * 40

    def user():
        stream = cloud.edge.open(LAUNCHER, timeout=20)
        stream.sendall(requests)
        return stream

    return user


@pytest.mark.parametrize("kind", [silent_after_the_handshake, never_reading])
def test_users_who_hold_their_connection_leave_remote_access_working(limited, cloud, kind):
    user = kind(limited, cloud)
    before = usage(limited.process)
    with unified_stream(cloud) as stream, contextlib.ExitStack() as held:
        for _ in range(BRIDGES):
            held.enter_context(user())
        during = assert_remote_access_works(limited, cloud, stream)
    assert_released(limited, before, during)


def test_a_user_whose_connections_all_work_leaves_other_users_a_place(limited, cloud):
    """One remote user asks for more connections than the tunnel serves, each with pipelined work
    that lasts; other remote users, and the machine itself, are still answered."""
    before = usage(limited.process)
    with deaf_proxy() as proxy, contextlib.ExitStack() as held:
        work = connectivity_tests(proxy.getsockname()[1])
        opened = 0
        for index in range(BRIDGES // 2):
            with contextlib.suppress(OSError):  # Turned away once the user holds its share.
                user = cloud.edge.open(LAUNCHER, user=f"203.0.113.9:{1000 + index}", timeout=20)
                held.enter_context(user).sendall(work)
                opened += 1
        during = usage(limited.process)
        for _ in range(5):
            start = time.monotonic()
            assert fetch_status(cloud)
            assert time.monotonic() - start < SLOWDOWN
            assert answers_in_time(limited, "/health")
    assert_released(limited, before, during)
    print(f"opened {opened}")
