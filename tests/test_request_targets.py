"""Whatever form a request's target takes, korvend judges one path and vozida is given that path."""

import re

import pytest

from harness import Client
from harness.outside import LAUNCHER, from_outside, reachable

SYSTEM = "/api/system"
CONFIG = f"{SYSTEM}/api/v1/config"
ADDRESS = f"{SYSTEM}/api/v1/network/current-address"
BUNDLE = f"{SYSTEM}/api/v1/diagnostics"

# What the consoles may ask of vozida, written out here rather than read from korvend: the web
# console's from anywhere, the text console's from the machine alone. "*" is one segment.
WEB_CONSOLE = [("GET", "/api/v1/network/current-address"), ("GET", "/api/v1/diagnostics")]
TEXT_CONSOLE = [
    ("GET", "/api/v1/config"),
    ("PUT", "/api/v1/config"),
    ("PATCH", "/api/v1/config/*"),
    ("POST", "/api/v1/apply"),
    ("POST", "/api/v1/keyboard/load"),
    ("POST", "/api/v1/network/dhcp-acquire"),
    ("POST", "/api/v1/connectivity/check"),
    ("GET", "/api/v1/media"),
    ("GET", "/api/v1/media/*/files"),
    ("POST", "/api/v1/media/*/read"),
    ("GET", "/api/v1/network-interfaces"),
    ("POST", "/api/v1/network-interfaces/link-check"),
    ("POST", "/api/v1/reboot"),
    ("POST", "/api/v1/shutdown"),
    ("POST", "/api/v1/os-setup/complete"),
]

# A target, and the path that korvend is to judge it by: None where the target has no single
# meaning and is refused, "" where it is korvend's to answer and never reaches vozida.
FORMS = [
    # An absolute form of another scheme, whose query holds a second one.
    ("GET", f"x:{BUNDLE}?://h{CONFIG}", None),
    ("GET", f"x:{ADDRESS}?://h{CONFIG}", None),
    ("GET", f"x:{ADDRESS}?://h{ADDRESS}?://h{CONFIG}", None),
    ("GET", f"x:{BUNDLE}#://h{CONFIG}", None),
    ("GET", f"x:{ADDRESS}?://h{SYSTEM}/api/v1/storage/status", None),
    ("POST", f"x:{SYSTEM}/api/v1/apply?://h{SYSTEM}/api/v1/factory-reset", None),
    # No leading "/", no "//": the escaped path, then a query of the prefix's length.
    ("GET", "%2Fapi%2Fsystem%2Fapi%2Fv1%2Fdiagnostics?aaaaaaaaaa/api/v1/config", None),
    ("GET", "%2Fapi%2Fsystem%2Fapi%2Fv1%2Fdiagnostics#aaaaaaaaaa/api/v1/config", None),
    ("POST", "%2Fapi%2Fsystem%2Fapi%2Fv1%2Fapply?aaaaaaaaaa/api/v1/launcher-ssh-key", None),
    ("POST", "%2Fapi%2Fsystem%2Fapi%2Fv1%2Fapply?aaaaaaaaaa/api/v1/partitions/flip", None),
    ("GET", "api/system/api/v1/config", None),
    # Neither a path nor an http or https URL with a host.
    ("GET", f"ftp://h{CONFIG}", None),
    ("GET", f"http:{CONFIG}", None),
    ("GET", f"http://{CONFIG}", None),
    ("GET", f"http:///{CONFIG}", None),
    ("GET", f"http://u@h{CONFIG}", None),
    ("GET", f"{BUNDLE}#/../config", None),
    ("GET", f"http://h{BUNDLE}#{CONFIG}", None),
    ("GET", "*", None),
    ("GET", "h:8080", None),
    # Forms with one meaning: judged as the path they name, and sent on as that path.
    ("GET", f"{SYSTEM}%2Fapi%2Fv1%2Fdiagnostics", BUNDLE),
    ("GET", f"{SYSTEM}%2Fapi%2Fv1%2Fconfig", CONFIG),
    ("GET", f"{SYSTEM}%2fapi%2fv1%2fclock", f"{SYSTEM}/api/v1/clock"),
    ("POST", f"{SYSTEM}%2Fapi%2Fv1%2Flauncher-ssh-key", f"{SYSTEM}/api/v1/launcher-ssh-key"),
    ("GET", f"{ADDRESS}?://h{CONFIG}", ADDRESS),
    ("GET", f"{SYSTEM}/api/v1/network%2Fcurrent-address?aaaaaaaaaa/api/v1/config", ADDRESS),
    ("GET", f"http://h{CONFIG}", CONFIG),
    ("GET", f"HTTPS://h:8080{ADDRESS}?://h{CONFIG}", ADDRESS),
    ("GET", f"http://h{SYSTEM}%2Fapi%2Fv1%2Fdisks", f"{SYSTEM}/api/v1/disks"),
    ("GET", f"http://h{SYSTEM}/api/v1/config%2Fadmin", f"{CONFIG}/admin"),
    ("POST", f"http://h{SYSTEM}/api/v1/factory-reset", f"{SYSTEM}/api/v1/factory-reset"),
    ("GET", f"http://h{SYSTEM}/api/v1/storage%2Fstatus", f"{SYSTEM}/api/v1/storage/status"),
    ("GET", f"{SYSTEM}/api/v1/media/sdb1%2F..%2F..%2Fconfig/files", ""),
    ("GET", f"//h{CONFIG}", ""),
    ("GET", f"{ADDRESS}/..%2F..%2Fconfig", ""),
]

