"""A throw-away machine: private mounts, processes, network and host name."""

import contextlib
import ctypes
import os
import shlex
import stat
import subprocess
from pathlib import Path

from .process import BIN, REPOSITORY, SYSTEM_PATH, Processes, popen, program_path
from .wait import TIMEOUT

_libc = ctypes.CDLL(None, use_errno=True)
# Where the sandbox shows the built programs to every user (sandbox_init.sh).
_OPEN_BIN = Path("/usr/lib/tovak-test/bin")
_RUN_BY_OTHERS = stat.S_IROTH | stat.S_IXOTH


def _setns(namespace):
    if _libc.setns(namespace.fileno(), 0) != 0:
        raise OSError(ctypes.get_errno(), f"setns {namespace.name}")


class RecordedCommand:
    """A stand-in for a command of the operating system, which remembers how it was called."""

    def __init__(self, name, sandbox):
        self._name = name
        self._sandbox = sandbox

    @property
    def calls(self):
        """The arguments of each call so far, oldest first."""
        return [call[1:] for call in self._sandbox.calls if call[0] == self._name]


class Sandbox(Processes):
    """Runs programs as root where they can harm nothing.

    Inside, the host's files are there but every write goes to memory; /tmp, /run and /dev are
    empty; the repository is read-only; the only network is a loopback of its own. `directory` is
    the one folder shared with the test, under the same path on both sides. The built programs lie
    where they were built, for root, and also where any user can run them: `program_path`.
    """

    def __init__(self, directory):
        super().__init__(directory)
        self._commands = directory / "commands"
        self._commands.mkdir()
        self._calls = directory / "calls"
        self._calls.touch()
        self._calls.chmod(0o666)
        self.env["PATH"] = f"{self._commands}:{SYSTEM_PATH}"
        self._unshare = popen(
            ["unshare", "--mount", "--pid", "--net", "--uts", "--ipc", "--kill-child"]
            + [Path(__file__).with_name("sandbox_init.sh"), directory, REPOSITORY]
            + [BIN] * BIN.exists(),
            env={"PATH": SYSTEM_PATH, "PROGRAMS": str(BIN) if BIN.is_dir() else ""},
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
        )
        assert self._unshare.stdout.readline() == b"ready\n", "cannot build a sandbox (not root?)"
        parent = self._unshare.pid
        child = Path(f"/proc/{parent}/task/{parent}/children").read_text().strip()
        self._init = Path("/proc", child)

    def program_path(self, name):
        """Where every user in the sandbox finds the built program `name`.

        The free `program_path` serves root, and the host. A program that another user runs, as
        corrin runs korvend, needs this one: the checkout may lie in a folder closed to others.
        """
        built = program_path(name)
        assert built.stat().st_mode & _RUN_BY_OTHERS == _RUN_BY_OTHERS, (
            f"{built} may be run by its owner only, and a test runs it as another user: "
            f"chmod a+rx {built}, or build with a umask of 022"
        )
        return _OPEN_BIN / name

    def path(self, inside):
        """How the test reaches the sandbox's file `inside`.

        An absolute symbolic link on the way leads back to the host: use `run` for those.
        """
        return self._init / "root" / Path(inside).relative_to("/")

    def write(self, inside, content, mode=0o644):
        """Puts a file with this text or these bytes into the sandbox, with its folders."""
        path = self.path(inside)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.unlink(missing_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        path.chmod(mode)

    def tmpfs(self, *folders, size="50%"):
        """Mounts an empty file system on each folder. A small `size` ("4m") makes a full disk."""
        mount = ("/bin/mount", "--mkdir", "-t", "tmpfs", "-o", f"size={size},mode=755", "tmpfs")
        for folder in folders:
            self.run(*mount, folder, check=True)

    def add_hosts(self, names):
        """Makes the names resolve to loopback."""
        with self.path("/etc/hosts").open("a") as hosts:
            hosts.writelines(f"127.0.0.1 {name}\n" for name in names)

    def command(self, name, stdout="", stderr="", code=0, script=""):
        """Puts a recording command first on PATH, in place of an earlier one of that name.

        It records its arguments, runs the shell text `script` (which may look at "$@", read
        standard input, or exit), prints `stdout` and `stderr`, and exits with `code`. A `name`
        that is an absolute path is installed there.
        """
        text = (
            "#!/bin/sh\n"
            f"printf '%s\\0' $# {shlex.quote(name)} \"$@\" >> {shlex.quote(str(self._calls))}\n"
            f"{script}\n"
            f"printf %s {shlex.quote(stdout)}\n"
            f"printf %s {shlex.quote(stderr)} >&2\n"
            f"exit {code}\n"
        )
        self.write(self._commands / name, text, 0o755)
        return RecordedCommand(name, self)

    @property
    def calls(self):
        """Every call of a recording command so far, oldest first, as [name, argument...]."""
        words = iter(self._calls.read_text().split("\0")[:-1])
        return [[next(words) for _ in range(int(count) + 1)] for count in words]

    def network(self):
        """A context in which this thread, and what it starts, uses the sandbox's network."""
        return self._entered("net")

    def close(self, **options):
        try:
            super().close(**options)
        finally:
            self._unshare.communicate(timeout=TIMEOUT)

    @contextlib.contextmanager
    def _entered(self, kind):
        with open(f"/proc/thread-self/ns/{kind}") as outer, open(self._init / "ns" / kind) as inner:
            _setns(inner)
            try:
                yield
            finally:
                _setns(outer)

    def _spawn(self, argv, env, **streams):
        enter = ["/usr/bin/nsenter", f"--target={self._init.name}", f"--wdns={self.directory}"]
        enter += ["--mount", "--net", "--uts", "--ipc"]
        # Forking straight into the PID namespace keeps the program our own child. nsenter would
        # stand between us, and swallow signals.
        with self._entered("pid"):
            return super()._spawn(argv, env, wrapper=enter, **streams)

    def _owns(self, folder):
        inside = os.readlink(folder / "ns/pid") == os.readlink(self._init / "ns/pid")
        return inside and folder != self._init
