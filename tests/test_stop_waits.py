"""A stop ends what waits on the store: SIGTERM while many wizard saves are queued for it ends
korvend at once, each save is either done and answered or not done, and what a restarted korvend
reads back is a save whose client was told it was done."""

import json
import time

import pytest

from harness import wait_for
from test_bounds import tcp
from test_bounds_door import Resets, heard_until_closed, stop_timed
from test_request_bodies import MiB, padded

# Floods judge how soon korvend answers: they run one at a time, not beside each other.
pytestmark = pytest.mark.xdist_group("floods")

# How soon korvend ends on SIGTERM beside queued saves, in every build.
STOP_WITHIN = 3
STORED = "d" * 8_388_000
STOPPING = b"Server stopping\n"
# What the saves of clients that reset are tagged with.
RESET = "reset"


def small_save(tag):
    body = json.dumps({"config_data": {"tag": tag}}).encode()
    head = (
        f"POST /api/wizard/state HTTP/1.1\r\nHost: korvend\r\nConnection: close\r\n"
        f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
    )
    return head.encode() + body


def whole_save(size):
    """A save of `size` bytes that leaves the stored certificates as they are."""
    body = padded({"config_data": {"tag": RESET, "pad": "p" * (size - 100)}}, size)
    head = f"POST /api/wizard/state HTTP/1.1\r\nHost: korvend\r\nContent-Length: {len(body)}\r\n\r\n"
    return head.encode() + body


def answer_of(heard):
    """The status and body of the one answer on a connection; None when it was closed unanswered
    or cut short."""
    head, _, body = heard.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    if not lines[0].startswith(b"HTTP/1.1 "):
        return None
    length = next((int(line.split(b":")[1]) for line in lines if line.lower().startswith(b"content-length:")), None)
    if length is None or len(body) != length:
        return None
    return int(lines[0].split()[1]), body


@pytest.mark.parametrize(
    "saves, resets", [(128, False), (400, False), (128, True)],
    ids=["128 saves", "400 saves", "128 saves beside whole 1 MiB saves that reset"],
)
def test_sigterm_ends_korvend_at_once_beside_queued_wizard_saves(stopped_korvend, saves, resets):
    """One stored progress of 8 MiB, then small saves all at once, SIGTERM 3 s later (beside clients
    that send whole saves of 1 MiB and reset, at every stage): korvend ends within seconds, every
    client of a small save is told either that it was saved or that the server stops, and korvend
    started again on the same home reads back a save whose client was told 200."""
    korvend = stopped_korvend.start()
    stored = {"certificates": {"method": "upload", "domain": STORED}}
    assert korvend.post("/api/wizard/state", stored, timeout=60).json() == {"status": "ok"}
    sources = [f"127.0.1.{1 + i}" for i in range(32)] if resets else []
    with Resets(sources, whole_save(1 * MiB)) as resetting:
        if resets:
            wait_for(lambda: resetting.count >= 200, "the resets", timeout=60)
        clients = []
        for n in range(saves):
            connection = tcp(8080)()
            connection.sendall(small_save(f"small{n}"))
            clients.append(connection)
        # As the fault was seen: the saves have been queued for a while when the stop comes.
        time.sleep(3)
        code, took = stop_timed(korvend)
    answers = [answer_of(heard_until_closed(connection)) for connection in clients]
    for connection in clients:
        connection.close()
    told = {status: [n for n, answer in enumerate(answers) if answer and answer[0] == status] for status in (200, 503)}
    print(f"korvend ended {took:.2f} s after SIGTERM; {len(told[200])} saved, {len(told[503])} told it stops")
    assert code == 0
    assert took < STOP_WITHIN
    for n, answer in enumerate(answers):
        assert answer in [(200, b'{"status":"ok"}\n'), (503, STOPPING)], (n, answer)

    progress = korvend.start().get("/api/wizard/state", timeout=60).json()
    told_saved = {f"small{n}" for n in told[200]}
    # A save of a client that reset may have come last: that client chose to hear nothing.
    assert progress["config_data"]["tag"] in told_saved | ({RESET} if resets else set())
    assert progress["certificates"] == stored["certificates"]
