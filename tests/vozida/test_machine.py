"""The real executor, in the sandbox. Never send it a clock step: no namespace contains the clock."""

import gzip
import io
import json
import lzma
import os
import re
import threading
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from harness import Client, program_path, wait_for

KEYS = "/home/tovak-admin/.ssh/authorized_keys"
OPTIONS = "no-port-forwarding,no-agent-forwarding,no-X11-forwarding "
SNMP = {
    "enabled": True,
    "allowed_sources": ["10.1.2.3", "10.9.9.9/8", "10.0.0.0/8", "2001:db8::1"],
    "username": "monitor",
    "auth_passphrase": "auth-passphrase-1",
    "priv_passphrase": "priv-passphrase-1",
}


def post(machine, path, body=None, status=200):
    return machine.post("/api/v1/" + path, body).json(status)


def configure(machine, **sections):
    for name, body in sections.items():
        machine.request("PATCH", "/api/v1/config/" + name, body).json()


def sh(sandbox, script):
    return sandbox.run("sh", "-ec", script, check=True).stdout


def log(sandbox):
    return sandbox.path("/opt/tovak/logs/vozida/vozida.log").read_text()


def plug_in(sandbox):
    """Gives the machine an eth0, 192.0.2.1, whose other end lies in the namespace "outside"."""
    sh(
        sandbox,
        """ip netns add outside
        ip link add eth0 address 02:00:00:00:00:01 type veth peer name wire netns outside
        ip addr add 192.0.2.1/24 dev eth0; ip link set eth0 up
        nsenter --net=/run/netns/outside sh -c 'ip addr add 192.0.2.2/24 dev wire; ip link set wire up'""",
    )


def test_the_real_tools_take_the_files_and_hostile_values_stay_data(machine, sandbox):
    proxy = 'http://p/$(touch /run/pwned)`touch /run/pwned`"\\\n;touch /run/pwned'
    sandbox.write("/run/victim", "untouched")
    sandbox.write("/etc/keymap/de.bmap.gz", gzip.compress(b"keys"))
    sandbox.command("loadkmap", script="cat > /run/keymap")
    sh(sandbox, "ln -s /run/victim /tmp/tovak_fw.nft.tmp; ln -s /run/victim /etc/hosts.tmp")
    post(machine.start(), "keyboard/load", {"layout": "de"})
    configure(
        machine,
        proxy={"enabled": True, "http": proxy},
        ntp={"servers": ["192.0.2.9", "x\nallow all"]},
        dns={"servers": ["192.0.2.53"], "search_domains": ["a.example", "b\nnameserver 6.6.6.6"]},
        timezone={"timezone": "../../../run/victim"},
        ssh={"port": 2200},
        admin_password={"admin_password_hash": "$2b$hash"},
    )
    post(machine, "apply")

    assert sh(sandbox, '. /etc/profile.d/proxy.sh; printf %s "$HTTP_PROXY"') == proxy
    assert not sandbox.path("/run/pwned").exists()
    assert sh(sandbox, "cat /run/victim /run/keymap /run/chpasswd.in") == "untouchedkeystovak-admin:$2b$hash\n"
    assert sh(sandbox, "tail -n +7 /etc/resolv.conf") == "search a.example\nnameserver 192.0.2.53\n"
    assert "victim" not in sh(sandbox, "readlink /etc/localtime || true")
    chrony = sh(sandbox, "chronyd -p -f /etc/chrony/chrony.conf")
    assert "server 192.0.2.9 iburst" in chrony and "allow" not in chrony
    sshd = "/usr/sbin/sshd -h /run/key -f /etc/ssh/sshd_config.d/port.conf"
    assert "port 2200" in sh(sandbox, f"mkdir -p /run/sshd; ssh-keygen -qt ed25519 -N '' -f /run/key; {sshd} -t; {sshd} -T")
    restarted = [call[1] for call in sandbox.calls if call[0] == "rc-service" and call[2] == "restart"]
    assert restarted == ["chronyd", "networking", "chronyd", "syslog", "loadkmap", "sshd"]

    configure(machine, admin_password={"admin_password_hash": "x\nroot:y"})
    assert "set admin password" in post(machine, "apply", status=500)["error"]
    assert "root" not in sh(sandbox, "cat /run/chpasswd.in")


