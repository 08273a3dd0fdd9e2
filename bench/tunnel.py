#!/usr/bin/python3
"""Bulk throughput of a bridged connection, and the CPU time it costs, beside a TLS relay of socat
to the same target."""

import contextlib
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from common import BUILD, ROOT, free_port, report, serving

sys.path.insert(0, str(ROOT))
from devcloud import Cloud  # noqa: E402
from devcloud.net import Listener  # noqa: E402
from devcloud.settings import BASE_DOMAIN  # noqa: E402

LAUNCHER = "launcher-0000beef"
ROUNDS = 5
MEBIBYTES = 512
BLOCK = bytes(1 << 20)


def send(stream):
    for _ in range(MEBIBYTES):
        stream.sendall(BLOCK)


def receive(stream):
    buffer, left = bytearray(len(BLOCK)), MEBIBYTES * len(BLOCK)
    while left:
        if not (size := stream.recv_into(buffer, min(left, len(buffer)))):
            raise ConnectionError(f"the stream ended {left} bytes early")
        left -= size


def mirror(connection):
    """Takes a whole load, and then gives one back."""
    receive(connection)
    send(connection)


def rate(stream):
    with stream:
        start = time.monotonic()
        send(stream)
        receive(stream)
        return 2 * MEBIBYTES / (time.monotonic() - start)


def cpu_seconds(pid, *, children=False):
    """The CPU time of a process, or that of the children it has reaped."""
    fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    user, system = (13, 14) if children else (11, 12)  # utime and stime, or cutime and cstime.
    return (int(fields[user]) + int(fields[system])) / os.sysconf("SC_CLK_TCK")


def reaped(pid, timeout=10):
    """Waits until a process has reaped every child, so that their time counts as its own."""
    deadline = time.monotonic() + timeout
    while Path(f"/proc/{pid}/task/{pid}/children").read_text().split():
        if time.monotonic() > deadline:
            raise TimeoutError(f"process {pid} keeps a child")
        time.sleep(0.02)


def costed(pid, connect, *, children=False):
    """The rate of one round, and the CPU seconds per GiB that the relay spent on it."""
    before = cpu_seconds(pid, children=children)
    figure = rate(connect())
    if children:
        reaped(pid)
    gibibytes = 2 * MEBIBYTES / 1024
    return figure, (cpu_seconds(pid, children=children) - before) / gibibytes


def main():
    with contextlib.ExitStack() as stack:
        home = Path(stack.enter_context(tempfile.TemporaryDirectory()))
        cloud = stack.enter_context(Cloud(home))
        target = stack.enter_context(contextlib.closing(Listener(mirror)))
        name = cloud.edge.dial_name(LAUNCHER)
        credential = cloud.authority.issue(LAUNCHER, name)
        pem = home / "launcher.pem"
        pem.write_text(credential.cert + credential.key)

        argv = [BUILD / "bench" / "tunnel", LAUNCHER, cloud.tenant.domain, cloud.address,
                f"tcp.{BASE_DOMAIN}", target.address, pem]
        tunnel = subprocess.Popen(argv, env=os.environ | cloud.env, stderr=subprocess.DEVNULL)
        stack.enter_context(tunnel)
        stack.callback(tunnel.terminate)

        port = free_port()
        listen = f"OPENSSL-LISTEN:{port},bind=127.0.0.1,fork,reuseaddr,cert={pem},verify=0"
        socat = ["socat", "-b32768", listen, f"TCP:{target.address}"]
        relay = stack.enter_context(serving(socat, port, stderr=subprocess.DEVNULL))

        def relayed():
            bare = socket.create_connection(("127.0.0.1", port))
            return cloud.authority.client_context().wrap_socket(bare, server_hostname=name)

        def bridged():
            stream = cloud.edge.open(LAUNCHER)
            stream.settimeout(None)  # As on the relayed one: a time-out costs a poll for each call.
            return stream

        rounds = [(*costed(tunnel.pid, bridged), *costed(relay.pid, relayed, children=True))
                  for _ in range(ROUNDS)]
    figure, cost, reference, reference_cost = map(statistics.median, zip(*rounds))
    met = report("a bridged connection, up and then down", figure, "MiB/s", "socat", reference,
                 at_least=0.95)
    met &= report("the CPU time it costs", cost, "s/GiB", "socat", reference_cost, at_most=1.0)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