# What vozida logs of each request it is given.
SERVED = re.compile(r"\[server\] ([A-Z]+) (/[^\n]*)\n")
# What korvend asks of vozida by itself.
KORVENDS_OWN = {
    ("GET", "/api/v1/status"),
    ("POST", "/api/v1/clock"),
    ("DELETE", "/api/v1/launcher-ssh-key"),
}


def matches(pattern, path):
    wanted, given = pattern.split("/"), path.split("/")
    return len(wanted) == len(given) and all(
        w == g or (w == "*" and g not in ("", ".", "..")) for w, g in zip(wanted, given)
    )


def reason(method, path, on_machine):
    """Why the guard refuses `method` on vozida's `path`, or None when it lets the request pass."""
    allowed = WEB_CONSOLE + TEXT_CONSOLE * on_machine
    if any(method == m and matches(p, path) for m, p in allowed):
        return None
    if any(method == m and matches(p, path) for m, p in TEXT_CONSOLE):
        return "is served only on the appliance itself"
    return "is not a console route"


@pytest.fixture
def machine(stopped_korvend, vozida, sandbox, cloud):
    korvend = reachable(stopped_korvend, vozida, sandbox, cloud)
    # Its own word to vozida about the administrator's key, which the table must not be taken for.
    korvend.process.wait_for_output("[sshd] Appliance SSH key")
    return korvend


def served(vozida, since):
    return [hit for hit in SERVED.findall(vozida.process.output[since:]) if hit not in KORVENDS_OWN]


def test_vozida_sees_the_path_that_was_judged_whatever_the_targets_form(machine, vozida, cloud):
    callers = {
        "outside": (Client(from_outside), False),
        "tunnel": (Client(lambda: cloud.edge.open(LAUNCHER)), False),
        "machine": (machine, True),
    }
    faults = []
    for name, (client, on_machine) in callers.items():
        for method, target, judged in FORMS:
            since = len(vozida.process.output)
            reply = client.request(method, target, headers={"Content-Length": "0"})
            seen = served(vozida, since)
            case = f"{name}: {method} {target}"
            if judged is None:
                outcome = (reply.status, seen) == (400, [])
            elif judged == "":
                outcome = seen == [] and reply.status < 500
            elif why := reason(method, judged.removeprefix(SYSTEM), on_machine):
                expected = f"Forbidden: {method} {judged} {why}\n"
                outcome = (reply.status, reply.text, seen) == (403, expected, [])
            else:
                outcome = seen == [(method, judged.removeprefix(SYSTEM))] and reply.status != 403
            if not outcome:
                faults.append(f"{case} -> {reply.status} {reply.body[:80]!r}, vozida served {seen}")
    assert faults == []

    # A request that vozida is given shows that its log is read in time.
    since = len(vozida.process.output)
    assert machine.get(ADDRESS).status == 200
    assert served(vozida, since) == [("GET", "/api/v1/network/current-address")]


def test_what_no_server_may_take_two_ways_is_refused(machine, vozida):
    """vozida's own server parses a request's head as korvend's does."""
    heads = {
        b"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n": b"HTTP/1.1 400 ",
        b"GET /health HTTP/1.1\r\nHost: a, b\r\n\r\n": b"HTTP/1.1 400 ",
        b"POST /health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n": (
            b"HTTP/1.1 501 "
        ),
        b"GET x:/health?://h/api/v1/status HTTP/1.1\r\nHost: a\r\n\r\n": b"HTTP/1.1 400 ",
        b"GET * HTTP/1.1\r\nHost: a\r\n\r\n": b"HTTP/1.1 400 ",
    }
    for name, client in {"korvend": machine, "vozida": vozida}.items():
        for head, status in heads.items():
            with client.connect() as connection:
                connection.sendall(head)
                answer = connection.recv(4096)
            assert answer.startswith(status), f"{name}: {head!r} -> {answer[:60]!r}"

    # "*" is OPTIONS's own target, which korvend answers for any path.
    with machine.connect() as connection:
        connection.sendall(b"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n")
        answer = connection.recv(4096)
    assert answer.startswith(b"HTTP/1.1 200 ") and b"Access-Control-Allow-Origin: *" in answer
