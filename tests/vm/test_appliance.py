"""The whole appliance in a virtual machine: installed onto a blank disk, set up, used and upgraded."""

import pytest

from devcloud.archives import build_bundle
from vm.machine import IMAGES

PROGRAMS = ("korvend", "vozida", "tolvi")

SETTINGS = {
    "hostname": "edge-1",
    "dns": {"servers": ["10.0.2.3"]},
    "admin_username": "tovak-admin",
    "admin_password_hash": "$2b$12$" + "a" * 53,
}


def user_of(machine, pid):
    return machine.run(f"stat -c %U /proc/{pid}")


def grubenv(machine):
    listed = machine.run("grub-editenv /boot/efi/grub/grubenv list")
    return dict(line.split("=", 1) for line in listed.splitlines())


def set_up_os(machine):
    """Does what the console's OS-setup screens send, with the address that DHCP gave."""
    address = machine.get("/api/system/api/v1/network/current-address")["address"]
    network = {"interface": "eth0", "mode": "dhcp", "address": address, "gateway": "10.0.2.2"}
    record = machine.get("/api/system/api/v1/config") | SETTINGS | {"network": network}
    machine.put("/api/system/api/v1/config", record)
    machine.post("/api/system/api/v1/apply")
    machine.post("/api/system/api/v1/os-setup/complete")
    machine.wait_for(lambda: machine.get("/api/status")["stage"] == "tovak_wizard", "the wizard")


def launch(machine, cloud, component="ovix"):
    """Takes the product wizard's steps, and returns the main component's status once it runs."""
    assert machine.post("/api/connectivity/test", {"mode": "direct"})["success"]
    package = machine.post("/api/package/metadata", {"component": component})
    assert machine.events(f"/api/package/download?component={component}")[-1]["complete"]
    pair = cloud.authority.issue(f"{component}.example")
    build = {key: package[key] for key in ("version", "sha256", "docker_digest")}
    progress = {
        "component": build | {"package": component, "installation_mode": "bootstrap"},
        "config": {"ADMIN_PASSWORD": "first-secret"},
        "certificates": {"method": "upload", "upload": {"cert": pair.cert, "key": pair.key}},
    }
    machine.post("/api/wizard/state", progress)
    outcome = machine.events("/api/wizard/launch")[-1]
    assert outcome.get("complete"), outcome
    machine.put("/api/maintenance", {"enabled": False, "schedule": []})
    return running(machine, component)


def running(machine, name, other_than=None):
    def status():
        listed = machine.get("/api/components/status")["components"] or []
        found = {component["name"]: component for component in listed}.get(name, {})
        return found.get("state") == "running" and found.get("pid") != other_than and found

    return machine.wait_for(status, f"{name} to run")


def upgrades(machine):
    return machine.get("/api/appliance/upgrades")


def apply_now(machine):
    def pending():
        rows = (machine.attempt("/api/appliance/upgrades") or {}).get("upgrades") or []
        return [row["phase"] for row in rows] == ["pending"]

    machine.wait_for(pending, "an upgrade to be pending")
    assert machine.request("POST", "/api/appliance/upgrades/apply-now")


def outcome(machine, kind, text):
    def found():
        reply = machine.attempt(f"/api/events?component={kind}") or {}
        return next((event for event in reply.get("events") or [] if text in event["message"]), None)

    return machine.wait_for(found, repr(text))


def in_operation(machine, cloud):
    """A freshly installed appliance, set up and running its main component."""
    machine.install()
    machine.power_on()
    machine.reach_cloud()
    set_up_os(machine)
    return launch(machine, cloud)


