"""Components under the real korvend: crashes, new releases, and upgrades that wait their turn."""

import pytest

from harness import wait_for

ALWAYS = {"enabled": True, "schedule": [{"days": list(range(7)), "start": "00:00", "end": "24:00"}]}
NEVER = {"enabled": False}


@pytest.fixture
def polling(stopped_korvend):
    """A korvend that polls without pause for new builds."""
    stopped_korvend.env["LAUNCHER_VERSION_POLL_INTERVAL"] = "200ms"
    return stopped_korvend.start()


def schedule(korvend, windows):
    korvend.put("/api/maintenance", windows).json()


def pending(korvend):
    listed = korvend.get("/api/maintenance").json().get("pending_upgrades") or []
    return {upgrade["component"]: upgrade["sha256"] for upgrade in listed}


def test_a_crash_restarts_that_component_alone(korvend, cloud, sandbox):
    korvend.prepare(cloud).launch()
    pids = {name: korvend.wait_for_state(name)["pid"] for name in ("ovix", "collector", "relay")}

    with korvend.events("/api/components/events") as stream:
        stream.read()
        sandbox.run("sh", "-c", f"kill -KILL {pids['ovix']} {pids['relay']}", check=True)
        for _ in range(2):
            failed = stream.until(
                lambda event: event.name == "stateChange"
                and event.json()["event"] == "process_exited"
            ).json()
            assert failed["to_state"] == "failed"
            assert failed["activity"] == "Crashed. Restarting in 2s..."

    for name in ("ovix", "relay"):
        korvend.wait_for_state(name, other_than_pid=pids[name])
    assert korvend.components()["collector"]["pid"] == pids["collector"]
    assert "relay v1.0.0 crashed" in korvend.get("/api/events").text


def test_a_sub_components_release_runs_only_inside_a_window(polling, cloud):
    polling.prepare(cloud).launch()
    schedule(polling, NEVER)
    pids = {name: polling.wait_for_state(name)["pid"] for name in ("collector", "relay")}

    release = cloud.publish("collector", "1.0.0", release=2)
    wait_for(lambda: pending(polling) == {"collector": release.sha256})
    assert polling.components()["collector"]["pid"] == pids["collector"]

    schedule(polling, ALWAYS)
    for name in pids:
        cloud.publish(name, "1.0.0", release=3)
    for name in pids:
        log = polling.home / f"logs/ovix/{name}/{name}.log"
        wait_for(lambda: f"{name} 1.0.0-r3 is starting" in log.read_text())
        polling.wait_for_state(name, other_than_pid=pids[name])


def test_a_deferred_upgrade_keeps_data_and_settings(polling, cloud):
    polling.prepare(cloud, "qg", {"GATEWAY_NAME": "north"}).launch()
    schedule(polling, NEVER)
    pid = polling.wait_for_state("qg")["pid"]
    build = cloud.publish("qg", "1.1.0")
    wait_for(lambda: pending(polling) == {"qg": build.sha256})
    assert polling.components()["qg"]["pid"] == pid

    (polling.home / "data/qg/state").write_text("precious")
    polling.post("/api/maintenance/activate").json()
    assert polling.wait_for_state("qg", other_than_pid=pid)["version"] == "1.1.0"
    for root in ("software", "data"):
        assert str((polling.home / root / "qg").readlink()) == f"qg-1.1.0-{build.sha256[:16]}"
    assert (polling.home / "data/qg/state").read_text() == "precious"
    assert "GATEWAY_NAME=north" in (polling.home / "software/qg/bin/.launcher.env").read_text()
    assert pending(polling) == {}
