"""Only the programs make log records: what a client sends stays inside the record it lands in."""

import re

import pytest

from devcloud.edge import Refused
from harness import wait_for

LAUNCHER = "launcher-0000beef"

# Line breaks that would each start a record of the client's own, made to look like the program's,
# and a byte that a terminal reading bytes takes for the start of an escape sequence.
FORGERIES = [
    "%0a[ERROR]%20[Tunnel%20Server]%20forged",
    "%0d%0a2026/01/01%2000:00:00.000000%20[ERROR]%20[API]%20forged",
    "%0d[WARN]%20[IPC]%20forged%1b[2J",
    "%9b2J%20forged%c2%9b",
]
# Control characters, C1 among them, and what the logs are read with in place of a byte that is not
# UTF-8, as a raw C1 control is.
CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f\ufffd]")

KORVEND_RECORD = re.compile(
    r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} "
    r"\[(DEBUG|INFO|WARN|ERROR)\] \[(API|IPC|Tunnel Server)\] "
)
VOZIDA_RECORD = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[server\] ")


def forged_lines(text, record, least):
    """The lines that hold the client's text, each of which must be a record of the program's."""
    lines = [line for line in text.split("\n") if "forged" in line]
    assert len(lines) >= least, text[-4000:]
    for line in lines:
        assert record.match(line), line
        assert not CONTROL.search(line), repr(line)
    return lines


def launcher_log(korvend):
    return (korvend.home / "logs/launcher/launcher.log").read_text(errors="replace")


@pytest.fixture
def chatty_korvend(stopped_korvend, cloud):
    """At work, with its main component, so that its socket for the component is open too."""
    stopped_korvend.env["LAUNCHER_LOG_LEVEL"] = "DEBUG"
    korvend = stopped_korvend.start().prepare(cloud).launch()
    korvend.wait_for_state("ovix")
    return korvend


def test_a_path_writes_no_record_of_its_own_in_korvends_log(chatty_korvend):
    korvend = chatty_korvend
    for forgery in FORGERIES:
        assert korvend.post(f"/api/upgrade/x{forgery}").status == 400
        # The main component's socket logs the name it is given.
        reply = korvend.ipc.post(f"/api/v1/subcomponents/gw{forgery}/env", json={"env": {}})
        assert reply.status in {200, 404}

    lines = forged_lines(launcher_log(korvend), KORVEND_RECORD, least=4 * len(FORGERIES))
    assert any("[IPC] Received env injection for gw\\n[ERROR]" in line for line in lines)
    assert any("[API] handleUpgradeNow: POST /api/upgrade/x\\r\\n2026" in line for line in lines)
    assert any("[API] handleUpgradeNow: POST /api/upgrade/x\\x9b2J forged\\u009b" in line
               for line in lines), lines  # fmt: skip
    # The copy on standard output, one tagged line each.
    copies = [line for line in korvend.process.output.split("\n") if "forged" in line]
    assert copies and all(line.startswith("[launcher] ") for line in copies), copies
    assert not any(CONTROL.search(line) for line in copies), copies

    # The log database holds the same records, each still the program's.
    def stored():
        found = korvend.get("/api/logs/search?q=forged&components=launcher&limit=1000").json()
        return found["usedDb"] and len(found["matches"]) >= len(lines) and found["matches"]

    matches = wait_for(stored, "the records in the log database")
    assert len(matches) == len(lines)
    for match in matches:
        assert match["level"] in {"DEBUG", "INFO", "WARN"}, match
        assert re.match(r"\[(API|IPC)\] ", match["text"]) and not CONTROL.search(match["text"]), match


def test_a_path_writes_no_record_of_its_own_in_vozidas_log(vozida):
    for forgery in FORGERIES:
        assert vozida.get(f"/api/v1/status{forgery}").status == 404
        assert vozida.post(f"/api/v1/media/sdb1{forgery}/files").status in {404, 405}
    lines = forged_lines(vozida.process.output, VOZIDA_RECORD, least=2 * len(FORGERIES))
    assert any(line.endswith("[server] GET /api/v1/status\\n[ERROR] [Tunnel Server] forged")
               for line in lines), lines  # fmt: skip
    assert any(line.endswith("[server] GET /api/v1/status\\x9b2J forged\\u009b") for line in lines)


def test_a_proxy_request_writes_no_record_of_its_own(korvend, cloud):
    korvend.stop()
    korvend.register(cloud, LAUNCHER)
    korvend.start().process.wait_for_output("[Tunnel] Tunnel started successfully")
    forged = "\r\n2026/01/01 00:00:00.000000 [ERROR] [Tunnel Server] forged\x00"
    asked = [
        {"network": "udp" + forged},
        {"address": "10.0.0.1:22" + forged},
        {"address": "10.0.0.1:22", "requester": "portal" + forged},
    ]
    for request in asked:
        with pytest.raises(Refused):
            cloud.edge.open(LAUNCHER, **request)
    korvend.process.wait_for_output("rejecting proxy request", count=len(asked))
    lines = forged_lines(launcher_log(korvend), KORVEND_RECORD, least=len(asked))
    assert all("[Tunnel Server] Error serving connection: rejecting" in line for line in lines)
