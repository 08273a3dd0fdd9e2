"""The console's life in a terminal: starting, waiting for korvend, and leaving."""

import signal

import pytest
from harness import named_renditions, program_path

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
    tolvi.wait_for(*FIRST_SCREENS[deployment])
    # A screen is read as the terminal holds it, which may be part of the way through a frame.
    tolvi.wait_until_gone("Waiting for")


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


# An old serial terminal reads an indexed or 24-bit colour code by code: "38;5;8" would make its
# text blink (5) and vanish (8). It gets the sixteen colours in their own codes, and no blinking.
@pytest.mark.parametrize("term", ["vt220", "vt100"])
def test_a_basic_terminal_gets_only_codes_it_knows(terminal, stopped_korvend, vozida, term):
    renditions = codes_of_a_walk(terminal, stopped_korvend, vozida, env={"TERM": term})
    assert not renditions & {5, 6, 8, 38, 48}
    assert {36, 40, 90, 97} <= renditions


def test_the_linux_console_gets_its_sixteen_colours_by_name(terminal, stopped_korvend, vozida):
    renditions = codes_of_a_walk(terminal, stopped_korvend, vozida, **MODES["linux-console"])
    assert not renditions & {38, 48}
    assert {30, 36, 47, 96} <= renditions


def codes_of_a_walk(terminal, stopped_korvend, vozida, **options):
    """Every SGR code that the console writes from its loading screen to a search of time zones."""
    tolvi = terminal(program_path("tolvi"), size=(80, 24), record=True, **options)
    tolvi.wait_for("Waiting for Korvend...")
    stopped_korvend.on_appliance(vozida).start()
    tolvi.wait_for("Localization")
    tolvi.press("Tab")
    tolvi.type("berlin")
    tolvi.wait_for("berlin")
    tolvi.press("C-c")
    assert tolvi.wait() == 0

    recorded = tolvi.recorded()
    if "console" in options:
        assert recorded.count(b"\x1b]P") == 16
    return named_renditions(recorded)
