"""The harness keeps the promises that make it safe to run the real programs as root."""

import os
import signal
import socket
import threading
from pathlib import Path

import pytest

from harness import REPOSITORY, Client, Processes, Sandbox

CAP_SYS_TIME = 1 << 25
_TRAPS_HANG_UPS = "trap 'exit 43' HUP; echo up; while sleep 0.05; do :; done"
# The C library keeps the first two real-time signals for its own threads and lets no program change
# them, so what a run hands on there stays (make hands them on ignored); no program of ours uses them.
_LIBC_OWN = (1 << (32 - 1)) | (1 << (33 - 1))


@pytest.mark.parametrize("where", ["processes", "sandbox"])
def test_programs_can_never_set_the_clock(request, where):
    status = request.getfixturevalue(where).run("grep", "^Cap", "/proc/self/status").stdout
    sets = [int(line.split()[1], 16) for line in status.splitlines()]
    assert sets and not any(bits & CAP_SYS_TIME for bits in sets)


def test_sandbox_keeps_writes_from_the_host(sandbox):
    name = f"/etc/{sandbox.directory.name}"
    sandbox.run("sh", "-c", f"echo inside > {name}", check=True)
    assert sandbox.path(name).read_text() == "inside\n"
    assert not Path(name).exists()
    for guarded in (REPOSITORY, "/proc/sys/kernel/panic", "/sys/kernel"):
        assert sandbox.run("test", "-w", guarded).returncode == 1, guarded
    assert sandbox.run("find", "/dev", "-type", "b").stdout == ""
    assert [name for _, name in socket.if_nameindex() if name.startswith("e")] == []


def test_every_user_can_run_the_programs_and_none_can_change_them(sandbox):
    path = sandbox.program_path("korvend")
    other = ("setpriv", "--reuid=4242", "--regid=4242", "--clear-groups")
    assert sandbox.run(*other, "sh", "-c", f"exec {path} -h").stderr.startswith("Usage of korvend")
    assert sandbox.run("test", "-w", path).returncode == 1


def test_small_tmpfs_fills_up(sandbox):
    sandbox.tmpfs("/opt/tovak", size="64k")
    result = sandbox.run("dd", "if=/dev/zero", "of=/opt/tovak/big", "bs=1M", "count=1")
    assert "No space left" in result.stderr


def test_commands_are_recorded_in_order(sandbox):
    reboot = sandbox.command("reboot", stdout="bye\n", code=3)
    sandbox.command("/sbin/lbu")
    result = sandbox.run("sh", "-c", "/sbin/lbu; reboot -f 'two words' ''")
    assert (result.returncode, result.stdout) == (3, "bye\n")
    assert reboot.calls == [["-f", "two words", ""]]
    assert sandbox.calls == [["/sbin/lbu"], ["reboot", "-f", "two words", ""]]


def test_signals_reach_the_program_itself(sandbox):
    process = sandbox.start("sh", "-c", _TRAPS_HANG_UPS)
    process.wait_for_output("up")
    assert process.stop(signal.SIGHUP) == 43
    with pytest.raises(AssertionError, match="ended with 43"):
        process.wait_for_output("never")


@pytest.mark.parametrize("where", ["processes", "sandbox"])
def test_programs_start_with_every_signal_at_its_default(request, where):
    # As a run started under nohup, or by a runner that holds some signals back, would have them.
    ignored = signal.signal(signal.SIGHUP, signal.SIG_IGN)
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
    try:
        owner = request.getfixturevalue(where)
        status = owner.run("grep", "^Sig", "/proc/self/status", check=True).stdout
        process = owner.start("sh", "-c", _TRAPS_HANG_UPS)
        process.wait_for_output("up")
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        signal.signal(signal.SIGHUP, ignored)
    fields = dict(line.split(":\t") for line in status.splitlines())
    assert int(fields["SigBlk"], 16) == 0
    assert int(fields["SigIgn"], 16) & ~_LIBC_OWN == 0
    assert process.stop(signal.SIGHUP) == 43


@pytest.mark.parametrize("kind", [Processes, Sandbox])
def test_a_process_left_behind_fails_the_test(workdir, kind):
    owner = kind(workdir)
    owner.start("sh", "-c", "setsid sleep 600 &").wait()
    with pytest.raises(AssertionError, match="left behind: .*sleep 600"):
        owner.close(patience=0.2)


@pytest.mark.parametrize(
    "report",
    [
        "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020",
        "==1==ERROR: LeakSanitizer: detected memory leaks",
        "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior base/x.cc:1:2",
        "WARNING: ThreadSanitizer: data race (pid=1)",
        "FATAL: ThreadSanitizer: unexpected memory mapping",
    ],
)
def test_a_sanitizers_report_fails_the_test(workdir, report):
    owner = Processes(workdir)
    owner.start("sh", "-c", f"echo '{report}' >&2").wait()
    with pytest.raises(AssertionError, match=": " + report.split(": ")[0].split("==")[-1]):
        owner.close(patience=0.2)


def test_event_stream_over_a_unix_socket(workdir):
    def serve():
        with listener.accept()[0] as peer:
            peer.recv(4096)
            peer.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
            peer.sendall(b": hi\n\nevent: a\ndata: 1\ndata: 2\n\ndata: {}\n\n")

    with socket.create_server(os.fspath(workdir / "s"), family=socket.AF_UNIX) as listener:
        threading.Thread(target=serve, daemon=True).start()
        with Client(workdir / "s").events("/") as stream:
            assert [(event.name, event.data) for event in stream] == [("a", "1\n2"), ("", "{}")]
            assert stream.comments == ["hi"]


def test_terminal_types_resizes_and_reports_the_exit(terminal):
    script = 'echo "on $(readlink /proc/self/fd/0)"; while read -r line; do eval "$line"; done'
    screen = terminal("sh", "-c", script, size=(80, 24), console="/dev/tty1")
    assert screen.find("/dev/tty1") == (3, 0)
    screen.resize(100, 30)
    screen.type("until stty size | grep 100; do sleep 0.05; done; exit 7")
    screen.press("Enter")
    assert screen.wait() == 7
    screen.wait_for("30 100")