def test_the_web_port_is_closed_from_outside_and_stays_so_when_a_load_fails(machine, sandbox):
    def reachable():
        probe = "nsenter --net=/run/netns/outside socat -u /dev/null TCP:192.0.2.1:8080,connect-timeout=2"
        return sandbox.run(*probe.split()).returncode == 0

    plug_in(sandbox)
    sandbox.start("socat", "TCP-LISTEN:8080,fork,reuseaddr", "/dev/null")
    wait_for(reachable)
    machine.start()
    assert not reachable()
    sh(sandbox, "socat -u /dev/null TCP:127.0.0.1:8080")

    configure(machine, snmp=SNMP)
    post(machine, "apply")
    table = sh(sandbox, "nft list ruleset")
    assert "elements = { 10.0.0.0/8 }" in table and table.count("dport 8080") == 1

    sandbox.command("nft", script='echo nonsense >> "$2"; exec /usr/sbin/nft "$@"')
    assert "apply firewall: nft load ruleset: " in post(machine, "apply", status=500)["error"]
    assert sh(sandbox, "/usr/sbin/nft list ruleset") == table
    assert sandbox.calls[-2:] == [["rc-service", "snmpd", "stop"], ["rc-update", "del", "snmpd"]]

    sandbox.command("nft", script='exec /usr/sbin/nft "$@"')
    configure(machine, snmp={"enabled": False}, firewall={"restrict_web_ui": False})
    post(machine, "apply")
    assert reachable()


def test_an_apply_goes_on_after_failures_and_does_not_wait_for_daemons(machine, sandbox):
    machine.start()
    daemon = "tail --pid=$PPID -s 0.1 -f /dev/null &"
    sandbox.command("rc-service", script=f'[ "$2" != restart ] || {{ {daemon} echo busy >&2; exit 1; }}')
    assert post(machine, "apply", status=500)["error"] == (
        "apply failed: apply had 3 errors; first: "
        "restart networking: rc-service networking restart: busy: exit status 1"
    )


def test_passphrases_stored_during_an_apply_stay_pending(machine, sandbox):
    sandbox.write("/opt/tovak/snmp/snmpd.conf", "# kept\n\nusmUser old\nengineBoots 3\n")
    configure(machine.start(), snmp=SNMP)
    sandbox.command("hostname", script="touch /run/begun; until [ -e /run/go ]; do sleep 0.05; done")
    apply = threading.Thread(target=post, args=(machine, "apply"))
    apply.start()
    wait_for(sandbox.path("/run/begun").exists)
    configure(machine, snmp={"auth_passphrase": "auth-passphrase-2"})
    sandbox.write("/run/go", "")
    apply.join()
    assert "auth-passphrase-2" in machine.config.read_text()
    post(machine, "apply")
    assert sh(sandbox, "cd /opt/tovak/snmp; cat snmpd.conf; stat -c '%U %a' snmpd.conf") == (
        "# kept\nengineBoots 3\n"
        'createUser monitor SHA-256 "auth-passphrase-2" AES "priv-passphrase-1"\nsnmp 600\n'
    )


def test_the_managed_key_leaves_other_keys_and_other_files_alone(machine, sandbox):
    old = f"# Managed by Tovak vozida — OVIX launcher SSH key. Do not edit.\n{OPTIONS}old\n"
    sandbox.write(KEYS, f"mine\n{old}also mine")
    machine.start()
    for key in ("first", " second "):
        post(machine, "launcher-ssh-key", {"public_key": key})
    assert sh(sandbox, f"cat {KEYS}; stat -c '%U %a' {KEYS} /home/tovak-admin/.ssh") == (
        f"mine\nalso mine\n# BEGIN TOVAK MANAGED OVIX SSH KEY\n{OPTIONS}second\n"
        "# END TOVAK MANAGED OVIX SSH KEY\ntovak-admin 600\ntovak-admin 700\n"
    )
    machine.delete("/api/v1/launcher-ssh-key").json()
    assert sh(sandbox, f"cat {KEYS}") == "mine\nalso mine\n"

    for plant, error in [
        (f"ln -sf /etc/shadow {KEYS}", "not a regular file"),
        ("cd /home/tovak-admin; rm -r .ssh; ln -s /etc .ssh", "is a symbolic link"),
    ]:
        sh(sandbox, plant)
        assert error in post(machine, "launcher-ssh-key", {"public_key": "k"}, 500)["error"]
    assert sh(sandbox, "stat -c %U /etc") == "root\n"


