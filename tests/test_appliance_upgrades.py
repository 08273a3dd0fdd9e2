"""The appliance's own upgrades, its clock and its bootstrap file, across the real programs."""

import contextlib
import json
import lzma
import os
import random
import re
import signal
import subprocess
from pathlib import Path

import pytest

from devcloud.archives import build_bundle
from devcloud.catalog import sha256
from harness import TIMEOUT, Vozida, popen, program_path, wait_for

YEAR = 365 * 24 * 3600


def upgrades(korvend):
    return korvend.get("/api/appliance/upgrades").json()


def await_phase(korvend, phase):
    def phases():
        return [row["phase"] for row in upgrades(korvend)["upgrades"] or []]

    korvend.process.wait_for(lambda: phases() == [phase], f"an upgrade to be {phase}")


def apply_now(korvend):
    await_phase(korvend, "pending")
    assert korvend.post("/api/appliance/upgrades/apply-now").json(202)["armed"]


def await_outcome(korvend, kind, text, timeout=TIMEOUT):
    """The event of this kind whose message holds `text`, once no upgrade is left in flight."""

    def settled():
        events = korvend.get(f"/api/events?component={kind}").json()["events"] or []
        found = [event for event in events if text in event["message"]]
        return found and not upgrades(korvend)["apply_now"]["blocked_by"] and found[0]

    return korvend.process.wait_for(settled, repr(text), timeout)


def operate(korvend, cloud):
    """Takes a running korvend to where it polls, with no maintenance window."""
    korvend.prepare(cloud).launch()
    korvend.put("/api/maintenance", {"enabled": False, "schedule": []}).json()
    return korvend


def programs(sandbox, version, vozida=None):
    """Scripts that tell one build from another, and then become the real programs.

    corrin runs korvend as its own user, so the scripts name the programs where anyone finds them.
    """

    def script(name, *flags):
        command = " ".join([str(sandbox.program_path(name)), *flags])
        return f'#!/bin/sh\necho {name} {version}\nexec {command} "$@"\n'

    texts = {
        "korvend": script("korvend"),
        "vozida": vozida or script("vozida", "--stub"),
        "tolvi": f"tolvi {version}",
    }
    return {name: text.encode() for name, text in texts.items()}


@pytest.fixture
def supervised(sandbox, stopped_korvend):
    """korvend 1.0 as the installer leaves it, run as its own user by corrin, beside vozida."""
    korvend = stopped_korvend.on_appliance(Vozida(sandbox))
    old = programs(sandbox, "1.0")
    components = {name: {"version": "1.0", "sha256": sha256(old[name])} for name in old}
    manifest = json.dumps({"version": "1.0", "components": components})
    sandbox.write(korvend.home / "launcher/appliance-core.manifest.json", manifest)
    sandbox.write(korvend.home / "launcher/staged/korvend", old["korvend"])
    sandbox.write(korvend.home / "vozida/staged/vozida", old["vozida"])
    sandbox.write(korvend.home / "tolvi/tolvi", old["tolvi"], 0o755)
    (korvend.home / "logs").mkdir()
    sandbox.run("useradd", "--gid", "tovak", "tovak", check=True)
    sandbox.run("chown", "-R", "tovak:", korvend.home, check=True)
    sandbox.directory.chmod(0o777)

    korvend.process = sandbox.start(program_path("corrin"), *korvend.flags, env=korvend.env)
    korvend.process.wait_for(lambda: korvend.get("/health").status == 200, "korvend")
    return korvend


def test_a_published_bundle_is_promoted_and_reported(supervised, sandbox, cloud):
    cloud.publish("appliance-core", "2.0", build_bundle("2.0", programs(sandbox, "2.0")))
    korvend = operate(supervised, cloud)
    assert upgrades(korvend)["current_versions"]["appliance_core"] == "1.0"
    apply_now(korvend)
    # Well within the minute after which the watcher would have looked by itself.
    await_outcome(korvend, "appliance-core", "updating to v2.0", timeout=40)

    assert await_outcome(korvend, "appliance-core", "update completed")["severity"] == "info"
    assert upgrades(korvend)["current_versions"]["appliance_core"] == "2.0"
    assert upgrades(korvend)["upgrades"] is None
    assert (korvend.home / "tolvi/tolvi").read_text() == "tolvi 2.0"
    assert not (korvend.home / "launcher/appliance-core-update-result.json").exists()
    korvend.wait_for_state("ovix")


