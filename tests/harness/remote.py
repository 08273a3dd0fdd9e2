"""A sandbox with the cloud and `korvend`, for the browser tests: python3 -m harness.remote

Prints one line of JSON with its addresses. Then each line of input, ["name", {arguments}], calls
that method of `Machine` and is answered by a line. The end of input tears everything down, and the
exit code tells whether a program hung, left a process behind or upset a sanitizer.
"""

import contextlib
import json
import signal
import socket
import sys
import tempfile
from pathlib import Path

from devcloud import Cloud
from devcloud.control import Control
from devcloud.net import LOOPBACK, Listener, splice

from . import Korvend, Sandbox, Vozida, program_path


class Machine:
    def __init__(self, sandbox, cloud):
        self._sandbox = sandbox
        self._cloud = cloud
        self._vozida = None
        env = cloud.env | {"LAUNCHER_TENANT_DOMAIN": cloud.tenant.domain}
        self.korvend = Korvend(sandbox, env)

    def configure(self, env, appliance=False):
        self.korvend.env |= env
        if appliance:
            self._vozida = Vozida(self._sandbox).start()
            self.korvend.on_appliance(self._vozida)

    def start(self):
        self.korvend.start()

    def start_log_demo(self):
        flags = ("--log-demo-mode", "--log-demo-hours=1", "--http=127.0.0.1:8080")
        demo = self._sandbox.start(program_path("korvend"), *flags, env=self.korvend.env)
        demo.wait_for(lambda: self.korvend.get("/api/status").status == 200, "its first answer")

    def finish_os_setup(self):
        self._vozida.post("/api/v1/os-setup/complete").json()

    def install(self):
        self.korvend.prepare(self._cloud).launch()

    def stop(self):
        return self.korvend.stop()

    def kill(self):
        """Ends korvend at once, as a crash does."""
        return self.korvend.stop(signal.SIGKILL)

    def wait(self):
        return self.korvend.process.wait()

    def log(self):
        return self.korvend.process.output[-20_000:] if self.korvend.process else ""

    def log_lines(self, text):
        """Every line of korvend's output so far that holds `text`, however long the output."""
        output = self.korvend.process.output if self.korvend.process else ""
        return [line for line in output.splitlines() if text in line]


def relay(sandbox, browser):
    with sandbox.network():
        korvend = socket.create_connection((LOOPBACK, 8080))
    with korvend:
        splice(browser, korvend)


def main():
    with contextlib.ExitStack() as stack:
        folder = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="tovak-", dir="/tmp")))
        folder.chmod(0o755)
        sandbox = Sandbox(folder)
        with sandbox.network():
            cloud = stack.enter_context(Cloud(folder / "cloud", port=443))
        sandbox.add_hosts(cloud.host_names)
        stack.callback(sandbox.close)

        # These two listen outside the sandbox, where the browser is.
        control = stack.enter_context(contextlib.closing(Control(cloud)))
        door = stack.enter_context(contextlib.closing(Listener(lambda c: relay(sandbox, c))))

        machine = Machine(sandbox, cloud)
        facts = {"port": door.port, "control": control.url, "home": str(machine.korvend.home)}
        print(json.dumps(facts | {"tenant": cloud.tenant.domain}), flush=True)
        for line in sys.stdin:
            name, arguments = json.loads(line)
            with sandbox.network():
                print(json.dumps(getattr(machine, name)(**arguments)), flush=True)


if __name__ == "__main__":
    main()
