"""Starting programs, keeping their output, and noticing what they leave behind."""

import contextlib
import os
import signal
import subprocess
from pathlib import Path
from signal import SIGKILL, SIGTERM

from .wait import TIMEOUT, wait_for

REPOSITORY = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("TOVAK_BIN") or REPOSITORY / "build/dev/bin").resolve()
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# No namespace contains the clock or the kernel's modules, so the right to them is taken away.
_CAPABILITIES = "-sys_time,-sys_module"
_INHERITED = ("ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LLVM_PROFILE_FILE")
_SANITIZER_REPORTS = (
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer",
    "SUMMARY: UndefinedBehaviorSanitizer",
    "WARNING: ThreadSanitizer",
    "FATAL: ThreadSanitizer",
)
_OWNER = "TOVAK_TEST_DIR"


def popen(argv, **options):
    """subprocess.Popen, but the program starts with every signal at its default and none blocked.

    A test run may have been started with some ignored or blocked, as nohup ignores hang-ups, and a
    program would inherit them: one that ignores a signal at its start can never catch it.
    """
    command = ["/usr/bin/env", "--default-signal", "--", *map(str, argv)]
    with _nothing_blocked():
        return subprocess.Popen(command, **options)


@contextlib.contextmanager
def _nothing_blocked():
    """Unblocks every signal of this thread for as long as it lasts, for a child to inherit."""
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, ())
    if not blocked:
        yield
        return
    signal.pthread_sigmask(signal.SIG_SETMASK, ())
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)


def program_path(name):
    """Where the built program `name` is. One that is missing fails the test; it is not skipped."""
    path = BIN / name
    assert path.exists(), f"{path} is not built (TOVAK_BIN names the folder of the programs)"
    return path


def live_processes():
    """The /proc folder of every process that is not a zombie."""
    for folder in Path("/proc").glob("[0-9]*"):
        with contextlib.suppress(OSError):
            if (folder / "cmdline").read_bytes():
                yield folder


class Process:
    """A running program whose standard output and error go to one file."""

    def __init__(self, name, popen, log):
        self.name = name
        self.pid = popen.pid
        self._popen = popen
        self._log = log

    @property
    def running(self):
        return self._popen.poll() is None

    @property
    def output(self):
        return self._log.read_text(errors="replace")

    def signal(self, number):
        self._popen.send_signal(number)

    def wait(self, timeout=TIMEOUT):
        """The exit code, or minus the signal that ended the program."""
        return self._popen.wait(timeout)

    def stop(self, number=SIGTERM, timeout=TIMEOUT):
        self.signal(number)
        return self.wait(timeout)

    def wait_for(self, condition, what="the condition", timeout=TIMEOUT):
        """Like the free `wait_for`, but gives up as soon as the program has ended."""

        def met():
            code = self._popen.poll()
            result = None
            try:
                result = condition()
            finally:
                assert result or code is None, f"{self.name} ended with {code} before {what}"
            return result

        return wait_for(met, what, timeout)

    def wait_for_output(self, text, count=1, timeout=TIMEOUT):
        self.wait_for(lambda: self.output.count(text) >= count, f"output {text!r}", timeout)


class Processes:
    """Starts the programs of one test, in a clean environment, and ends them afterwards."""

    def __init__(self, directory):
        self.directory = directory
        self.env = {name: os.environ[name] for name in _INHERITED if name in os.environ} | {
            "PATH": SYSTEM_PATH,
            "HOME": str(directory),
            "LANG": "C.UTF-8",
            "TOVAK_HOME": str(directory / "home"),
            _OWNER: str(directory),
        }
        self._started = []

    def start(self, *argv, env=None, stdin=subprocess.DEVNULL):
        """Starts a program. `env` adds to the environment; a value of None removes the name."""
        name = Path(argv[0]).name
        log = self.directory / f"{len(self._started)}-{name}.log"
        with log.open("ab") as output:
            popen = self._spawn(argv, env, stdin=stdin, stdout=output, stderr=output)
        self._started.append(Process(name, popen, log))
        return self._started[-1]

    def run(self, *argv, env=None, input="", check=False, timeout=TIMEOUT):
        """Runs a program to its end and returns a subprocess.CompletedProcess with texts."""
        pipes = dict.fromkeys(("stdin", "stdout", "stderr"), subprocess.PIPE)
        with self._spawn(argv, env, text=True, errors="replace", **pipes) as popen:
            try:
                stdout, stderr = popen.communicate(input, timeout)
            finally:
                popen.kill()
        assert not (check and popen.returncode), f"{argv} ended with {popen.returncode}: {stderr}"
        return subprocess.CompletedProcess(argv, popen.returncode, stdout, stderr)

    def close(self, patience=TIMEOUT / 4):
        """Ends what still runs. Fails on a hang, a sanitizer's report or a process left behind."""
        faults = []
        for process in reversed(self._started):
            try:
                process.stop(timeout=2 * patience)
            except subprocess.TimeoutExpired:
                process.stop(SIGKILL)
                faults.append(f"{process.name} did not end on SIGTERM")
            output = process.output
            faults += [f"{process.name}: {line}" for line in _SANITIZER_REPORTS if line in output]
        with contextlib.suppress(AssertionError):
            wait_for(lambda: not self._strays(), timeout=patience)
        for pid, command in self._strays().items():
            faults.append(f"process left behind: {command}")
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, SIGKILL)
        assert not faults, "\n".join(faults)

    def _spawn(self, argv, env, wrapper=(), **streams):
        env = {name: str(v) for name, v in (self.env | (env or {})).items() if v is not None}
        confine = ["/usr/bin/setpriv", "--pdeathsig=KILL"]
        if os.geteuid() == 0:
            confine += [f"--bounding-set={_CAPABILITIES}", f"--inh-caps={_CAPABILITIES}"]
        command = [*wrapper, *confine, "--", *argv]
        return popen(command, env=env, cwd=self.directory, start_new_session=True, **streams)

    def _strays(self):
        strays = {}
        for folder in live_processes():
            with contextlib.suppress(OSError):
                if self._owns(folder):
                    command = (folder / "cmdline").read_text(errors="replace")
                    strays[int(folder.name)] = command.replace("\0", " ").strip()
        return strays

    def _owns(self, folder):
        mark = f"{_OWNER}={self.directory}".encode()
        return mark in (folder / "environ").read_bytes().split(b"\0")
