"""corrin, with scripts in the place of the programs it runs."""

import hashlib
import io
import itertools
import json
import os
import re
import signal
import tarfile
from pathlib import Path

import pytest

from harness import program_path, wait_for

UID, GID = 4242, 4243
PROGRAMS = ("korvend", "vozida", "tolvi")

KORVEND_UP = " awaits orders"

# Acts on the test's orders: a shell text that arrives as the file "order".
KORVEND = """#!/bin/sh
echo "korvend {build} awaits orders"
until mv order "order.$$" 2> /dev/null; do sleep 0.02; done
. "./order.$$"
"""

VOZIDA = """#!/usr/bin/python3
import contextlib, http.server, os, socketserver, sys

class Status(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response_only(200 if self.path == "/api/v1/status" else 404)
        self.end_headers()

with contextlib.suppress(FileNotFoundError):
    os.unlink(sys.argv[2])
print("vozida {build} up as", os.getuid(), *sys.argv[1:], flush=True)
socketserver.UnixStreamServer(sys.argv[2], Status).serve_forever()
"""


def build(name):
    texts = {"korvend": KORVEND, "vozida": VOZIDA, "tolvi": "tolvi {build}"}
    return {program: text.format(build=name).encode() for program, text in texts.items()}


OLD, NEW = build("old"), build("new")


def sha256(content):
    return hashlib.sha256(content).hexdigest()


def manifest(programs):
    components = {name: {"version": "2", "sha256": sha256(programs[name])} for name in PROGRAMS}
    return json.dumps({"version": "2", "release": 7, "components": components}).encode()


def bundle(programs=NEW, extra=None):
    files = {f"core/bin/{name}": programs[name] for name in PROGRAMS}
    files |= {"core/manifest.json": manifest(programs)} | (extra or {})
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w:gz") as tar:
        for name, content in files.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(content)
            tar.addfile(entry, io.BytesIO(content))
    return packed.getvalue()


class Machine:
    """An appliance as the installer leaves it, in the default place inside the sandbox."""

    def __init__(self, sandbox):
        self.sandbox = sandbox
        self.home = sandbox.path("/opt/tovak")
        self.corrin = None
        sandbox.directory.chmod(0o777)
        del sandbox.env["TOVAK_HOME"]
        with sandbox.path("/etc/passwd").open("a") as passwd:
            passwd.write(f"tovak:x:{UID}:{GID}::/home/tovak:/bin/sh\n")
        with sandbox.path("/etc/group").open("a") as group:
            group.write(f"tovak:x:{GID}:\n")

    def install(self, programs=OLD):
        self.write("launcher/appliance-core.manifest.json", manifest(programs))
        self.write("launcher/staged/korvend", programs["korvend"])
        self.write("vozida/staged/vozida", programs["vozida"])
        self.write("tolvi/tolvi", programs["tolvi"], 0o755)
        return self

    def write(self, name, content, mode=0o644):
        self.sandbox.write(f"/opt/tovak/{name}", content, mode)

    def start(self, *arguments, env=None):
        self.corrin = self.sandbox.start(program_path("corrin"), *arguments, env=env)
        return self

    def boot(self, *arguments, env=None):
        """Starts corrin and waits for korvend."""
        before = self.log.count(KORVEND_UP)
        return self.start(*arguments, env=env).await_log(KORVEND_UP, before + 1)

    def order(self, script):
        self.sandbox.write(self.sandbox.directory / "order.new", script)
        (self.sandbox.directory / "order.new").rename(self.sandbox.directory / "order")

    def request(self, packed, digest=None):
        path = self.sandbox.directory / "bundle.tar.gz"
        path.write_bytes(packed)
        request = {"bundle_path": str(path), "sha256": digest or sha256(packed), "update_id": "u1"}
        self.write("launcher/staged/activation.json", json.dumps(request))

    def promote(self, first=""):
        """Has korvend do `first`, ask for the promotion, and waits for the next korvend."""
        before = self.log.count(KORVEND_UP)
        self.order(f"{first}exit 43")
        self.await_log(KORVEND_UP, before + 1)

    def await_log(self, text, count=1):
        self.corrin.wait_for(lambda: self.log.count(text) >= count, f"{text!r} in the log")
        return self

    def read(self, name):
        path = self.home / name
        return path.read_text() if path.exists() else ""

    @property
    def log(self):
        return self.read("logs/launcher/corrin.log")

    @property
    def console(self):
        return self.read("logs/vozida/console.log")

    @property
    def result(self):
        return json.loads(self.read("launcher/appliance-core-update-result.json"))

    @property
    def programs(self):
        paths = ("launcher/korvend", "vozida/vozida", "tolvi/tolvi")
        return {name: (self.home / path).read_bytes() for name, path in zip(PROGRAMS, paths)}