def test_a_bundle_whose_vozida_does_not_come_up_is_rolled_back_and_reported(
    supervised, sandbox, cloud
):
    broken = programs(sandbox, "2.0", vozida="#!/bin/sh\nexit 1\n")
    cloud.publish("appliance-core", "2.0", build_bundle("2.0", broken))
    korvend = operate(supervised, cloud)
    apply_now(korvend)

    # corrin gives the new vozida two minutes.
    event = await_outcome(korvend, "appliance-core", "binaries retained", timeout=120 + TIMEOUT)
    assert event["severity"] == "error"
    assert upgrades(korvend)["current_versions"]["appliance_core"] == "1.0"
    assert (korvend.home / "tolvi/tolvi").read_text() == "tolvi 1.0"
    korvend.process.wait_for(lambda: korvend.get("/api/system/api/v1/config").status == 200)


def describe_slot(vozida, slot, version, build_id):
    path = vozida.stub_root / f"partitions/{slot}/etc/tovak/os-image.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"version": version, "build_id": build_id}))


@pytest.mark.parametrize("boots", [True, False])
def test_an_os_image_is_staged_flipped_and_settled(appliance, vozida, cloud, boots):
    describe_slot(vozida, "a", "1.0", "old")
    describe_slot(vozida, "b", "2.0", "new")
    cloud.publish("os-image", "2.0", lzma.compress(b"image"), build_id="new")
    apply_now(operate(appliance, cloud))
    vozida.process.wait_for_output("[stub] Reboot requested")
    assert "WritePartitionImage: partition=b bytes=5" in vozida.process.output

    appliance.stop(signal.SIGKILL)
    if not boots:
        vozida.restart()  # The stub forgets the flip, as a boot loader that falls back does.
    appliance.start()
    await_outcome(appliance, "os-image", "upgraded to v2.0" if boots else "rolled back")
    assert upgrades(appliance)["current_versions"]["os_image"] == ("2.0" if boots else "1.0")


@contextlib.contextmanager
def killed_at(process, call, path=None):
    """Has strace kill `process` as it enters its first `call` (one on `path`, if given)."""
    argv = ["strace", "-o", "/dev/null", "-e", f"inject={call}:signal=KILL", "-p", process.pid]
    if path:
        argv += ["-f", "-P", path]  # Whichever thread it is.
    with popen(argv, stderr=subprocess.PIPE, text=True) as tracer:
        try:
            assert "attached" in tracer.stderr.readline()
            yield
            assert process.wait() == -signal.SIGKILL
        finally:
            tracer.kill()


@pytest.mark.parametrize(
    "call, path, phase, details",
    [
        # Writing the request that corrin would act on.
        ("openat", "launcher/staged/activation.json.tmp", "applying", "launcher stopped before corrin was signaled"),
        # On the way out for corrin to promote the bundle, which it then never does.
        ("exit_group", None, "restarting", "result file missing"),
    ],
)
def test_korvend_killed_while_handing_over_a_bundle_leaves_a_row_the_next_start_settles(
    appliance, sandbox, cloud, call, path, phase, details
):
    cloud.publish("appliance-core", "2.0", build_bundle("2.0", programs(sandbox, "2.0")))
    korvend = operate(appliance, cloud)
    await_phase(korvend, "pending")
    with killed_at(korvend.process, call, path and korvend.home / path):
        apply_now(korvend)
    assert korvend.sql("SELECT phase FROM appliance_upgrades") == [(phase,)]

    # Without corrin's word, five minutes pass before the hand-over counts as lost.
    korvend.sql("UPDATE appliance_upgrades SET updated_at = datetime(updated_at, '-6 minutes')")
    event = await_outcome(korvend.start(), "appliance-core", "update to v2.0 interrupted")
    assert (event["severity"], event["details"]) == ("error", details)
    assert korvend.sql("SELECT kind FROM appliance_upgrades") == []
    assert upgrades(korvend)["current_versions"].get("appliance_core") != "2.0"


