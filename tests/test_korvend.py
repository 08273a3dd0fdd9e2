"""korvend as a process and as a server: its exits, its route table, and the road to a component."""

import os
import resource
import signal
import socket
import time

import pytest

from harness import program_path, wait_for
from test_bounds_memory import held_connections


def assert_stops_cleanly(korvend):
    assert korvend.stop() == 0
    assert "Shutdown complete" in korvend.process.output
    assert korvend.component_processes() == []


def test_from_an_empty_home_to_a_component_that_survives_a_restart(korvend, cloud):
    status = korvend.get("/api/status").json()
    # Each process names itself afresh, so that a console can tell a new one from the old.
    instances = [status.pop("instance")]
    assert status == {
        "architecture": "x86_64",
        "deployment_mode": "container",
        "scope": "",
        "stage": "tovak_wizard",
        "state": "Unscoped",
    }
    with korvend.events("/api/stream") as stream:
        assert stream.read().data == "connected"
        korvend.prepare(cloud).launch()
        assert stream.read().json()["components"][0]["name"] == "ovix"

    for _ in range(2):
        for name in ("ovix", "collector", "relay"):
            korvend.wait_for_state(name)
        assert korvend.get("/api/status").json()["stage"] == "operation"
        process = korvend.get("/api/process/status").json()
        assert (process["status"], process["installation"]["version"]) == ("running", "1.0.0")
        assert korvend.ipc_socket.stat().st_mode & 0o777 == 0o600
        assert korvend.process.output.count("Initializing supervisor") == 1
        assert korvend.get("/api/status").json()["instance"] == instances[-1]
        assert_stops_cleanly(korvend)
        korvend.start()
        instances.append(korvend.get("/api/status").json()["instance"])
    assert len(set(instances)) == 3 and all(instances)
    assert "ovix is ready" in (korvend.home / "logs/ovix/ovix.log").read_text()


@pytest.mark.parametrize(
    "flags, code, text",
    [
        (["-help"], 0, "Deployment mode: container | appliance"),
        (["--no-such-flag"], 2, "no-such-flag"),
        (["-log-demo-hours=x"], 2, "log-demo-hours"),
        (["-db", "/proc/none/launcher.db"], 1, "Failed to create daemon: failed to initialize data"),
        (["-http", "127.0.0.1:81"], 1, "HTTP server fatal error: listen tcp 127.0.0.1:81"),
        (["-log-demo-mode", "-log-demo-hours=0", "-log-demo-dir=/proc/none"], 1, "Demo mode failed"),
    ],
)
def test_exit_codes(sandbox, flags, code, text):
    with socket.create_server(("127.0.0.1", 81)):
        ended = sandbox.run(program_path("korvend"), *flags, env={"LAUNCHER_STDOUT": "1"})
    assert ended.returncode == code
    assert text in ended.stdout + ended.stderr


@pytest.mark.parametrize(
    "flag, variable, mode",
    [
        ("container", "appliance", "appliance"),
        ("appliance", "", "appliance"),
        ("Appliance", None, "container"),
        ("appliance", "Appliance", "container"),
    ],
)
def test_the_variable_holds_over_the_deployment_flag(stopped_korvend, flag, variable, mode):
    env = {"LAUNCHER_DEPLOYMENT_MODE": variable, "LAUNCHER_VOZIDA_SOCKET": None}
    korvend = stopped_korvend.start("-deployment", flag, env=env)
    status = korvend.get("/api/status").json()
    assert status["deployment_mode"] == mode
    assert status["stage"] == ("os_setup" if mode == "appliance" else "tovak_wizard")


def test_development_mode_moves_only_the_default_socket(stopped_korvend, sandbox, cloud):
    stopped_korvend.flags.remove("--ipc-socket")
    stopped_korvend.flags.remove(stopped_korvend.ipc_socket)
    korvend = stopped_korvend.start("-dev").prepare(cloud).launch()
    assert "Running in development mode" in korvend.process.output
    assert sandbox.path("/tmp/tovak-dev/launcher/ipc.sock").is_socket()
    assert not sandbox.path("/run/launcher/ipc.sock").exists()