def test_network_routes_and_a_renamed_card(machine, sandbox):
    plug_in(sandbox)
    sh(sandbox, "ip route add default via 192.0.2.2")
    configure(machine.start(), proxy={"enabled": True, "http": "http://u:hunter2@127.0.0.1:1"})
    card = {"name": "eth0", "mac": "02:00:00:00:00:01", "link_up": True}
    assert machine.get("/api/v1/network-interfaces").json() == {"interfaces": [card]}
    assert post(machine, "network-interfaces/link-check", {"interface": "eth0"})["ok"]
    missing = post(machine, "network-interfaces/link-check", {"interface": "eth9"})
    assert missing["error"] == "No physical link detected on eth9"
    lease = post(machine, "network/dhcp-acquire")
    assert lease == {"ip": "192.0.2.1/24", "gateway": "192.0.2.2", "dns": ["127.0.0.1"]}
    assert machine.get("/api/v1/network/current-address").json()["address"] == "192.0.2.1/24"
    checks = post(machine, "connectivity/check")
    assert checks["link"]["ok"] and checks["gateway"]["mac"] and not checks["proxy"]["ok"]
    assert "hunter2" not in log(sandbox)

    post(machine, "os-setup/complete")
    sh(sandbox, "ip link set eth0 down; ip link set eth0 name lan0")
    machine.restart()
    assert "iface lan0 inet dhcp" in sh(sandbox, "cat /etc/network/interfaces")
    assert "carrier confirmed on lan0" in log(sandbox)


@pytest.mark.parametrize("name, compress", [("os.gz", gzip.compress), ("-os.xz", lzma.compress)])
def test_an_upgrade(machine, sandbox, workdir, name, compress):
    def mounts():
        status = machine.get("/api/v1/partitions/status").json()
        assert [slot["os_image"]["build_id"] for slot in status["partitions"]] == ["one", "two"]
        return sum(call[0] == "mount" for call in sandbox.calls)

    image = os.urandom(1000) * 5000
    packed = compress(image)
    machine.start()
    assert mounts() == 1
    (workdir / name).write_bytes(packed[:-6] + bytes([packed[-6] ^ 1]) + packed[-5:])
    assert "verify bundle: " in post(machine, "partitions/stage", {"bundle_path": name}, 500)["error"]
    assert sandbox.path("/dev/slot_b").read_bytes() == b"old image"

    (workdir / name).write_bytes(packed)
    post(machine, "partitions/stage", {"bundle_path": name})
    post(machine, "partitions/flip")
    assert sandbox.path("/dev/slot_b").read_bytes() == image
    settings = [call[3] for call in sandbox.calls if call[0] == "grub-editenv" and call[2] == "set"]
    assert settings == ["boot_counter=3", "part_b_uuid=new-uuid", "boot_counter=3", "saved_entry=1"]
    assert mounts() == 2 and not list(sandbox.path("/run/vozida/partition-metadata").iterdir())

    sh(sandbox, "ln -sf /dev/full /dev/slot_b")
    error = post(machine, "partitions/stage", {"bundle_path": name}, 500)["error"]
    assert error.startswith("stage bundle: write partition image: write /dev/slot_b after 0 bytes")


def test_slot_mounts_are_removed_even_when_stale_or_busy(machine, sandbox):
    base = "/run/vozida/partition-metadata"
    sh(sandbox, f"mkdir -p '{base}/b- 1' {base}/b-2; touch {base}/file; /bin/mount -t tmpfs none '{base}/b- 1'")
    umount = sandbox.command(
        "umount", script='[ "$1" = -l ] || { echo busy >&2; exit 1; }; /bin/umount "$2" || rm -r "$2/etc"'
    )
    machine.start().get("/api/v1/partitions/status").json()
    assert umount.calls[:2] == [[f"{base}/b- 1"], ["-l", f"{base}/b- 1"]]
    assert sh(sandbox, f"ls {base}") == "file\n"


