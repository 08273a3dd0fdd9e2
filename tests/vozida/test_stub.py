"""Every route of `vozida --stub`."""

import gzip
import http.server
import io
import json
import stat
import threading
import zipfile

import pytest

from harness import Client, Vozida, program_path

SECTIONS = "keyboard, hostname, network, dns, timezone, ntp, proxy, ssh, firewall, snmp, admin_password"
SNMP = {
    "enabled": True,
    "allowed_sources": ["10.0.0.0/8"],
    "username": "monitor",
    "auth_passphrase": "auth-passphrase-1",
    "priv_passphrase": "priv-passphrase-1",
}


def call(vozida, line, body=None, status=200):
    method, path = line.split()
    raw = body if isinstance(body, bytes) else None
    reply = vozida.request(method, "/api/v1/" + path, None if raw else body, body=raw)
    return reply.json(status)


def test_plain_answers(vozida):
    link = {"interface": "eth0", "link_up": True, "ok": True}
    for line, body, expected in [
        ("GET config/timezone", None, {"timezone": "UTC"}),
        ("PATCH config/hostname", {}, {"hostname": ""}),
        ("PATCH config/dns", {"servers": None}, {"servers": [], "search_domains": []}),
        ("POST keyboard/load", {"layout": "de"}, {"status": "loaded", "layout": "de"}),
        ("PATCH config/keyboard", {"variant": "x"}, {"layout": "de", "variant": "x"}),
        ("GET network-interfaces", None, {"interfaces": None}),
        ("POST network-interfaces/link-check", {"interface": " eth0 "}, link),
        ("GET network/current-address", None, {"interface": "eth0", "address": "192.168.1.50/24"}),
        ("POST network/dhcp-acquire", None, {"ip": "192.168.1.50", "gateway": "192.168.1.1", "dns": ["8.8.8.8"]}),
        ("GET media/sdz/files", None, {"files": []}),
        ("POST media/sr0/read", {"path": "a.conf"}, {"content": "(stub) content of a.conf from sr0"}),
        ("POST storage/expand", {"disk": "sda"}, {"status": "expanded", "disk": "sda"}),
        ("POST storage/add-disk", {"disk": "sdb"}, {"status": "added", "disk": "sdb"}),
        ("POST launcher-ssh-key", {"public_key": "k"}, {"installed": True}),
        ("DELETE launcher-ssh-key", None, {"removed": True}),
        ("GET clock", None, {"lease_active": False}),
        ("POST clock", {"heartbeat": True, "target_unix_ms": 1}, {"status": "lease_refreshed"}),
        ("POST clock", {"target_unix_ms": 4765132799999}, {"status": "stepped", "target": "2120-12-31T23:59:59Z"}),
    ]:  # fmt: skip
        assert call(vozida, line, body) == expected, line
    assert call(vozida, "GET clock")["lease_active"]
    assert [disk["name"] for disk in call(vozida, "GET disks")["disks"]] == ["sda", "sdb"]
    assert [each["label"] for each in call(vozida, "GET media")["media"]] == ["SAMPLE", None, None]
    for name, size in [("a.key", 176), ("a.pem", 289)]:
        assert len(call(vozida, "POST media/sdb1/read", {"path": name})["content"]) == size
    assert call(vozida, "GET storage/status")["vg_free_bytes"] == 36 << 30
    checks = call(vozida, "POST connectivity/check", {"tovak_services": True})
    assert [(name, check["ok"]) for name, check in checks.items()] == [
        ("dns", False), ("gateway", True), ("link", True), ("proxy", True), ("tovak_services", False),
    ]  # fmt: skip
    assert vozida.delete("/health").text == "OK"
    assert vozida.get("/api/v1/../v1/status").status == 404


