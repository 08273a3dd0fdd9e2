"""A reboot preparation that no reboot follows: what korvend says meanwhile, and what it does after."""


import pytest

from harness import wait_for

COMPONENTS = ("ovix", "collector", "relay")
REFUSAL = "components are stopped for a reboot\n"


@pytest.fixture
def prepared(stopped_korvend, vozida, cloud):
    """An appliance whose components run, with a short wait for the reboot; and their pids."""
    appliance = stopped_korvend.on_appliance(vozida).start(env={"LAUNCHER_REBOOT_WAIT": "6s"})
    appliance.prepare(cloud).launch()
    pids = {name: appliance.wait_for_state(name)["pid"] for name in COMPONENTS}
    return appliance, pids


def test_the_components_read_as_stopped_refuse_commands_and_come_back(prepared):
    appliance, pids = prepared
    with appliance.events("/api/stream") as stream:
        assert stream.read().data == "connected"
        assert stream.read().name == "status"
        assert appliance.post("/api/reboot/prepare").json() == {"status": "ready"}

        listed = appliance.components()
        assert {name: listed[name]["state"] for name in COMPONENTS} == dict.fromkeys(
            COMPONENTS, "stopped"
        )
        assert not any("pid" in listed[name] for name in COMPONENTS)
        assert appliance.get("/api/process/status").json()["status"] == "stopped"
        for command in ("restart", "stop"):
            for name in ("ovix", "relay"):
                answer = appliance.post(f"/api/components/{command}?name={name}")
                assert (answer.status, answer.text) == (503, REFUSAL), (command, name)
        restart_all = appliance.post("/api/operations/restart-all")
        assert (restart_all.status, restart_all.text) == (503, REFUSAL)

        # The stream tells of the stop, and then follows the new supervisor from a new snapshot.
        stopped = set()
        while stopped != set(COMPONENTS):
            change = stream.until("stateChange").json()
            if change["to_state"] == "stopped":
                stopped.add(change["component_name"])
        assert stream.until("status").json()["components"][0]["name"] == "ovix"

    for name, pid in pids.items():
        appliance.wait_for_state(name, other_than_pid=pid)
    assert appliance.process.output.count("No reboot followed the preparation") == 1
    # They come back as they were, down to where their output goes.
    for log in ("ovix/ovix.log", "ovix/relay/relay.log"):
        assert (appliance.home / "logs" / log).read_text().count(" is ready") == 2, log
    restarted = appliance.post("/api/components/restart?name=relay")
    assert restarted.json()["status"] == "restarting"


def test_a_second_preparation_puts_the_return_off_and_korvend_stops_cleanly_meanwhile(prepared):
    appliance, pids = prepared
    for _ in range(2):
        assert appliance.post("/api/reboot/prepare").json() == {"status": "ready"}
    assert appliance.components()["ovix"]["state"] == "stopped"
    for name, pid in pids.items():
        appliance.wait_for_state(name, other_than_pid=pid)
    assert appliance.process.output.count("No reboot followed the preparation") == 1
    assert appliance.process.output.count("Initializing supervisor") == 2

    # Prepared again, korvend ends at once and leaves nothing behind to start them.
    assert appliance.post("/api/reboot/prepare").json() == {"status": "ready"}
    assert appliance.stop() == 0
    assert "Shutdown complete" in appliance.process.output
    assert appliance.process.output.count("No reboot followed the preparation") == 1
    wait_for(lambda: not appliance.component_processes(), "no component left")
