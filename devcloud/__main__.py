"""Starts the stand-in cloud on loopback.

With a command, runs it in the cloud's environment and ends with it. Without one, prints that
environment and serves until SIGINT or SIGTERM.
"""

import argparse
import contextlib
import json
import os
import shlex
import signal
import subprocess
import sys
import tempfile

from .cloud import DEFAULT_TENANT, Cloud
from .control import Control
from .pki import write_private

_STOP = (signal.SIGINT, signal.SIGTERM)


def parse_arguments():
    parser = argparse.ArgumentParser(prog="python3 -m devcloud", description=__doc__)
    add = parser.add_argument
    add("--dir", help="keeps keys and registrations between runs (default: a temporary folder)")
    add("--port", type=int, default=0, help="the TLS port of all services (default: a free one)")
    add("--control-port", type=int, default=0, help="the port of the test controls (likewise)")
    add("--tenant", default=DEFAULT_TENANT, help="the tenant domain (default: %(default)s)")
    add("--tenant-offline", action="store_true", help="start as if the tenant did not exist yet")
    add("--json", action="store_true", help="print the environment as one line of JSON")
    add("command", nargs="*", help="a program and its arguments, after --")
    return parser.parse_args()


def describe(cloud, control):
    """What `korvend` needs, and under DEVCLOUD_ what the person at its wizard needs."""
    credential = cloud.authority.issue(f"*.{cloud.tenant.domain}", cloud.tenant.domain)
    cert, key = cloud.directory / "tenant-cert.pem", cloud.directory / "tenant-key.pem"
    cert.write_text(credential.cert)
    write_private(key, credential.key)
    hints = {
        "CONTROL": control.url,
        "ADDRESS": cloud.address,
        "TENANT": cloud.tenant.domain,
        "CERT": str(cert),
        "KEY": str(key),
    } | {f"TOKEN_{name.upper()}": token for name, token in cloud.tokens.items()}
    return cloud.env | {f"DEVCLOUD_{name}": value for name, value in hints.items()}


def announce(env, as_json):
    exports = "\n".join(f"export {name}={shlex.quote(value)}" for name, value in env.items())
    print(json.dumps(env) if as_json else exports, flush=True)


def run(command, env):
    # The lower-case spelling would win over ours, and an exception list could bypass the proxy.
    rivals = ("https_proxy", "no_proxy", "NO_PROXY")
    inherited = {name: value for name, value in os.environ.items() if name not in rivals}
    with subprocess.Popen(command, env=inherited | env) as child:
        for number in _STOP:
            signal.signal(number, lambda received, _: child.send_signal(received))
        code = child.wait()
    return code if code >= 0 else 128 - code


def main():
    arguments = parse_arguments()
    if not arguments.command:
        signal.pthread_sigmask(signal.SIG_BLOCK, _STOP)  # Before any thread, which inherits it.
    with contextlib.ExitStack() as stack:
        directory = arguments.dir or stack.enter_context(tempfile.TemporaryDirectory())
        cloud = stack.enter_context(Cloud(directory, arguments.port, arguments.tenant))
        cloud.tenant.online = not arguments.tenant_offline
        control = stack.enter_context(contextlib.closing(Control(cloud, arguments.control_port)))
        env = describe(cloud, control)
        announce(env, arguments.json)
        if arguments.command:
            return run(arguments.command, env)
        signal.sigwait(_STOP)
        return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except OSError as error:
        sys.exit(f"devcloud: {error}")