@pytest.fixture
def machine(sandbox):
    machine = Machine(sandbox)
    yield machine
    print(machine.log, machine.console)


NO_VOZIDA = {"CORRIN_SUPERVISE_VOZIDA": "false"}


def assert_in_order(text, *pieces):
    assert re.search(".*".join(map(re.escape, pieces)), text, re.DOTALL), text


def test_starts_vozida_then_an_unprivileged_korvend(machine, sandbox):
    machine.install().boot("--http", ":80", env={"USER": "root", "LOGNAME": "root"})
    # Read without a child, because the shell blocks signals while it starts one.
    machine.order(
        'while read -r line; do echo "$line"; done < /proc/$$/status\n'
        'echo "arguments: $*"; tr "\\0" "\\n" < /proc/$$/environ; exit 0'
    )
    assert machine.corrin.wait() == 0

    log = machine.log
    assert re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[corrin\] Staging vozida: ", log)
    assert_in_order(
        log, "Started vozida", "Vozida is ready", "Bootstrap complete", "korvend old",
        "arguments: --http :80", "code 0", "Clean shutdown, exiting", "Stopping vozida",
    )  # fmt: skip
    assert "as 0 --socket /run/vozida.sock --config /opt/tovak/vozida/config.json" in machine.console

    status = {key: value.split() for key, value in re.findall(r"^(\w+):(.*)$", log, re.MULTILINE)}
    assert (status["Uid"], status["Gid"]) == ([str(UID)] * 4, [str(GID)] * 4)
    assert (status["Groups"], status["NSpgid"]) == ([], status["NSpid"])
    assert {int(status[f"Cap{kind}"][0], 16) for kind in ("Prm", "Eff", "Amb")} == {1 << 13}
    assert int(status["SigBlk"][0], 16) == int(status["SigIgn"][0], 16) == 0
    identity = re.findall(r"^(?:HOME|USER|LOGNAME)=.*", log, re.MULTILINE)
    assert identity == ["HOME=/home/tovak", "USER=tovak", "LOGNAME=tovak"]

    socket = sandbox.path("/run/vozida.sock").stat()
    assert (socket.st_uid, socket.st_gid, socket.st_mode & 0o777) == (0, GID, 0o660)
    link = machine.home / "launcher/korvend"
    assert link.lstat().st_uid == link.stat().st_uid == link.parent.stat().st_uid == UID


@pytest.mark.parametrize(
    "user, line",
    [("", "Privilege drop disabled via CORRIN_KORVEND_USER"), ("who", 'resolve user "who"')],
)
def test_korvend_stays_root_without_a_user(machine, user, line):
    machine.install().boot(env=NO_VOZIDA | {"CORRIN_KORVEND_USER": user})
    machine.order('echo "uid=$(id -u)"; exit 0')
    assert machine.corrin.wait() == 0
    assert_in_order(machine.log, line, "Vozida supervision disabled", "uid=0\n")


def test_a_corrin_that_is_not_root_gives_nothing_away(machine, sandbox):
    machine.install()
    sandbox.run("chown", "-R", f"{UID}:{GID}", "/opt/tovak", check=True)
    drop = ("setpriv", f"--reuid={UID}", f"--regid={GID}", "--clear-groups")
    machine.corrin = sandbox.start(*drop, program_path("corrin"), env=NO_VOZIDA)
    machine.await_log(KORVEND_UP)
    machine.order('echo "uid=$(id -u) $(grep CapPrm /proc/$$/status)"; exit 0')
    assert machine.corrin.wait() == 0
    assert_in_order(
        machine.log, f"Warning: running as uid {UID}, not root; korvend will not drop privileges",
        f"uid={UID} CapPrm:\t0000000000000000\n",
    )  # fmt: skip


SELF_UPDATE = """cd /opt/tovak/launcher
sed s/old/self/ korvend > korvend-self && chmod 755 korvend-self && ln -sfn korvend-self korvend
"""


def test_backs_off_without_waiting_for_a_component_that_holds_the_pipe(machine, sandbox):
    machine.install().boot(env=NO_VOZIDA)
    component = "(until [ -e speak ]; do sleep 0.02; done; echo still here) &"
    machine.order(f"{component}\n{SELF_UPDATE}exit 42")
    machine.await_log(KORVEND_UP, 2)
    (sandbox.directory / "speak").touch()
    machine.await_log("still here")
    machine.order("exit 1")
    machine.await_log(KORVEND_UP, 3)
    machine.order("kill -KILL $$")
    machine.await_log(KORVEND_UP, 4)
    assert_in_order(
        machine.log, "code 42 ", "restarting in 2s", "korvend self awaits", "code 1 ",
        "restarting in 4s", "korvend self awaits", "code -1 ", "restarting in 8s",
        "korvend self awaits",
    )  # fmt: skip