@pytest.mark.parametrize("machine", ["bios", "uefi"], indirect=True)
def test_installs_onto_a_blank_disk_and_boots(machine):
    machine.install()
    machine.power_on()

    assert machine.get("/api/status")["stage"] == "os_setup"
    assert machine.get("/api/status")["deployment_mode"] == "appliance"
    env = grubenv(machine)
    assert (env["saved_entry"], env["boot_counter"]) == ("0", "3")
    assert machine.run("findmnt -no SOURCE /") == machine.run("blkid -t PARTLABEL=TOVAK_A -o device")
    korvend = machine.run("pgrep -x korvend")
    assert user_of(machine, korvend) == "tovak"
    assert machine.run("pgrep -x tolvi")  # On the console.
    assert machine.run("stat -c '%U %a' /run/vozida.sock") == "root 660"
    for folder in ("launcher", "software", "data", "logs", "seeds", "logs/launcher"):
        assert machine.run(f"stat -c %U /opt/tovak/{folder}") == "tovak", folder
    assert machine.run("stat -c %U /opt/tovak/vozida /opt/tovak/grub") == "root\nroot"


def test_a_component_set_up_through_the_wizard_runs_and_outlives_a_reboot(machine, cloud):
    component = in_operation(machine, cloud)
    assert user_of(machine, component["pid"]) == "tovak"
    assert machine.get("/api/status")["stage"] == "operation"

    machine.reboot()
    again = running(machine, "ovix", other_than=component["pid"])
    assert user_of(machine, again["pid"]) == "tovak"
    assert grubenv(machine)["boot_counter"] == "3"


def publish_appliance_core(cloud, version):
    """The programs that are installed already, under a newer version."""
    programs = {name: (IMAGES / "programs" / name).read_bytes() for name in PROGRAMS}
    cloud.publish("appliance-core", version, build_bundle(version, programs))


def test_the_appliance_core_and_then_the_os_are_upgraded(machine, cloud):
    publish_appliance_core(cloud, "2.0.0")
    in_operation(machine, cloud)
    korvend = machine.run("pgrep -x korvend")

    apply_now(machine)
    outcome(machine, "appliance-core", "update completed")
    assert upgrades(machine)["current_versions"]["appliance_core"] == "2.0.0"
    assert machine.run("pgrep -x korvend") != korvend
    component = running(machine, "ovix")

    cloud.publish("os-image", "2.0.0", (IMAGES / "os-second.img.xz").read_bytes(), build_id="second")
    machine.restart()  # So as not to wait for its next look.
    apply_now(machine)
    machine.await_boot()
    outcome(machine, "os-image", "upgraded to v2.0.0")
    assert machine.run("findmnt -no SOURCE /") == machine.run("blkid -t PARTLABEL=TOVAK_B -o device")
    assert '"build_id": "second"' in machine.run("cat /etc/tovak/os-image.json")
    assert grubenv(machine)["saved_entry"] == "1"
    running(machine, "ovix", other_than=component["pid"])


def test_an_os_image_that_never_comes_up_gives_way_to_the_old_slot(machine, cloud):
    cloud.publish("os-image", "3.0.0", (IMAGES / "os-broken.img.xz").read_bytes(), build_id="broken")
    in_operation(machine, cloud)
    apply_now(machine)
    machine.await_boot()

    assert machine.serial.count("this image is broken") == 3
    assert machine.run("findmnt -no SOURCE /") == machine.run("blkid -t PARTLABEL=TOVAK_A -o device")
    outcome(machine, "os-image", "rolled back")
    assert upgrades(machine)["current_versions"]["os_image"] == "1.0.0"
    running(machine, "ovix")


@pytest.mark.parametrize("moment", ["staging an OS image", "promoting the appliance core"])
def test_a_power_cut_leaves_an_appliance_that_boots_and_runs(machine, cloud, moment):
    if moment == "staging an OS image":
        cloud.publish("os-image", "2.0.0", (IMAGES / "os-second.img.xz").read_bytes(), build_id="second")
        log, line = "vozida/*", "[alpine] writing image to"
    else:
        publish_appliance_core(cloud, "2.0.0")
        log, line = "launcher/corrin.log", "Bundle extracted"
    in_operation(machine, cloud)
    apply_now(machine)
    machine.wait_for(lambda: line in machine.run(f"cat /opt/tovak/logs/{log}"), moment)
    machine.cut_power()

    machine.power_on()
    assert grubenv(machine)["boot_counter"] == "3"
    running(machine, "ovix")
    assert machine.get("/api/status")["stage"] == "operation"
