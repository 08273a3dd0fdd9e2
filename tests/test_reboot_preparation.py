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



def test_open_streams_hear_the_whole_return_in_order(prepared):
    appliance, _ = prepared
    with (
        appliance.events("/api/stream") as unified,
        appliance.events("/api/components/events") as components,
        appliance.events("/api/events/stream") as history,
    ):
        assert [unified.read().name, unified.read().name] == ["ping", "status"]
        assert components.read().name == "status"
        assert history.read().name == "ping"
        assert appliance.post("/api/reboot/prepare").json() == {"status": "ready"}

        hears_the_return(unified)
        hears_the_return(components, with_history=False)
        assert history.until(main_started).json()["component"] == "ovix"


def main_started(event):
    return event.name == "semanticEvent" and event.json()["message"] == "ovix v1.0.0 started"


def hears_the_return(stream, with_history=True):
    """The stop, then the return's snapshot, and from there each component's transitions up to
    running, none lost or doubled: each begins where the one before it ended. And the main
    component's start."""
    while (event := stream.read(timeout=60)).name != "status":
        change = event.json() if event.name == "stateChange" else {}
        assert change.get("to_state") not in ("starting", "running"), "the return before its status"
    states = {component["name"]: component["state"] for component in event.json()["components"]}
    assert {name: states.get(name) for name in COMPONENTS} == dict.fromkeys(COMPONENTS, "installed")
    changed, started = set(), not with_history
    while not changed >= set(COMPONENTS) or not started or not all(
        states[name] == "running" for name in COMPONENTS
    ):
        event = stream.read()
        assert event.name != "status", f"a second snapshot after {states}"
        if event.name == "stateChange" and (change := event.json())["event"] != "activity_update":
            name = change["component_name"]
            assert change["from_state"] == states[name], (change, states)
            states[name] = change["to_state"]
            changed.add(name)
        started = started or main_started(event)