def test_refusals(vozida):
    for line, body, status, error in [
        ("DELETE status", None, 405, "method not allowed"),
        ("GET reboot", None, 405, "method not allowed"),
        ("POST diagnostics", None, 405, "method not allowed"),
        ("POST config/dns", None, 405, "method not allowed"),
        ("GET media/sr0/read", None, 405, "method not allowed"),
        ("POST config/", None, 400, "missing section name, valid: " + SECTIONS),
        ("GET config/x", None, 404, "unknown section: x, valid: " + SECTIONS),
        ("PATCH config/x", {}, 400, "patch failed: unknown section: x"),
        ("PUT config", b"{", 400, "invalid request bodyJSON: "),
        ("PUT config", {"keyboard": {"layout": "../x"}}, 400, "keyboard.layout: keymap data /etc/keymap/../x.bmap.gz not"),
        ("POST keyboard/load", {}, 400, "layout is required"),
        ("POST factory-reset", None, 400, "invalid JSON: "),
        ("POST factory-reset", {"mode": "half"}, 400, 'mode must be "full"'),
        ("POST network-interfaces/link-check", {"interface": "eth0; reboot"}, 400, "invalid interface name"),
        ("GET media/sdb1", None, 400, "expected /api/v1/media/{id}/{action}"),
        ("GET media/sdb1/a/b", None, 404, "unknown media action: a/b"),
        ("POST media/sdb1/read", {}, 400, "path is required"),
        ("POST clock", {"target_unix_ms": -1}, 400, "target_unix_ms or heartbeat required"),
        ("POST clock", {"target_unix_ms": 4765132800000}, 500, "set clock: clock target 2121-01-01T00:00:00Z outside"),
        ("POST clock", {"target_unix_ms": 2**63 - 1}, 500, "set clock: clock target 9999-"),
        ("POST launcher-ssh-key", {"public_key": " "}, 500, "install launcher ssh key: empty public key"),
        ("POST launcher-ssh-key", {"public_key": "a\nb"}, 500, "install launcher ssh key: public key must be a single"),
        ("POST partitions/stage", {}, 400, "bundle_path is required"),
        ("POST partitions/stage", {"bundle_path": "/dev/zero"}, 500, "stage bundle: verify bundle: open /dev/zero: not a"),
        ("POST storage/expand", {}, 400, "disk is required"),
        ("POST storage/add-disk", {"disk": "../etc/passwd"}, 400, "invalid disk name"),
    ]:  # fmt: skip
        assert call(vozida, line, body, status)["error"].startswith(error), line
    assert call(vozida, "PATCH config/ssh", {"port": 2222}, 400) == {
        "error": "validation failed after patch",
        "errors": ["ssh.port: 2222 and 2223 are reserved for Tovak internal SSH services"],
    }
    assert not vozida.config.exists()
    vozida.config.parent.write_text("in the way")
    error = call(vozida, "POST os-setup/complete", status=500)["error"]
    assert error.startswith("failed to save config: save config: create config dir: ")


def test_setup_survives_a_restart_until_a_factory_reset(vozida):
    call(vozida, "PATCH config/hostname", {"hostname": "edge"})
    assert [call(vozida, "POST os-setup/complete")["changed"] for _ in "12"] == [True, False]
    assert stat.S_IMODE(vozida.config.stat().st_mode) == 0o600
    assert stat.S_IMODE(vozida.socket.stat().st_mode) == 0o660
    assert not (vozida.stub_root / "etc/hostname").exists()
    assert vozida.stop() == 0 and not vozida.socket.exists()

    assert call(vozida.start(), "GET status")["os_setup_complete"]
    assert (vozida.stub_root / "etc/hostname").read_text()[205:] == "edge\n"
    call(vozida, "POST factory-reset", {"mode": "full"})
    fresh = call(vozida, "GET config")
    assert (fresh["os_setup_complete"], fresh["firmware_type"]) == (False, "bios")
    assert not vozida.config.exists()


def test_passphrases_are_never_shown_and_kept_only_until_applied(vozida):
    shown = call(vozida, "PATCH config/snmp", SNMP | {"provisioned_user": "forged"})
    record = call(vozida, "PUT config", call(vozida, "GET config"))
    assert "passphrase" not in json.dumps([shown, record]) and shown["provisioned_user"] == ""
    assert "auth-passphrase-1" in vozida.config.read_text()
    call(vozida, "POST apply")
    assert "passphrase" not in vozida.config.read_text() + vozida.process.output
    assert call(vozida, "GET config/snmp")["provisioned_user"] == "monitor"
    call(vozida, "PATCH config/snmp", {"username": "other"}, 400)


