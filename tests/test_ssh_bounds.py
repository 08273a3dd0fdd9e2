"""The tenant gets a shell through the tunnel while others hold every place before the login."""

import contextlib
import selectors
import socket
import threading

import pytest

from harness import wait_for
from test_bounds import descriptors_for_the_test, usage  # noqa: F401 (a fixture)
from test_tunnel import registered, ssh_options  # noqa: F401 (fixtures)

# Floods judge how soon others are answered: they run one at a time, not beside each other.
pytestmark = pytest.mark.xdist_group("floods")

WAITING = 32  # Clients that the SSH server lets wait to log in.


@contextlib.contextmanager
def squatters(count):
    """Connections that never send a byte, each opened anew as soon as the server drops it."""
    stop, renewed = threading.Event(), [0]

    def hold():
        def connect():
            connection = socket.create_connection(("127.0.0.1", 2222))
            selector.register(connection, selectors.EVENT_READ)

        with selectors.DefaultSelector() as selector:
            for _ in range(count):
                connect()
            while not stop.is_set():
                for key, _ in selector.select(timeout=0.1):
                    with contextlib.suppress(ConnectionResetError):
                        if key.fileobj.recv(4096):
                            continue  # The server's greeting.
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    connect()
                    renewed[0] += 1
            for key in list(selector.get_map().values()):
                key.fileobj.close()

    holder = threading.Thread(target=hold)
    holder.start()
    try:
        yield renewed
    finally:
        stop.set()
        holder.join()


def test_the_tenant_logs_in_past_clients_that_keep_every_place(registered, ssh_options, cloud,
                                                                sandbox):  # fmt: skip
    login = ("ssh", *ssh_options, "-i", cloud.tenant.ssh_identity, "-tt", "anyone@127.0.0.1")

    def tries_to_log_in(most=10):
        for attempt in range(1, most + 1):
            if "42=" in sandbox.run(*login, input="echo $((6*7))=; exit\n").stdout:
                return attempt
        return None

    assert tries_to_log_in() == 1
    before = usage(registered.process)  # With what the tunnel and the server keep for later.
    for count in (WAITING, 10 * WAITING):
        with squatters(count) as renewed:
            tries = [tries_to_log_in() for _ in range(5)]
            during = usage(registered.process)
            print(f"{count} squatters, renewed {renewed[0]} times: logged in at tries {tries}; "
                  f"korvend's threads, descriptors {before} before, {during} during")  # fmt: skip
            assert None not in tries and max(tries) <= 5, tries
            assert renewed[0] > 0, "the squatters were not put to the test"
            assert during[0] < before[0] + WAITING + 16
            assert during[1] < before[1] + 2 * WAITING + 32
        released = (before[0] + 2, before[1] + 2)
        wait_for(lambda: usage(registered.process) <= released, "the release")
