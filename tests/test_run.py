"""What `make run` starts, on a developer's machine: one without the appliance's `tovak` group."""

import contextlib
import os
import re
import signal
import socket
import sys

import pytest
from harness import REPOSITORY, Client, program_path
from harness.process import BIN, live_processes


@pytest.fixture
def make_run(sandbox):
    """Starts `scripts/run` as `make run` does, under the stand-in cloud, with state in `run/`."""
    group = sandbox.path("/etc/group").read_text()
    sandbox.write("/etc/group", "".join(re.findall(r"^(?!tovak:).*\n", group, re.MULTILINE)))
    assert sandbox.run("getent", "group", "tovak").returncode == 2

    def start(programs, *mode, ignoring_interrupt=False):
        folder = sandbox.directory / "run"
        command = [sys.executable, "-m", "devcloud", "--dir", folder / "cloud", "--tenant-offline"]
        if ignoring_interrupt:
            command = ["/bin/sh", "-c", 'trap "" INT; exec "$@"', "sh", *command]
        command += ["--", REPOSITORY / "scripts/run", programs, folder, *mode]
        return folder, sandbox.start(*command, env={"PYTHONPATH": REPOSITORY})

    return start


def programs_of(sandbox, *names):
    """The ids of this sandbox's live processes that run the programs named."""
    mark = f"TOVAK_TEST_DIR={sandbox.directory}".encode()
    paths = tuple(bytes(program_path(name)) for name in names)
    found = []
    for process in live_processes():
        with contextlib.suppress(OSError):  # One that ends as we look has gone.
            if (process / "cmdline").read_bytes().startswith(paths):
                if mark in (process / "environ").read_bytes().split(b"\0"):
                    found.append(int(process.name))
    return found


def test_an_appliance_runs_and_tolvi_reaches_its_os_setup(sandbox, terminal, make_run):
    sandbox.run("ip", "link", "add", "eth0", "type", "veth", "peer", "name", "wire", check=True)
    folder, script = make_run(BIN, "appliance")
    korvend = Client(8080)
    # Through korvend's proxy, so korvend and the stub agree on the socket.
    script.wait_for(lambda: korvend.get("/api/system/api/v1/config").status == 200, "vozida")
    status = korvend.get("/api/status").json()
    assert (status["stage"], status["deployment_mode"]) == ("os_setup", "appliance")

    console = re.search(r"^The text console: (.+)$", script.output, re.MULTILINE)[1]
    tolvi = terminal(REPOSITORY / console, env={"TERM": "xterm-256color"}, size=(80, 24))
    for title, search in [("Localization", "berlin"), ("Keyboard Layout", "french")]:
        tolvi.wait_for("Tovak Launcher - OS Setup", title)
        tolvi.press("Tab")
        tolvi.type(search + "\r")  # To the list, which the next Enter leaves.
        tolvi.press("Enter")
    tolvi.wait_for("Network Interface", "eth0 (")  # The stub's list of the machine's cards.

    (vozida,) = programs_of(sandbox, "vozida")
    os.kill(vozida, signal.SIGKILL)
    assert script.wait() == 1
    assert f"vozida ended early, with status 137. Its log: {folder}/vozida.log" in script.output


def test_a_program_that_stops_at_once_is_named_with_its_log(make_run, workdir):
    # A stand-in agent that cannot start.
    programs = workdir / "programs"
    programs.mkdir()
    for name in ("korvend", "tolvi"):
        (programs / name).symlink_to(program_path(name))
    (programs / "vozida").write_text("#!/bin/sh\necho 'no socket for you' >&2\nexit 3\n")
    (programs / "vozida").chmod(0o755)
    folder, script = make_run(programs, "appliance")
    assert script.wait() == 1
    assert f"vozida ended early, with status 3. Its log: {folder}/vozida.log" in script.output
    assert "The text console" not in script.output
    assert "no socket for you" in (folder / "vozida.log").read_text()


def test_korvend_that_cannot_listen_is_named_with_its_log(make_run):
    with socket.create_server(("127.0.0.1", 8080)):
        folder, script = make_run(BIN)
        assert script.wait() == 1
    log = folder / "home/logs/launcher/launcher.log"
    assert f"korvend ended early, with status 1. Its log: {log}" in script.output
    assert log.read_text()


@pytest.mark.parametrize("mode", [(), ("appliance",)], ids=["korvend", "appliance"])
@pytest.mark.parametrize("interrupt", ["caught", "ignored"])
def test_ctrl_c_ends_it_quietly_once_its_programs_have_stopped(sandbox, make_run, mode, interrupt):
    # A shell without job control starts what it runs in the background with SIGINT ignored, and
    # bash then can set no trap for it; the programs catch it all the same.
    folder, script = make_run(BIN, *mode, ignoring_interrupt=interrupt == "ignored")
    korvend = Client(8080)
    ready = "/api/system/api/v1/config" if mode else "/api/status"
    script.wait_for(lambda: korvend.get(ready).status == 200, "its programs")
    # What a terminal does on Ctrl+C: the whole group of processes gets SIGINT.
    os.killpg(script.pid, signal.SIGINT)
    assert script.wait() == 0
    assert "ended early" not in script.output
    assert programs_of(sandbox, "korvend", "vozida") == []