def test_a_caller_that_leaves_does_not_cut_a_boot_loader_write_short(machine, sandbox):
    machine.start()
    script = "touch /run/begun; until [ -e /run/go ]; do sleep 0.05; done; touch /run/written"
    sandbox.command("grub-editenv", script=script)
    with machine.connect() as leaving:
        leaving.sendall(b"POST /api/v1/partitions/flip HTTP/1.1\r\nHost: v\r\nContent-Length: 0\r\n\r\n")
        wait_for(sandbox.path("/run/begun").exists)
    assert machine.get("/health").text == "OK"
    sandbox.write("/run/go", "")
    wait_for(sandbox.path("/run/written").exists)


def test_grown_disks_are_filled_at_start(machine, sandbox):
    sandbox.tmpfs("/sys/block")
    sandbox.write("/sys/block/nvme1n1", "")
    devices = ("nvme1n1", "mapper/x", "nvme0n1p4", "sdp4")
    sandbox.command("pvs", stdout="".join(f"  /dev/{name} 9 1\n" for name in devices))
    sandbox.command("vgs", stdout=f"  tovak_vg 99 {3 << 30}\n")
    parted, pvresize, lvextend, resize = map(sandbox.command, ("parted", "pvresize", "lvextend", "resize2fs"))
    machine.start()
    wait_for(lambda: len(resize.calls) == 2)
    assert [call[1] for call in parted.calls] == ["/dev/nvme0n1", "/dev/sdp"]
    assert lvextend.calls == [["-L", f"+{1 << 30}b", "/dev/tovak_vg/lv_bulk"]]
    post(machine, "storage/expand", {"disk": "nvme0n1"})
    assert pvresize.calls[-1] == ["/dev/nvme0n1p4"]


def test_media(machine, sandbox):
    stick = {"name": "sdb1", "size": 3 << 29, "fstype": "vfat", "label": ""}
    devices = [
        {"name": "sda", "type": "disk", "rm": "0", "children": [{"name": "sda2", "fstype": "ext4"}]},
        {"name": "sdb", "type": "disk", "size": None, "tran": "usb", "children": [stick]},
        {"name": "sr0", "type": "rom", "size": 1023, "fstype": None},
    ]
    sandbox.command("lsblk", stdout=json.dumps({"blockdevices": devices}))
    for name in ("a/b/c/d/e/x", "a/b/c/d/e/f/deep", ".git/hidden", "$RECYCLE.BIN/old"):
        sandbox.write("/dev/sdb1.d/" + name, b"hi\xff")
    sh(sandbox, "cd /dev/sdb1.d; mkfifo pipe; ln -s /etc/passwd link; truncate -s 1048577 big")
    media = machine.start().get("/api/v1/media").json()["media"]
    assert [(m["id"], m["display_name"], m["size"], m["available"]) for m in media] == [
        ("sdb1", "USB Drive", "1.5G", True), ("sr0", "CD-ROM", "1023B", False),
    ]  # fmt: skip
    assert [disk["name"] for disk in machine.get("/api/v1/disks").json()["disks"]] == ["sda", "sdb"]
    files = machine.get("/api/v1/media/sdb1/files").json()["files"]
    assert [file["path"] for file in files] == ["a/b/c/d/e/x", "big", "link", "pipe"]
    assert post(machine, "media/sdb1/read", {"path": "a/b/c/d/e/x"}) == {"content": "hi\ufffd"}
    for medium, path, error in [
        ("sdb1", "pipe", "read file: not a regular file"),
        ("sdb1", "link", "path traversal detected"),
        ("sdb1", "big", "file too large (1048577 bytes). Maximum size is 1MB"),
        ("sdb1", "a/../big", "invalid file path: must be relative without '..' components"),
        ("sda2", "x", "media sda2 is not an available removable device"),
        ("..", "x", "invalid media ID: .."),
    ]:
        assert post(machine, f"media/{medium}/read", {"path": path}, 500)["error"] == "read media file: " + error
    assert not list(sandbox.path("/run/vozida/mounts").iterdir())

    sandbox.command("mount", script="touch /run/mounted; exec sleep 60")
    with machine.connect() as leaving:
        leaving.sendall(b"GET /api/v1/media/sdb1/files HTTP/1.1\r\nHost: v\r\n\r\n")
        wait_for(sandbox.path("/run/mounted").exists)
    wait_for(lambda: sandbox.calls[-1] == ["umount", "-l", "/run/vozida/mounts/sdb1"])


