"""The console's life in a terminal: starting, waiting for korvend, and leaving."""

import signal

import pytest
from harness import program_path

MODES = {
    "full-colour": {"env": {"TERM": "xterm-256color"}},
    "linux-console": {"env": {"TERM": "linux"}, "console": "/dev/tty1"},
    "basic": {"env": {"TERM": "vt220"}},
}


# What a fresh korvend of each kind of deployment asks for first.
FIRST_SCREENS = {
    "appliance": ["Tovak Launcher - OS Setup", "Localization"],
    "container": ["Tovak Launcher - Setup", "Outbound Connectivity"],
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("deployment", FIRST_SCREENS)
def test_waits_for_korvend_and_follows_its_stage(terminal, stopped_korvend, vozida, mode, deployment):
    tolvi = terminal(program_path("tolvi"), **MODES[mode])
    tolvi.wait_for("Waiting for Korvend...")

    if deployment == "appliance":
        stopped_korvend.on_appliance(vozida)
    stopped_korvend.start()
    assert "Waiting for" not in tolvi.wait_for(*FIRST_SCREENS[deployment])


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("ending", ["ctrl-c", "sigterm"])
def test_leaves_the_terminal_as_it_found_it(terminal, mode, ending):
    tolvi = terminal(program_path("tolvi"), **MODES[mode])
    tolvi.wait_for("Tovak Launcher")
    assert tolvi.state("alternate_on") == "1"
    assert tolvi.state("mouse_any_flag") == ("1" if mode == "full-colour" else "0")

    if ending == "ctrl-c":
        tolvi.press("C-c")
        assert tolvi.wait() == 0
    else:
        tolvi.signal(signal.SIGTERM)
        assert tolvi.wait() == -signal.SIGTERM
    assert tolvi.state("alternate_on") == "0"
    assert tolvi.state("mouse_any_flag") == "0"
