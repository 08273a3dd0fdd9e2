"""Tools for testing the built programs from outside. The fixtures are in ../conftest.py."""

from .http import Client, Event, EventStream, Response, free_port
from .password import password_matches
from .process import REPOSITORY, Process, Processes, popen, program_path
from .programs import Korvend, Vozida
from .sandbox import RecordedCommand, Sandbox
from .terminal import Terminal, named_renditions
from .wait import SLOWDOWN, TIMEOUT, wait_for

__all__ = [
    "REPOSITORY", "SLOWDOWN", "TIMEOUT", "Client", "Event", "EventStream", "Korvend", "Process", "Processes",
    "RecordedCommand", "Response", "Sandbox", "Terminal", "Vozida", "free_port",
    "named_renditions", "password_matches", "popen", "program_path", "wait_for",
]  # fmt: skip
