"""An operator watches and maintains a running appliance at the console."""

import json
import lzma
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

import pytest
from harness import password_matches, program_path

PASSWORD = "correct horse battery"
NETWORK = {"interface": "eth0", "mode": "static", "address": "192.0.2.1/24", "gateway": "192.0.2.2"}
SETTINGS = {
    "hostname": "edge-1",
    "network": NETWORK,
    "dns": {"servers": ["192.0.2.53"]},
    "admin_username": "tovak-admin",
    "admin_password_hash": "$2b$12$" + "a" * 53,
}


@pytest.fixture
def dashboard(appliance, vozida, cloud, terminal):
    """Opens the console of an appliance that is set up and runs ovix."""

    def open_console(env=None, settings=None, maintenance=None):
        record = vozida.get("/api/v1/config").json() | SETTINGS | (settings or {})
        vozida.put("/api/v1/config", record).json()
        appliance.post("/api/system/api/v1/os-setup/complete").json()
        appliance.prepare(cloud).launch()
        appliance.put("/api/maintenance", maintenance or {"enabled": False, "schedule": []}).json()
        env = {"TERM": "xterm-256color"} | (env or {})
        return terminal(program_path("tolvi"), env=env, size=(160, 64))

    return open_console


def test_shows_the_component_and_recovers_with_korvend(dashboard, appliance):
    tolvi = dashboard()
    pid = appliance.wait_for_state("ovix")["pid"]
    tolvi.wait_for("[Running]", f" {pid} ", "CPU:", " GB (", "INFO", "192.0.2.53")

    appliance.stop()
    tolvi.wait_for("Process status (/api/process/status): no response", "[Running]")
    appliance.start()
    tolvi.wait_for(f" {appliance.wait_for_state('ovix')['pid']} ")
    tolvi.wait_until_gone("no response")


def test_changes_reach_vozidas_record(dashboard, vozida):
    tolvi = dashboard()
    tolvi.wait_for("Component Health")
    tolvi.press("2")
    tolvi.click(*tolvi.find("192.0.2.1/24"))
    tolvi.press("C-u")
    tolvi.type("192.0.2.9/25\r\r, 192.0.2.54\r\r")
    tolvi.wait_for("Network settings applied.")

    def change(keys, typed, outcome):
        tolvi.press(*keys)
        tolvi.wait_for("Esc Cancel")
        tolvi.type(typed)
        tolvi.wait_until_gone("Esc Cancel")
        tolvi.wait_for(outcome)

    tolvi.press("3")
    tolvi.wait_for("│ 22 ")
    change(["Up", "Enter"], f"{PASSWORD}\r{PASSWORD}\r\r", "Change Password")
    change(["Up", "Enter"], " \r10.0.0.5\rnms\rauth-phrase-1\rpriv-phrase-1\r", "Enabled (1 source)")
    change(["Up", "Up", "Enter"], "00\r", "│ 2200 ")

    stored = vozida.config.read_text()
    record = json.loads(stored)
    assert record["network"]["address"] == "192.0.2.9/25"
    assert record["dns"]["servers"] == ["192.0.2.53", "192.0.2.54"]
    assert record["ssh"]["port"] == 2200
    assert record["snmp"]["allowed_sources"] == ["10.0.0.5"]
    assert record["snmp"]["provisioned_user"] == "nms"
    assert password_matches(PASSWORD, record["admin_password_hash"])
    assert PASSWORD not in stored and "phrase-1" not in stored


def test_applies_a_pending_update(dashboard, vozida, cloud):
    for slot, version in [("a", "1.0"), ("b", "2.0")]:
        image = vozida.stub_root / f"partitions/{slot}/etc/tovak/os-image.json"
        image.parent.mkdir(parents=True, exist_ok=True)
        image.write_text(json.dumps({"version": version, "build_id": f"build-{slot}"}))
    cloud.publish("os-image", "2.0", lzma.compress(b"image"), build_id="build-b")
    tolvi = dashboard()
    tolvi.wait_for("Component Health")

    tolvi.press("4")
    tolvi.wait_for("Maintenance window: Disabled", "OS updates", "build-b", "Pending")
    tolvi.press("a")
    tolvi.wait_for("Apply 1 pending appliance update?")
    tolvi.press("y")
    vozida.process.wait_for_output("[stub] Reboot requested")


def new_york_offset():
    """The offset of New York's clocks now, which the rule of the same name below follows."""
    summer = datetime.now(ZoneInfo("America/New_York")).utcoffset() == timedelta(hours=-4)
    return "-04:00" if summer else "-05:00"


@pytest.mark.parametrize(
    "tz, offset",
    [
        ("XXX5", "-05:00"),
        ("<-05>5", "-05:00"),
        ("EST5EDT,M3.2.0,M11.1.0", None),
        ("<-05>5<-04>,0/0,J365/25", "-04:00"),  # Summer time all year round.
    ],
)
def test_shows_the_window_at_the_offset_of_a_tz_rule(dashboard, tz, offset):
    offset = offset or new_york_offset()
    sunday_night = {"enabled": True, "schedule": [{"days": [0], "start": "02:00", "end": "04:00"}]}
    tolvi = dashboard(env={"TZ": tz}, settings={"timezone": ""}, maintenance=sunday_night)
    tolvi.wait_for("Component Health")
    tolvi.press("4")
    local = {"-05:00": "Sat 21:00-23:00", "-04:00": "Sat 22:00-00:00"}[offset]
    tolvi.wait_for(f"Maintenance window: Sun 02:00-04:00 UTC ({local} UTC{offset})")


def test_reboots_and_shuts_down_through_korvend(dashboard, vozida):
    tolvi = dashboard()
    tolvi.wait_for("Component Health")
    tolvi.press("3")
    tolvi.wait_for("Reboot Appliance")
    for row, question, outcome in [
        ([], "reboot", "[stub] Reboot requested"),
        (["Down"], "shut down", "[stub] Shutdown requested"),
    ]:
        tolvi.press(*row, "Enter")
        tolvi.wait_for(f"Are you sure you want to {question} the appliance?")
        tolvi.press("Enter")
        vozida.process.wait_for_output(outcome)
        tolvi.press("Escape")
        tolvi.wait_until_gone("Are you sure")