def test_the_rules_of_the_route_table(korvend):
    for method, path, status, text in [
        ("OPTIONS", "/api/anything", 200, ""),
        ("DELETE", "/health", 200, "OK"),
        ("GET", "/api/nothing", 404, "404 page not found\n"),
        ("GET", "/api/system", 404, "404 page not found\n"),
        ("GET", "/api/system/api/v1/status", 404, "404 page not found\n"),
        ("POST", "/api/reboot/prepare", 404, "404 page not found\n"),
        ("POST", "/api/status", 405, "Method not allowed\n"),
        ("HEAD", "/api/status", 405, ""),
        ("GET", "/api/upgrade/gw/now", 405, "Method not allowed\n"),
        ("GET", "/api/scope", 404, "scope not set\n"),
        ("POST", "/api/scope", 400, "Invalid request\n"),
        ("GET", "/api/events?limit=x", 200, '{"count":0,"events":null}\n'),
        ("POST", "/api/components/stop", 400, "Missing 'name' query parameter\n"),
        ("POST", "/api/components/restart?name=a", 500, "supervisor not initialized\n"),
        ("GET", "/api/components/events", 503, "Supervisor not available\n"),
        ("GET", "/api/events/stream", 503, "Event streaming not available\n"),
        ("GET", "/api/maintenance/events", 503, "Maintenance streaming not available\n"),
        ("GET", "/api/maintenance", 503, "Maintenance service not available\n"),
        ("POST", "/api/upgrade/gw/later", 400, "Invalid URL format"),
        ("GET", "/api/operations/configuration", 404, "No component installed\n"),
        ("GET", "/api/operations/restart-status", 200, '{"requires_restart":false,"pending_changes":[]}'),
        ("GET", "/api/components/status", 200, '{"available_version":null,"components":null,'),
        ("GET", "/api/logs/read", 301, ""),
        ("GET", "/api/logs/components", 200, "{"),
        ("GET", "/api/metrics/list", 200, "["),
    ]:  # fmt: skip
        reply = korvend.request(method, path)
        assert (reply.status, reply.text[: len(text)]) == (status, text), f"{method} {path}"
        assert reply.headers["Access-Control-Allow-Origin"] == "*"

    korvend.post("/api/scope", {"scope": "ovix"}).json()
    assert korvend.post("/api/scope", {"scope": "qg"}).status == 400
    assert korvend.get("/api/scope").json() == {"scope": "ovix"}


def test_the_embedded_console(korvend):
    page = korvend.get("/")
    assert page.headers["Content-Type"] == "text/html; charset=utf-8"
    assert korvend.get("/some/route").body == korvend.get("/api").body == page.body
    script = page.text.split('src=".')[1].split('"')[0]
    assert korvend.get(script).headers["Content-Type"].startswith("text/javascript")


def test_a_console_directory_gives_nothing_outside_itself(stopped_korvend, workdir):
    (workdir / "console").mkdir()
    (workdir / "console/app.js").write_text("app")
    (workdir / "secret").write_text("hidden")
    korvend = stopped_korvend.start(env={"LAUNCHER_FRONTEND_DIR": workdir / "console"})
    assert korvend.get("/app.js").text == "app"
    assert korvend.get("/").text == "Frontend not available\n"
    for path in ("/../secret", "/%2e%2e/secret", "/..%2fsecret", f"/{workdir}/secret", "/app.js%00"):
        assert korvend.get(path).status in (301, 400), path


def test_an_appliance_reaches_vozida(appliance, vozida, cloud):
    assert appliance.get("/api/status").json()["stage"] == "os_setup"
    assert appliance.get("/api/system").status == 301
    assert appliance.get("/api/system/api/v1/config").json()["os_setup_complete"] is False
    assert appliance.post("/api/reboot/prepare").json() == {"status": "ready"}

    appliance.prepare(cloud).launch().wait_for_state("collector")
    assert appliance.post("/api/reboot/prepare").json() == {"status": "ready"}
    assert appliance.component_processes() == []

    vozida.stop()
    lost = appliance.get("/api/system/api/v1/config")
    assert (lost.status, lost.text[:20]) == (502, "vozida unavailable: ")