def test_korvend_killed_while_vozida_stages_an_image_leaves_a_row_the_next_start_settles(
    appliance, vozida, cloud
):
    describe_slot(vozida, "a", "1.0", "old")
    cloud.publish("os-image", "2.0", lzma.compress(b"image"), build_id="new")
    korvend = operate(appliance, cloud)
    await_phase(korvend, "pending")
    vozida.process.signal(signal.SIGSTOP)  # The staging request then waits for its answer.
    try:
        apply_now(korvend)
        await_phase(korvend, "applying")
        korvend.stop(signal.SIGKILL)
    finally:
        vozida.process.signal(signal.SIGCONT)

    event = await_outcome(korvend.start(), "os-image", "update to v2.0 interrupted before flip")
    assert (event["severity"], event["details"]) == ("error", "build_id=new")
    assert korvend.sql("SELECT kind FROM appliance_upgrades") == []
    assert upgrades(korvend)["current_versions"].get("os_image") != "2.0"


# What the address sanitizer keeps for itself would count in a peak of memory: what the program
# frees, set aside a while to catch a use of it after, and a stack of its own for the frames of
# each thread. Both are kept small here, so that the program's own peak is judged; other builds
# ignore the option.
OWN_PEAK = ":".join(
    filter(None, (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8:detect_stack_use_after_return=0"))
)


def peak_memory(korvend):
    status = Path(f"/proc/{korvend.process.pid}/status").read_text()
    return int(re.search(r"VmHWM:\s*(\d+) kB", status)[1]) << 10


def test_a_large_image_is_resumed_in_little_memory(stopped_korvend, vozida, cloud):
    size = 128 << 20
    korvend = stopped_korvend.on_appliance(vozida)
    operate(korvend.start(env={"LAUNCHER_VERSION_POLL_INTERVAL": "1s", "ASAN_OPTIONS": OWN_PEAK}), cloud)
    before = peak_memory(korvend)
    cloud.fault("storage", "/packages/os-image/", cut_after=size // 2, times=1)
    cloud.publish("os-image", "2.0", random.randbytes(size // 128) * 128)

    await_phase(korvend, "pending")
    fetches = cloud.requests("storage", "/packages/os-image/")
    assert [r.headers["Range"] for r in fetches] == [None, f"bytes={size // 2}-"]
    assert peak_memory(korvend) - before < size // 2


def test_without_an_appliance_there_is_nothing_to_upgrade(korvend):
    assert upgrades(korvend)["upgrades"] == []
    assert korvend.post("/api/appliance/upgrades/apply-now").status == 404


def test_a_clock_two_years_off_is_stepped_through_vozida(stopped_korvend, vozida, cloud):
    cloud.clock_skew = 2 * YEAR
    korvend = stopped_korvend.on_appliance(vozida).start(env={"LAUNCHER_CLOCK_SYNC": "on"})
    status = korvend.post("/api/clock/sync").json()
    assert (status["last_result"], status["claimed_time_tls"]) == ("stepped", True)
    assert status["offset_seconds"] == pytest.approx(2 * YEAR, abs=60)
    assert "[stub] SetSystemClock" in vozida.process.output


def test_neither_the_status_nor_shutdown_waits_for_a_sync(stopped_korvend, cloud):
    silence = cloud.fault("clock", hang=True)
    korvend = stopped_korvend.start()
    wait_for(lambda: silence.hits, "the first sample")
    assert "last_check" not in korvend.get("/api/clock").json()
    assert korvend.get("/api/clock/sync").text == "method not allowed\n"
    assert korvend.stop() == 0
    assert silence.hits < 5


def test_the_bootstrap_file_is_obeyed_once(stopped_korvend, workdir):
    path = workdir / "bootstrap.json"
    path.write_text(json.dumps({"base_domain": "corp.example", "upstream": {"mode": "direct"}}))
    korvend = stopped_korvend.start(env={"LAUNCHER_BOOTSTRAP_CONFIG": path})
    assert "base_domain: corp.example" in korvend.process.output
    assert not path.exists() and path.with_suffix(".json.processed").exists()