def test_a_signal_ends_everything_whatever_korvend_answers(machine):
    machine.install().boot()
    machine.order("trap 'exit 43' INT; echo trapped; while :; do sleep 0.02; done")
    assert machine.await_log("trapped").corrin.stop(signal.SIGINT) == 0
    assert_in_order(machine.log, "code 43", "Shutting down", "Stopping vozida")
    assert "update requested" not in machine.log


def test_gives_up_only_when_there_is_no_korvend_to_name(machine):
    assert machine.start().corrin.wait() == 1
    assert_in_order(machine.log, "Failed to start vozida", "launcher binary: no korvend symlink")
    machine.start(env={"LAUNCHER_BINARY_PATH": "/missing"}).await_log("restarting in 2s")
    assert "Failed to run child: failed to start: " in machine.log


def test_respawns_vozida(machine, sandbox):
    machine.install().boot()
    pid = re.search(r"Started vozida \(pid (\d+)\)", machine.log)[1]
    sandbox.run("sh", "-c", f"kill -KILL {pid}", check=True)
    machine.await_log("Started vozida", 2)
    assert "Vozida exited unexpectedly (signal: killed), restarting in 2s" in machine.log


def test_reaps_what_a_killed_corrin_left(machine, sandbox):
    machine.install()
    machine.write("vozida/vozida", Path("/bin/sleep").read_bytes(), 0o755)
    machine.write("launcher/korvend-0123", Path("/bin/dash").read_bytes(), 0o755)
    bystander = sandbox.start("sleep", "600")
    vozida = sandbox.start("/opt/tovak/vozida/vozida", "600")
    component = "setsid sh -c 'echo $$ > component; exec sleep 600' & wait"
    korvend = sandbox.start("/opt/tovak/launcher/korvend-0123", "-c", component)
    group = wait_for(lambda: (sandbox.directory / "component").read_text().strip())
    wait_for(lambda: os.readlink(f"/proc/{vozida.pid}/exe").endswith("/vozida"))
    (machine.home / "vozida/vozida").unlink()

    # Until they are collected below, the two linger as zombies.
    machine.boot(env=NO_VOZIDA)
    assert vozida.wait() == korvend.wait() == -signal.SIGTERM
    assert bystander.running
    assert_in_order(machine.log, "vozida/vozida*)", "launcher/korvend*)", f"group {group} (left by")


def test_reports_its_own_crash(machine):
    machine.install().write("logs/launcher/corrin.crash", "x" * (2**20 + 1))
    machine.start(env=NO_VOZIDA | {"LAUNCHER_BINARY_PATH": "/missing"}).await_log("restarting")
    assert machine.corrin.stop(signal.SIGABRT) == -signal.SIGABRT
    assert machine.read("logs/launcher/corrin.crash").startswith("corrin: fatal signal 6\n\t0x")


def test_promotes_a_bundle(machine, sandbox):
    machine.install(OLD | {"tolvi": Path("/bin/sleep").read_bytes()}).boot()
    console = sandbox.start("/opt/tovak/tolvi/tolvi", "600")
    wait_for(lambda: os.readlink(f"/proc/{console.pid}/exe").endswith("/tolvi"))
    machine.request(packed := bundle())
    machine.promote()

    assert machine.programs == NEW
    assert "korvend new" in machine.log and "vozida new up" in machine.console
    assert console.wait() == -signal.SIGTERM
    assert machine.result | {"timestamp": ""} == {
        "status": "completed", "severity": "info", "message": "Appliance core update completed",
        "update_id": "u1", "sha256": sha256(packed), "timestamp": "",
    }  # fmt: skip
    installed = json.loads(machine.read("launcher/appliance-core.manifest.json"))
    assert (installed["release"], installed["sha256"]) == (7, sha256(packed))
    assert {path.stat().st_uid for path in machine.home.glob("launcher/[ak]*")} == {UID}
    for litter in ("*/*.rollback", "*/*.tmp", "launcher/staged/*"):
        assert not list(machine.home.glob(litter))


# korvend's first call, as soon as it starts, to the agent that corrin started before it.
ASK_VOZIDA = """python3 -c 'import socket
s = socket.socket(socket.AF_UNIX)
s.connect("/run/vozida.sock")
s.sendall(b"GET /api/v1/status HTTP/1.1\\r\\nHost: vozida\\r\\nConnection: close\\r\\n\\r\\n")
print("vozida answers", s.recv(12).decode())'
"""