def test_the_proxy_gives_the_consoles_their_routes_of_vozida_and_no_others(appliance, vozida):
    key = {"public_key": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEu3lG2uTq5eUJ2X5nVn5kQ intruder"}
    before = len(vozida.process.output)
    refused = [
        ("POST", "/api/v1/launcher-ssh-key", key),
        ("DELETE", "/api/v1/launcher-ssh-key", None),
        ("POST", "/api/v1/storage/add-disk", {"disk": "/dev/vdb"}),
        ("POST", "/api/v1/storage/expand", {"disk": "/dev/vda"}),
        ("GET", "/api/v1/storage/status", None),
        ("POST", "/api/v1/factory-reset", {"mode": "full"}),
        ("POST", "/api/v1/partitions/stage", {"bundle_path": "/tmp/image"}),
        ("POST", "/api/v1/partitions/flip", None),
        ("GET", "/api/v1/partitions/status", None),
        ("POST", "/api/v1/clock", {"target_unix_ms": int(time.time() * 1000)}),
        ("GET", "/api/v1/clock", None),
        ("GET", "/api/v1/status", None),
        ("GET", "/api/v1/disks", None),
        ("GET", "/health", None),
        ("GET", "/", None),
        ("POST", "/api/v1/config", {}),
        ("GET", "/api/v1/config/network", None),
        ("POST", "/api/v1/diagnostics", None),
        ("POST", "/api/v1/media/sdb1/files", None),
        ("GET", "/api/v1/media/sdb1/read", None),
        ("GET", "/api/v1/media/sdb1/other", None),
    ]
    for method, path, body in refused:
        reply = appliance.request(method, f"/api/system{path}?x=1", json=body)
        expected = f"Forbidden: {method} /api/system{path} is not a console route\n"
        assert (reply.status, reply.text) == (403, expected)
        assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    reached = vozida.process.output[before:]
    assert [path for method, path, _ in refused if f"[server] {method} {path}\n" in reached] == []

    # What the consoles ask goes on, with its query.
    address = appliance.get("/api/system/api/v1/network/current-address?interface=eth0").json()
    assert set(address) == {"address", "interface"}
    unknown = appliance.request("PATCH", "/api/system/api/v1/config/nothing", json={})
    assert unknown.json(400)["error"].startswith("patch failed: unknown section: nothing")
    assert appliance.get("/api/system/api/v1/media/sdb1/files").json()["files"]


def test_a_body_is_read_whole_before_vozida_is_asked(appliance, vozida):
    too_large = appliance.put("/api/system/api/v1/config", body=b" " * (1 << 20 | 1))
    assert (too_large.status, too_large.text) == (413, "Request body too large\n")
    assert "[server] PUT" not in vozida.process.output

    # Clients that never finish their bodies hold none of vozida's descriptors, of which it has the
    # usual number; korvend and the test have enough for all of them.
    held = 1100
    resource.prlimit(vozida.process.pid, resource.RLIMIT_NOFILE, (1024, 1024))
    resource.prlimit(appliance.process.pid, resource.RLIMIT_NOFILE, (4 * held, 4 * held))
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (4 * held, max(limit[1], 4 * held)))

    def threads():
        return len(os.listdir(f"/proc/{appliance.process.pid}/task"))

    idle = threads()
    head = b"PUT /api/system/api/v1/config HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{"
    clients = []
    try:
        for _ in range(held):
            clients.append(socket.create_connection(("127.0.0.1", 8080)))
            clients[-1].sendall(head)
        # korvend holds them all while their bodies come, with no thread for any.
        wait_for(lambda: held_connections(appliance.process, clients) >= held - 4,
                 "korvend to hold every client")  # fmt: skip
        assert threads() <= idle + 16
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            started = time.monotonic()
            assert vozida.get("/api/v1/status", timeout=1).json()["os_setup_complete"] is False
            assert time.monotonic() - started < 1
        assert len(os.listdir(f"/proc/{vozida.process.pid}/fd")) < 100
    finally:
        for client in clients:
            client.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, limit)
    wait_for(lambda: threads() <= idle + 2, "korvend's threads to end")


def test_streams_follow_a_restart_and_a_stop(korvend, cloud):
    first = korvend.prepare(cloud).launch().wait_for_state("collector")
    with (
        korvend.events("/api/stream") as unified,
        korvend.events("/api/components/events") as components,
        korvend.events("/api/events/stream") as history,
    ):
        assert [unified.read().name for _ in range(2)] == ["ping", "status"]
        snapshot = components.read().json()
        assert set(snapshot) == {"type", "components", "downloads", "available_version"}
        assert history.read().name == "ping"

        korvend.post("/api/components/restart?name=collector").json()
        korvend.wait_for_state("collector", other_than_pid=first["pid"])
        korvend.post("/api/components/stop?name=ovix").json()
        for stream in (unified, components):
            stream.until(lambda e: e.name == "stateChange" and e.json()["to_state"] == "stopped")
        assert history.read().name == "semanticEvent"
    assert korvend.get("/api/events?limit=1x").json()["count"] == 1
    unknown = korvend.post("/api/components/restart?name=x")
    assert (unknown.status, unknown.text) == (500, "failed to restart x: unknown sub-component: x\n")


def test_sigterm_during_the_start(stopped_korvend, sandbox):
    korvend = stopped_korvend
    for line in ("Initializing korvend", "Initialized log manager", "korvend started successfully"):
        korvend.process = sandbox.start(program_path("korvend"), *korvend.flags, env=korvend.env)
        korvend.process.wait_for_output(line)
        assert_stops_cleanly(korvend)


@pytest.mark.parametrize("delay", [0, 0.03, 0.1, 0.3])
def test_sigterm_during_the_launch(korvend, cloud, delay):
    with korvend.prepare(cloud).events("/api/wizard/launch"):
        time.sleep(delay)  # Any moment will do; these fall into different steps.
        assert_stops_cleanly(korvend)
    korvend.start().launch().wait_for_state("collector")


def test_sigterm_while_the_component_never_gets_ready(korvend, cloud):
    cloud.publish("ovix", "1.0.1", sample={"behaviour": "silent"})
    with korvend.prepare(cloud).events("/api/wizard/launch"):
        wait_for(lambda: korvend.component_processes())
        assert korvend.stop(signal.SIGINT) == 0
    assert korvend.component_processes() == []


def test_sigterm_during_an_upgrade(stopped_korvend, cloud):
    stopped_korvend.env["LAUNCHER_VERSION_POLL_INTERVAL"] = "200ms"
    korvend = stopped_korvend.start().prepare(cloud).launch()
    cloud.publish("ovix", "1.1.0")
    korvend.post("/api/maintenance/activate").json()
    with korvend.events("/api/components/events") as stream:
        stream.until(lambda e: e.name == "stateChange" and e.json()["to_state"] == "upgrading")
        assert_stops_cleanly(korvend)

    def version():
        return korvend.get("/api/process/status").json()["installation"]["version"]

    korvend.start()
    wait_for(lambda: version() == "1.1.0")
    korvend.wait_for_state("ovix")