def test_stage_and_flip(vozida, workdir):
    (workdir / "os.gz").write_bytes(gzip.compress(b"abc") * 2)
    call(vozida, "POST partitions/stage", {"bundle_path": str(workdir / "os.gz")})
    assert "WritePartitionImage: partition=b bytes=6" in vozida.process.output
    call(vozida, "POST partitions/flip")
    assert call(vozida, "GET partitions/status")["active_partition"] == "b"


@pytest.mark.parametrize(
    "route, answers, outcome",
    [
        ("reboot", [503, 200], "[stub] Reboot requested"),
        ("shutdown", [200], "[stub] Shutdown requested"),
        ("reboot", [503] * 3, "reboot failed: reboot aborted: korvend prepare returned non-200"),
    ],
)
def test_the_machine_goes_down_only_when_korvend_confirms(vozida, route, answers, outcome):
    left = list(answers)

    class Korvend(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.send_response(left.pop(0) if self.path == "/api/reboot/prepare" else 404)
            self.end_headers()

    with http.server.HTTPServer(("127.0.0.1", 8080), Korvend) as korvend:
        threading.Thread(target=korvend.serve_forever, daemon=True).start()
        call(vozida, "POST " + route, status=202)
        vozida.process.wait_for_output(outcome)
        korvend.shutdown()
    assert not left and ("requested" in vozida.process.output) == (answers[-1] == 200)


# What a support bundle runs on a real machine.
DIAGNOSTICS = """cat lsblk grub-editenv sh ls curl readlink sha256sum df mount pvs vgs lvs ip
netstat date rc-service rc-update chronyc rc-status uptime ps free top dmesg tail grep env""".split()


def test_a_support_bundle_comes_from_the_stubs_files_and_runs_nothing(sandbox):
    host = [sandbox.command(name) for name in DIAGNOSTICS]
    sandbox.tmpfs("/var/log")
    sandbox.write("/var/log/host.log", "of the machine itself")
    sandbox.write("/tmp/tovak-stub/var/log/messages", "of the stub")
    sandbox.write("/tmp/tovak-stub/opt/tovak/logs/korvend/korvend.log", "token=PLANTED\n")
    vozida = Vozida(sandbox)
    vozida.env = {"TOVAK_HOME": "/opt/tovak"}
    vozida.start()

    reply = vozida.get("/api/v1/diagnostics")
    assert reply.status == 200 and reply.headers["Content-Type"] == "application/zip"
    assert [command.calls for command in host] == [[]] * len(host)
    sandbox.write("/run/bundle.zip", reply.body)
    sandbox.run("unzip", "-t", "/run/bundle.zip", check=True)
    bundle = zipfile.ZipFile(io.BytesIO(reply.body))
    pages = {entry: bundle.read(entry).decode() for entry in bundle.namelist()}
    sections = ["os-image", "appliance-core", "storage", "network", "time", "services", "processes"]
    assert list(pages) == ["collection.log", *(name + ".md" for name in sections)] + [
        "storage-usage.md",
        "logs/korvend/korvend.log",
        "logs/messages",
        "manifest.json",
        "SUMMARY.md",
    ]
    assert pages["logs/messages"] == "of the stub"
    assert pages["logs/korvend/korvend.log"].startswith("token=<redacted:")
    assert "/tmp/tovak-stub/opt/tovak" in pages["storage-usage.md"]
    assert "(stub) df completed" in pages["storage.md"]
    assert "[stub] RunCommand: df [-h]" in vozida.process.output


def test_command_line(sandbox):
    program = program_path("vozida")
    assert sandbox.run(program, "--nonsense").returncode == 2
    assert sandbox.run(program, "collect-diagnostics", "-h").returncode == 2
    failed = sandbox.run(program, "--stub", "--socket", "/proc/none/v.sock")
    assert failed.returncode == 1 and "server error: failed to create socket dir" in failed.stderr

    process = sandbox.start(program, "--stub", "--dev")
    process.wait_for_output("listening on /tmp/tovak-dev/vozida.sock")
    client = Client(sandbox.path("/tmp/tovak-dev/vozida.sock"))
    call(client, "POST keyboard/load", {"layout": "de"})
    process.wait_for_output('[dev] request body: {"layout": "de"}')
    process.wait_for_output("[dev] POST /api/v1/keyboard/load -> 200")