def test_promotes_to_the_real_vozida(machine):
    real = f'#!/bin/sh\nexec {program_path("vozida")} --stub "$@"\n'.encode()
    machine.install(OLD | {"vozida": real}).boot()
    machine.request(bundle(NEW | {"vozida": real + b"# new\n"}))
    machine.promote(ASK_VOZIDA)
    machine.order(f"{ASK_VOZIDA}exit 0")
    assert machine.corrin.wait() == 0

    assert machine.result["status"] == "completed"
    assert machine.console.count("using stub executor") == 2
    assert_in_order(
        machine.log, "korvend old", "vozida answers HTTP/1.1 200", "korvend new",
        "vozida answers HTTP/1.1 200", "Stopping vozida",
    )  # fmt: skip


def plant_link(machine):
    machine.request(bundle())
    (machine.home / "launcher/staged/core").symlink_to("/opt/tovak/tolvi")


BAD_UPDATES = {
    "no request": (lambda m: None, "reading activation request", "read activation request: "),
    "tampered bundle": (
        lambda m: m.request(bundle(), "0" * 64), "verifying bundle checksum", "hash mismatch",
    ),
    "cut short": (lambda m: m.request(bundle()[:200]), "extracting bundle", "extract bundle: "),
    "escaping name": (
        lambda m: m.request(bundle(extra={"a/../../../tolvi/tolvi": b"evil"})),
        "extracting bundle", "tar path traversal: a/../../../tolvi/tolvi",
    ),
    "planted link": (plant_link, "extracting bundle", "tar path traversal: core/bin/korvend"),
    "tampered program": (
        lambda m: m.request(bundle(extra={"core/bin/tolvi": b"evil"})),
        "validating bundled binaries", "binary tolvi: hash mismatch",
    ),
    "vozida cannot run": (
        lambda m: m.request(bundle(NEW | {"vozida": b"\0"})), "restarting vozida", "exec format",
    ),
}  # fmt: skip


@pytest.mark.parametrize("case", BAD_UPDATES)
def test_a_bad_update_leaves_the_old_programs(machine, case):
    prepare, step, detail = BAD_UPDATES[case]
    prepare(machine.install().boot())
    machine.promote()

    assert machine.programs == OLD
    assert not (machine.home / "tolvi/bin").exists()
    result = machine.result
    assert (result["status"], result["severity"]) == ("failed", "error")
    assert result["message"] == f"Appliance core update failed while {step}; current binaries retained"
    assert detail in result["details"]
    assert ("update_id" in result) == (case != "no request")


def test_a_full_disk_leaves_the_old_programs(machine, sandbox):
    # There is room to unpack korvend, but none to install it over its twin.
    korvend = OLD["korvend"] + b"exit\n" + b"#" * 2**20
    sandbox.tmpfs("/opt/tovak/launcher", size="2600k")
    machine.install(old := OLD | {"korvend": korvend}).boot()
    machine.request(bundle(NEW | {"korvend": korvend}))
    machine.promote()

    assert machine.programs == old
    assert re.match("promote korvend: copy korvend: .*no space left", machine.result["details"])


@pytest.mark.parametrize("korvend", ["changed", "unchanged"])
def test_a_whole_korvend_survives_a_kill_at_any_point(machine, sandbox, korvend):
    old = OLD | {"korvend": b"#!/bin/sh\nif rm update; then exit 43; fi\necho whole\n"}
    new = NEW | {"korvend": old["korvend"] + b"# new\n" * (korvend == "changed")}
    sandbox.write("/tmp/vozida", OLD["vozida"], 0o755)
    sandbox.start("/tmp/vozida", "--socket", "/run/vozida.sock").wait_for_output("up")
    env = NO_VOZIDA | {"ASAN_OPTIONS": "detect_leaks=0"}
    corrin = program_path("corrin")

    # Between them, these calls bound every state that the files pass through.
    for call in ("write", "fsync"):
        for count in itertools.count(1):
            sandbox.run("rm", "-rf", "/opt/tovak", check=True)
            machine.install(old)
            machine.write("vozida/vozida", old["vozida"], 0o755)
            sandbox.run(corrin, env=env, check=True)
            machine.request(bundle(new))
            (sandbox.directory / "update").touch()
            kill = f"inject={call}:signal=KILL:when={count}"
            killed = sandbox.run("strace", "-o", "/dev/null", "-e", kill, corrin, env=env)
            assert killed.returncode == -signal.SIGKILL, killed.stderr
            finished = (machine.home / "launcher/appliance-core-update-result.json").exists()

            (sandbox.directory / "update").unlink(missing_ok=True)
            sandbox.run(corrin, env=env, check=True)
            assert machine.log.count("whole\n") == 2, f"{call} number {count}"
            for name, content in machine.programs.items():
                assert content in (old[name], new[name]), f"{call} number {count}"
            if finished:
                break
        assert machine.result["status"] == "completed"