def test_a_bundle_is_sound_and_holds_no_secret(machine, sandbox, workdir):
    key = "-----BEGIN EC PRIVATE KEY-----\nPLANTED\n-----END EC PRIVATE KEY-----\n"
    sandbox.write("/opt/tovak/logs/app/a.log", f"start\nBearer PLANTED\n{key}end")
    sandbox.write("/opt/tovak/logs/app/a.log.1.gz", gzip.compress(b'{"api_key": "\xffPLANTED"}\n'))
    sandbox.write("/opt/tovak/logs/logdb/logs.db", "PLANTED")
    sandbox.write("/opt/tovak/launcher/appliance-core.manifest.json", '{"token": "PLANTED"}')
    sandbox.write("/run/private", "PLANTED")
    sh(sandbox, "ln -s /run/private /opt/tovak/launcher/appliance-core-update-result.json")
    sh(sandbox, "cd /var/log; ln -s /run/private link; mkfifo pipe")
    sandbox.command("dmesg")
    machine.env = {"TOVAK_HOME": "/opt/tovak", "https_proxy": "http://me:PLANTED@x@proxy:3128"}
    configure(machine.start(), snmp=SNMP | {"auth_passphrase": "PLANTED-PLANTED"})

    reply = machine.get("/api/v1/diagnostics")
    assert reply.headers["Content-Disposition"].startswith('attachment; filename="tovak-debug-')
    (workdir / "route.zip").write_bytes(reply.body)
    sandbox.command("curl", stdout='{"upgrades": [{"phase": "pending"}]}')
    collect = (program_path("vozida"), "collect-diagnostics", "--out", "command.zip")
    assert sandbox.run(*collect, env=machine.env).stderr == "wrote command.zip\n"

    for name, slots in [("route.zip", "**Skipped**"), ("command.zip", "== TOVAK_B: not present")]:
        sandbox.run("unzip", "-t", name, check=True)
        bundle = zipfile.ZipFile(io.BytesIO((workdir / name).read_bytes()))
        pages = {entry: bundle.read(entry).decode(errors="replace") for entry in bundle.namelist()}
        assert not [entry for entry, page in pages.items() if "PLANTED" in page]
        assert bundle.infolist()[0].compress_type == zipfile.ZIP_STORED
        assert pages["logs/app/a.log"].endswith(">\n<redacted:private-key>\nend")
        assert "http://me:<redacted:sha256=" in pages["network.md"] and slots in pages["os-image.md"]
        assert '{"token": "<redacted:' in pages["appliance-core.md"]
        assert "logdb" in pages["storage-usage.md"]
        assert json.loads(pages["manifest.json"])["redactions"] >= 5

    late = sandbox.run(*collect, "--timeout", "0s")
    assert (late.returncode, late.stderr) == (1, "bundle failed: context deadline exceeded\n")


def test_a_caller_that_leaves_ends_the_collection(machine, sandbox):
    sandbox.command("curl", script="touch /run/asked; sleep 600")
    with machine.start().connect() as leaving:
        leaving.sendall(b"GET /api/v1/diagnostics HTTP/1.1\r\nHost: v\r\n\r\n")
        wait_for(sandbox.path("/run/asked").exists)
    wait_for(lambda: "bundle abandoned" in log(sandbox))


def anonymous(process):
    """What the process holds of its own, in bytes: its heaps and stacks, and the pages of its
    libraries that it wrote to."""
    rollup = Path(f"/proc/{process.pid}/smaps_rollup").read_text()
    return int(re.search(r"Anonymous: +(\d+)", rollup)[1]) * 1024


def test_an_idle_vozida_holds_what_it_held_before_bursts_of_requests(machine):
    """The threads that served the bursts had memory of their own: it is given back once they have
    gone, rather than kept for as long as the agent runs."""
    vozida = machine.start()
    before = anonymous(vozida.process)

    def ask(_):
        client = Client(vozida.socket)
        return {client.get("/api/v1/status").status for _ in range(20)}

    for _ in range(3):
        with ThreadPoolExecutor(16) as clients:
            assert set().union(*clients.map(ask, range(16))) == {200}

    def grown():
        return (anonymous(vozida.process) - before) // 1024

    wait_for(lambda: grown() < 512, lambda: f"vozida to give back all but {grown()} kB", 10)
