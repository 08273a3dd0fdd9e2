"""A component's output through the real korvend: paged, searched and exported over HTTP."""

import csv
import io
import os
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import pytest

from harness import wait_for

# Nine hours ahead of UTC, which the web console sends its bounds in.
ZONE = "Asia/Tokyo"


def utc(delta):
    """As the web console writes it."""
    moment = datetime.now(timezone.utc) + delta
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def last_hour():
    return f"start={utc(timedelta(hours=-1))}&end={utc(timedelta(minutes=5))}"


def texts(korvend, route):
    reply = korvend.get(f"/api/logs/{route}").json()
    return reply, [line["text"] for line in reply.get("lines", reply.get("matches", []))]


@pytest.fixture
def tokyo(stopped_korvend):
    stopped_korvend.env["TZ"] = ZONE
    return stopped_korvend


def test_a_components_lines_are_paged_searched_and_exported_outside_utc(tokyo, cloud):
    korvend = tokyo.start().prepare(cloud).launch()
    pid = korvend.wait_for_state("ovix")["pid"]

    def ready():
        reply, lines = texts(korvend, f"merged?components=ovix,launcher&lines=5000&{last_hour()}")
        return "ovix is ready" in lines and reply

    page = wait_for(ready, "the component's line in the last hour")
    assert page["usedDb"] and "ovix" in page["components"]
    line = next(line for line in page["lines"] if line["text"] == "ovix is ready")
    assert (line["component"], line["level"], line["pid"]) == ("ovix", "INFO", pid)
    stamped = datetime.strptime(line["timestamp"], "%Y/%m/%d %H:%M:%S.%f")
    assert abs(stamped.replace(tzinfo=ZoneInfo(ZONE)) - datetime.now(timezone.utc)) < timedelta(
        minutes=5
    )

    # The page before the oldest line, and the lines that came after the newest.
    older = korvend.get(f"/api/logs/merged?components=ovix&before_id={line['id']}").json()
    assert all(earlier["id"] < line["id"] for earlier in older["lines"])
    newer = korvend.get(f"/api/logs/merged?components=ovix&after_id={line['id']}").json()
    assert not newer["hasMore"] and all(later["id"] > line["id"] for later in newer["lines"])

    found, matches = texts(korvend, f"search?q=ready&components=ovix&{last_hour()}")
    assert found["usedDb"] and "ovix is ready" in matches
    # No FTS5 syntax, so the file answers.
    scanned, matches = texts(korvend, "search?q=1.0.0-r&components=ovix")
    assert "usedDb" not in scanned and any("is starting" in text for text in matches)

    export = korvend.get(f"/api/logs/export?components=ovix&q=ready&{last_hour()}")
    assert export.status == 200
    assert 'filename="launcher-logs-' in export.headers["Content-Disposition"]
    rows = list(csv.reader(io.StringIO(export.body.decode("utf-8-sig"))))
    assert rows[0] == ["Timestamp", "Component", "PID", "Level", "Message"]
    assert [line["timestamp"], "ovix", str(pid), "INFO", "ovix is ready"] in rows[1:]

    rejected = korvend.get("/api/logs/export?components=ovix&q=rdp-proxy")
    assert rejected.status == 500 and rejected.text.startswith("stream query failed: ")


def test_only_korvend_reads_its_databases(stopped_korvend):
    """They hold what the components log, and the secrets among it."""
    usual = os.umask(0o022)
    try:
        korvend = stopped_korvend.start()
    finally:
        os.umask(usual)
    databases = [korvend.home / name for name in ("logs/logdb/logs.db", "launcher/metrics.db")]
    files = [db.with_name(db.name + side) for db in databases for side in ("", "-wal", "-shm")]
    wait_for(lambda: all(file.exists() for file in files), "the databases and their side files")
    modes = {file.name: file.stat().st_mode & 0o777 for file in files}
    assert modes == {file.name: 0o600 for file in files}


def test_a_damaged_log_database_leaves_the_files(tokyo, cloud):
    database = tokyo.home / "logs/logdb/logs.db"
    database.parent.mkdir(parents=True)
    database.write_bytes(b"not a database " * 1000)
    korvend = tokyo.start().prepare(cloud).launch()
    korvend.wait_for_state("ovix")

    def ready():
        _, lines = texts(korvend, f"merged?components=ovix&{last_hour()}")
        return "[INFO] ovix is ready" in " ".join(lines)

    wait_for(ready, "the component's line from its file")
    page = korvend.get("/api/logs/merged?components=ovix").json()
    assert "usedDb" not in page
    assert korvend.get("/api/logs/export?components=ovix").status == 500
    assert korvend.get("/health").status == 200


def test_a_full_disk_costs_lines_and_they_flow_again_once_there_is_room(tokyo, cloud, sandbox):
    logs = tokyo.home / "logs"
    sandbox.tmpfs(logs, size="8m")
    korvend = tokyo.start().prepare(cloud).launch()
    pid = korvend.wait_for_state("ovix")["pid"]
    wait_for(lambda: texts(korvend, "search?q=ready&components=ovix")[0].get("usedDb"))

    filler = sandbox.path(logs / "filler")
    sandbox.run("sh", "-c", f"cat /dev/zero > {logs / 'filler'}")
    wait_for(lambda: "after non-retryable flush error" in korvend.process.output, "a lost batch")
    newest = korvend.get("/api/logs/merged?components=ovix,launcher").json()["newestId"]
    assert korvend.get("/health").status == 200
    assert korvend.components()["ovix"]["pid"] == pid

    filler.unlink()

    def flowing():
        page = korvend.get(f"/api/logs/merged?components=ovix&after_id={newest}").json()
        return page.get("usedDb") and page["lines"]

    wait_for(flowing, "lines in the database again")
