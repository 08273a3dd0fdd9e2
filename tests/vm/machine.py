"""A virtual machine under QEMU, without acceleration, whose network reaches only the stand-in."""

import base64
import json
import os
import shlex
import signal
import socket

from harness import REPOSITORY, wait_for

IMAGES = REPOSITORY / "build/vm"
PATIENCE = 600  # Seconds. An emulated processor is slow, on a busy host very slow.
CPUS = os.environ.get("TOVAK_VM_CPUS", "1")  # Each machine's; a test run holds three machines.

# Addresses inside QEMU's own network, which it relays to the stand-in on the host's loopback.
PROXY = "10.0.2.100:3128"
CLOUD = "10.0.2.100:443"

_UEFI = "/usr/share/OVMF/OVMF_CODE.fd"


class Machine:
    """One disk and its firmware. Commands run as root, through the guest's second serial port."""

    def __init__(self, processes, cloud, firmware):
        self._processes = processes
        self._folder = processes.directory
        self._disk = self._folder / "disk.raw"
        self._serial = self._folder / "serial.log"
        self._cloud = cloud
        self._firmware = firmware
        self._qemu = self._shell = None
        with self._disk.open("wb") as disk:
            disk.truncate(32 << 30)
        self._serial.touch()

    @property
    def serial(self):
        """All that firmware, boot loader and kernel have said since the last power-on."""
        return self._serial.read_text(errors="replace")

    def install(self):
        """Runs the live system until it has installed and switched off."""
        qemu = self._start(
            *("-kernel", IMAGES / "vmlinuz", "-initrd", IMAGES / "live.cpio"),
            *("-append", "console=ttyS0 quiet panic=-1", "-no-reboot"),
            *("-drive", f"file={IMAGES / 'medium.iso'},format=raw,if=virtio,readonly=on"),
        )
        # A failed installation parks for ever.
        wait_for(lambda: not qemu.running or "parked" in self.serial, "the installer", PATIENCE)
        assert "install finished" in self.serial

    def power_on(self, wait=True):
        self._serial.write_text("")
        self._boot()
        if wait:
            self.await_boot()

    # A reset of the emulated machine leaves the boot loader copying at a few kilobytes a second, so
    # QEMU ends at each one and is started again, as after a power cycle.
    def _boot(self):
        port = self._folder / "shell.sock"
        port.unlink(missing_ok=True)
        self._start("-serial", f"unix:{port},server=on,wait=off", "-no-reboot")
        connection = socket.socket(socket.AF_UNIX)
        connection.settimeout(PATIENCE)
        self._qemu.wait_for(lambda: connection.connect_ex(str(port)) == 0, "the serial port")
        self._shell = connection.makefile("rwb")

    def cut_power(self):
        self._qemu.stop(signal.SIGKILL)
        self._shell.close()
        self._shell = None

    def reboot(self):
        self.post("/api/system/api/v1/reboot")
        self.await_boot()

    def await_boot(self):
        """Waits for the next boot that gets as far as a running `korvend`."""
        while self._read_line() != "ready":
            pass
        self.wait_for(lambda: self.succeeds("curl -fs 127.0.0.1:8080/health"), "korvend")

    def boots(self):
        """How often the boot loader has started a kernel since the last power-on."""
        return self.serial.count("Linux version")

    def reach_cloud(self):
        """Points the appliance at the stand-in, as an operator's settings would."""
        self.write("/etc/tovak/cloud.pem", self._cloud.authority.path.read_text())
        settings = {
            "HTTPS_PROXY": f"http://{PROXY}",
            "SSL_CERT_FILE": "/etc/tovak/cloud.pem",
            "LAUNCHER_CLOCK_ADDR": CLOUD,
            "LAUNCHER_CLOCK_SNI": self._cloud.env["LAUNCHER_CLOCK_SNI"],
        }
        lines = "".join(f"export {name}={value}\n" for name, value in settings.items())
        self.write("/etc/conf.d/corrin", lines, append=True)
        self.restart()

    def restart(self):
        """Restarts the appliance's service, and with it `korvend` and `vozida`."""
        self.run("rc-service corrin restart")
        self.wait_for(lambda: self.succeeds("curl -fs 127.0.0.1:8080/health"), "korvend")

    def run(self, command):
        """The trimmed output of a shell command that must succeed."""
        status, output = self._execute(command)
        assert status == 0, f"{command} ended with {status}: {output}"
        return output.strip()

    def succeeds(self, command):
        return self._execute(command)[0] == 0

    def write(self, path, text, append=False):
        self.run(f"printf %s {shlex.quote(text)} {'>>' if append else '>'} {path}")

    def wait_for(self, condition, what):
        return self._qemu.wait_for(condition, what, PATIENCE)

    # The default firewall keeps port 8080 from the network, so requests are made inside.
    def get(self, path):
        return json.loads(self.request("GET", path))

    def post(self, path, body=None):
        return json.loads(self.request("POST", path, body))

    def put(self, path, body):
        return json.loads(self.request("PUT", path, body))

    def request(self, method, path, body=None):
        return self.run(self._curl(method, path, body))

    def attempt(self, path):
        """What a GET answers, or None while `korvend` is away, as during an upgrade."""
        status, output = self._execute(self._curl("GET", path))
        return json.loads(output) if status == 0 else None

    def _curl(self, method, path, body=None):
        argv = ["curl", "-sS", "--fail-with-body", "-X", method, f"127.0.0.1:8080{path}"]
        return shlex.join(argv + ([] if body is None else ["--json", json.dumps(body)]))

    def events(self, path):
        """The records of an event stream, read until the server ends it."""
        text = self.run(shlex.join(["curl", "-sSN", "--fail-with-body", f"127.0.0.1:8080{path}"]))
        lines = text.splitlines()
        return [json.loads(line[len("data: ") :]) for line in lines if line.startswith("data: ")]

    def save_logs(self):
        """Puts the programs' logs where the report of a failure finds them."""
        if self._shell and self._qemu.running:
            _, logs = self._execute("tail -n 80 /opt/tovak/logs/launcher/*.log /opt/tovak/logs/vozida/*")
            (self._folder / "guest.log").write_text(logs)

    def _start(self, *options):
        relays = {PROXY: self._cloud.proxy_url.removeprefix("http://"), CLOUD: self._cloud.address}
        forwards = [f"guestfwd=tcp:{at}-cmd:socat - TCP:{to}" for at, to in relays.items()]
        uefi = ("-drive", f"file={_UEFI},format=raw,if=pflash,readonly=on")
        serial = ("-chardev", f"file,id=console,path={self._serial},append=on", "-serial", "chardev:console")
        self._qemu = self._processes.start(
            *("qemu-system-x86_64", "-machine", "q35", "-cpu", "Nehalem", "-smp", CPUS, "-m", "2048"),
            *("-display", "none", "-monitor", "none", *serial),
            *("-drive", f"file={self._disk},format=raw,if=virtio,discard=unmap,detect-zeroes=unmap"),
            *("-nic", ",".join(["user", "model=virtio-net-pci", "restrict=on", *forwards])),
            *(uefi if self._firmware == "uefi" else ()),
            *options,
        )
        return self._qemu

    def _execute(self, command):
        self._shell.write(base64.b64encode(command.encode()) + b"\n")
        self._shell.flush()
        reply = self._read_line()
        status, _, output = reply.partition(" ")
        assert status.isdigit(), f"the guest answered {reply!r} to {command}"
        return int(status), base64.b64decode(output).decode(errors="replace")

    def _read_line(self):
        while not (line := self._shell.readline()):
            self._qemu.wait(PATIENCE)
            assert "reboot: Power down" not in self.serial, "the machine has switched itself off"
            self._shell.close()
            self._boot()
        return line.decode(errors="replace").strip()
