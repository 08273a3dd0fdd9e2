"""The appliance as the network and the tunnel reach it, for tests of who may ask what."""

import socket

# An address of the machine that is not loopback. It lies on the sandbox's own loopback interface,
# so no packet leaves the sandbox.
OUTSIDE = "192.0.2.10"
# The launcher that the appliance registers as, which the edge names to reach it.
LAUNCHER = "launcher-0000beef"


def from_outside():
    """A connection to the API from OUTSIDE, as a client on the network makes it."""
    connection = socket.socket()
    connection.bind((OUTSIDE, 0))
    connection.connect((OUTSIDE, 8080))
    return connection


def reachable(stopped_korvend, vozida, sandbox, cloud):
    """Starts an appliance that listens on every address of its machine, with a tunnel to the edge."""
    sandbox.run("ip", "address", "add", f"{OUTSIDE}/32", "dev", "lo", check=True)
    flags = stopped_korvend.flags
    flags[flags.index("--http") + 1] = ":8080"
    korvend = stopped_korvend.on_appliance(vozida).start()
    korvend.stop()
    korvend.register(cloud, LAUNCHER)
    korvend.start().process.wait_for_output("[Tunnel] Tunnel started successfully")
    return korvend
