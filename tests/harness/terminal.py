"""Drives a text program through tmux, and reads the screen as a person would see it."""

import re
import shlex
import uuid
from signal import SIGCHLD

from .wait import TIMEOUT, wait_for

_CONFIG = """\
set -g status off
set -g remain-on-exit on
set -g remain-on-exit-format ""
set -g default-terminal tmux-256color
set -s escape-time 0
"""

# Gives the program its terminal under the name of a virtual console.
_AS_CONSOLE = 'touch "$0" && mount --bind "$(tty)" "$0" && TERM=linux exec "$@" <>"$0" >&0 2>&0'

# Holds the program back until a line comes, so that nothing it writes goes unrecorded.
_AFTER_A_LINE = 'read -r _ && exec "$@"'


def named_renditions(data):
    """Every parameter of the SGR sequences (ESC [ ... m) in the bytes, as a set of numbers, after
    checking that no colour in them took the indexed or the 24-bit form."""
    for form in [b"38;5;", b"48;5;", b"38;2;", b"48;2;"]:
        assert form not in data, form
    found = re.findall(rb"\x1b\[([0-9;]*)m", data)
    return {int(number or 0) for parameters in found for number in parameters.split(b";")}


class Terminal:
    """Runs `argv` under `processes` (usually a sandbox) in a tmux server of its own.

    `console="/dev/tty1"` makes the program believe that it is on the Linux console; that needs a
    sandbox. With `record`, every byte the program writes is kept for `recorded`.
    """

    def __init__(self, processes, *argv, env=None, size=(120, 40), console=None, record=False):
        self._processes = processes
        self._socket = processes.directory / f"tmux-{uuid.uuid4().hex[:8]}"
        config = self._socket.with_suffix(".conf")
        config.write_text(_CONFIG)
        self._server = processes.start("tmux", "-uD", "-S", self._socket, "-f", config)
        self._server.wait_for(self._socket.exists, "its socket")
        if console:
            argv = ("sh", "-c", _AS_CONSOLE, console, *argv)
        self._recording = self._socket.with_suffix(".bytes") if record else None
        if record:
            argv = ("sh", "-c", _AFTER_A_LINE, "sh", *argv)
        removed = [f"--unset={name}" for name, value in (env or {}).items() if value is None]
        added = [f"{name}={value}" for name, value in (env or {}).items() if value is not None]
        command = shlex.join(["exec", "env", "--unset=TMUX", *removed, *added, *map(str, argv)])
        self._tmux("new-session", "-d", "-x", size[0], "-y", size[1], command)
        if record:
            part = shlex.quote(f"{self._recording}.part")
            whole = shlex.quote(str(self._recording))
            self._tmux("pipe-pane", "-o", f"cat >{part} && mv {part} {whole}")
            self._tmux("send-keys", "Enter")

    def press(self, *keys):
        """Presses keys by their tmux names: "Enter", "Escape", "Tab", "BTab", "Up", "C-c", "F2"."""
        self._tmux("send-keys", "--", *keys)

    def type(self, text):
        """Sends the text's bytes as they are, escape sequences included."""
        self._tmux("send-keys", "-H", *(f"{byte:x}" for byte in text.encode()))

    def paste(self, text):
        """Pastes the text, bracketed when the program has asked for that."""
        self._tmux("load-buffer", "-", input=text)
        self._tmux("paste-buffer", "-dp")

    def click(self, column, row):
        """Clicks the left button on a cell, counted from 0."""
        self.type("".join(f"\x1b[<0;{column + 1};{row + 1}{edge}" for edge in "Mm"))

    def resize(self, columns, rows):
        self._tmux("resize-window", "-x", columns, "-y", rows)

    def screen(self, colours=False):
        """The visible text; with `colours`, including its escape sequences."""
        return self._tmux("capture-pane", "-pe" if colours else "-p")

    def recorded(self):
        """Ends the recording, and returns every byte the program wrote until then.

        Once the program has ended, only closing its pane ends the recording; nothing more can be
        asked of the terminal then.
        """
        self._tmux("kill-pane" if self.state("pane_dead") == "1" else "pipe-pane")
        return wait_for(self._recording.read_bytes, "the recording to end")

    def find(self, text):
        """Waits for the text and returns its (column, row)."""
        lines = self.wait_for(text).splitlines()
        return next((line.index(text), row) for row, line in enumerate(lines) if text in line)

    def state(self, name):
        """A tmux format variable, such as "alternate_on", "cursor_flag" or "mouse_any_flag"."""
        return self._tmux("display-message", "-p", f"#{{{name}}}").strip()

    def wait_for(self, *texts, timeout=TIMEOUT):
        """Waits until one screen shows all the texts, and returns that screen."""
        return self._wait(lambda screen: all(t in screen for t in texts), repr(texts), timeout)

    def wait_until_gone(self, text, timeout=TIMEOUT):
        return self._wait(lambda screen: text not in screen, f"{text!r} to go", timeout)

    def signal(self, number):
        self._processes.run("/bin/kill", f"-{int(number)}", self.state("pane_pid"), check=True)

    def wait(self, timeout=TIMEOUT):
        """The program's exit code, or minus the signal that ended it."""

        def ending():
            self._server.signal(SIGCHLD)  # tmux can lose the real one while it updates utmp.
            if number := self.state("pane_dead_signal"):
                return f"-{number}"
            return self.state("pane_dead_status")

        return int(wait_for(ending, lambda: f"the program to end:\n{self.screen()}", timeout))

    def close(self):
        self._server.stop()

    def _wait(self, accept, what, timeout):
        __tracebackhide__ = True

        def accepted():
            screen = self.screen()
            return accept(screen) and screen

        return wait_for(accepted, lambda: f"{what} on this screen:\n{self.screen()}", timeout)

    def _tmux(self, *words, input=""):
        argv = ("tmux", "-uN", "-S", self._socket, *words)
        return self._processes.run(*argv, input=input, check=True).stdout
