"""What an operator and the main component can ask of a korvend that operates."""

import pytest

from devcloud.archives import build_package
from harness import wait_for

CONFIGURATION = "/api/operations/configuration"
CONNECTIVITY = "/api/operations/connectivity"
SIMULATE = "/api/debug/simulate-launcher-update"
SUBS = "/api/v1/subcomponents"

# Variables that a process cannot be given as they stand, each with the reason for its refusal.
UNUSABLE_ENVIRONMENTS = [
    ({"": "x"}, "name is empty"),
    ({"A=B": "x"}, 'name "A=B" contains "="'),
    ({"A\nB": "x"}, 'name "A\\nB" contains a line break'),
    ({"A\rB": "x"}, 'name "A\\rB" contains a line break'),
    ({"A\0B": "x"}, 'name "A\\x00B" contains a NUL character'),
    ({"A": "x\0y"}, 'value of "A" contains a NUL character'),
]


@pytest.fixture
def operating(stopped_korvend, cloud):
    """Runs an ovix that leaves the IPC socket to the test, and polls without pause."""
    cloud.publish("ovix", "1.0.1", sample={"behaviour": "passive"})
    stopped_korvend.env["LAUNCHER_VERSION_POLL_INTERVAL"] = "200ms"
    return stopped_korvend.start().prepare(cloud).launch()


def settings(korvend):
    listed = korvend.get(CONFIGURATION).json()
    return {entry["name"]: entry["value"] for entry in listed["standard"] + listed["advanced"]}


def pending(korvend):
    status = korvend.get("/api/operations/restart-status").json()
    return [change["name"] for change in status["pending_changes"]]


def environment_file(korvend):
    lines = (korvend.home / "software/ovix/bin/.launcher.env").read_text().splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def test_a_setting_reaches_the_component_with_restart_all(operating):
    before = {name: operating.wait_for_state(name)["pid"] for name in ("ovix", "collector")}
    shown = settings(operating)
    assert (shown["ADMIN_PASSWORD"], shown["MAX_SESSIONS"]) == ("****", 500)
    assert not {"ANALYTICS", "WORKERS", "FEATURE_FLAGS"} & set(shown)

    for refused, why in [({"ANALYTICS": True}, "cluster-scope"), ({"MEMBER_NAME": "x"}, "immutable")]:
        reply = operating.post(CONFIGURATION, {"parameters": refused | {"SITE": "lost"}})
        assert reply.status == 400 and why in reply.text
    posted = {"SITE": "oslo", "MAX_SESSIONS": "500", "ADMIN_PASSWORD": "****"}
    saved = operating.post(CONFIGURATION, {"parameters": posted}).json()
    assert saved["changed_params"] == [{"name": "SITE", "prompt": "Site"}]
    assert (pending(operating), environment_file(operating)["SITE"]) == (["SITE"], "main")

    restarted = operating.post("/api/operations/restart-all").json()
    assert restarted["components"][0] == "ovix"
    for name, pid in before.items():
        operating.wait_for_state(name, other_than_pid=pid)
    written = environment_file(operating)
    assert (written["SITE"], written["ADMIN_PASSWORD"]) == ("oslo", "first-secret")
    assert pending(operating) == []
    assert "Configuration applied" in operating.get("/api/events").text


def test_a_new_way_to_the_cloud_is_tested_first_and_keeps_its_secrets(stopped_korvend, cloud):
    def bind_credentials(schema):
        value = {"binding": "{launcher.outbound_connectivity.proxy_credentials}"}
        url = {"binding": "{launcher.outbound_connectivity.proxy_url}"}
        schema["parameters"] += [
            {"name": "PROXY_CREDENTIALS", "category": "constant", "type": "string", "value": value},
            {"name": "HTTPS_PROXY", "category": "constant", "type": "string", "value": url},
        ]

    cloud.publish("ovix", "1.0.1", sample={"edit": bind_credentials})
    korvend = stopped_korvend.start().prepare(cloud).launch()
    record = "UPDATE launcher_state SET value = json_set(value, '$.services_domain', ?) WHERE key = ?"
    korvend.sql(record, "dev.tovak.example", "outbound_connectivity")

    for posted, status, text in [
        ({"mode": "airgapped"}, 400, "cannot be changed afterwards"),
        ({"mode": "air-gapped"}, 400, "Unsupported connectivity mode: air-gapped"),
        ({"mode": "custom_proxy"}, 400, "Proxy URL is required"),
        ({"mode": "upstream_qg"}, 400, "QG address is required"),
        ({"upstream": "no port"}, 200, '"success":false'),
        ({"mode": "custom_proxy", "proxyUrl": "http://127.0.0.1:1"}, 200, '"success":false'),
    ]:
        reply = korvend.post(CONNECTIVITY, posted)
        assert reply.status == status and text in reply.text, posted
    assert korvend.get(CONNECTIVITY).json()["mode"] == "direct"

    proxy = cloud.proxy_url.replace("//", "//operator:hunter2@")
    saved = korvend.post(CONNECTIVITY, {"mode": "custom_proxy", "proxyUrl": proxy}).json()
    assert saved["success"] and saved["requires_restart"]
    assert pending(korvend) == ["HTTPS_PROXY", "upstream_connectivity"]
    assert "Connectivity binding changed: PROXY_CREDENTIALS = ****" in korvend.process.output
    assert "hunter2" not in korvend.process.output + korvend.get(CONNECTIVITY).text
    [(stored,)] = korvend.sql("SELECT value FROM launcher_state WHERE key = 'outbound_connectivity'")
    assert '"services_domain":"dev.tovak.example"' in stored


def test_the_main_component_hands_over_an_environment(operating):
    def hand(env):
        return operating.ipc.post(f"{SUBS}/relay/env", {"env": env}).json()["status"]

    operating.wait_for_state("relay", "installed")
    assert hand({"A": ""}) == "starting"
    pid = operating.wait_for_state("relay")["pid"]
    assert hand({"A": ""}) == "running"
    assert hand({"B": "x"}) == "restarting"
    pid = operating.wait_for_state("relay", other_than_pid=pid)["pid"]

    stored = "SELECT environment_json FROM managed_components WHERE name = 'relay'"
    operating.sql("UPDATE managed_components SET environment_json = '{' WHERE name = 'relay'")
    operating.post("/api/components/restart?name=relay").json()
    operating.wait_for_state("relay", other_than_pid=pid)
    assert operating.sql(stored) == [("{",)]
    assert hand({"B": "x"}) == "restarting"
    assert operating.sql(stored) == [('{"B":"x"}',)]


def test_the_main_component_starts_and_stops_on_demand(operating):
    ipc = operating.ipc
    for method, path, status, text in [
        ("GET", "/health", 200, "OK"),
        ("GET", f"{SUBS}/", 400, "Missing sub-component name"),
        ("GET", f"{SUBS}/gw/start/x", 404, "Unknown action: start/x"),
        ("GET", f"{SUBS}/recorder/start", 405, "Method not allowed"),
        ("POST", f"{SUBS}/relay/env", 400, "Missing 'env' field"),
        ("POST", f"{SUBS}/gw/start", 404, "Unknown sub-component: gw"),
        ("POST", f"{SUBS}/collector/stop", 400, '(invocation.policy="immediate"); /stop IPC'),
        ("GET", f"{SUBS}/gw/status", 200, '"state":"not_installed","pid":0'),
        ("POST", f"{SUBS}/recorder/stop", 200, "Already not running (no-op)"),
        ("GET", "/api/v1/version/available", 204, ""),
        ("POST", "/api/v1/upgrade/request", 400, "Missing docker_digest"),
    ]:
        reply = ipc.request(method, path, {} if method == "POST" else None)
        assert reply.status == status and text in reply.text, path
    assert {sub["name"] for sub in ipc.get(SUBS).json()} == {"collector", "relay", "recorder"}

    start = f"{SUBS}/recorder/start"
    assert ipc.post(start, {"env": {"A": "1"}}).json()["state"] == "running"
    assert "no-op" in ipc.post(start, {"env": {"A": "1"}}).json()["message"]
    assert ipc.post(start, {}).json(409)["error"] == "running_with_different_env"
    assert ipc.get(f"{SUBS}/recorder/status").json()["pid"] > 0
    assert ipc.post(f"{SUBS}/recorder/stop").json()["state"] == "installed"


def test_an_on_demand_start_with_an_environment_that_no_process_could_take_is_refused(operating):
    start, status = f"{SUBS}/recorder/start", f"{SUBS}/recorder/status"
    before = operating.ipc.get(status).json()["state"]
    replies = []
    for bad, why in UNUSABLE_ENVIRONMENTS:
        replies.append((why, operating.ipc.post(start, {"env": {"A": "2"} | bad})))
        operating.ipc.post(f"{SUBS}/recorder/stop")  # Should one have started it.
    answers = [(reply.status, why in reply.text) for why, reply in replies]
    assert answers == [(400, True)] * len(replies), [(w, r.status, r.text) for w, r in replies]
    assert all(reply.text.startswith("Invalid request body: ") for _, reply in replies)
    assert operating.ipc.get(status).json()["state"] == before
    assert operating.ipc.post(start, {"env": {"A": "2"}}).json()["state"] == "running"


def test_a_refused_upgrade_request_fetches_the_build_that_it_names(korvend, cloud):
    cloud.publish("ovix", "1.0.1", sample={"behaviour": "passive"})
    korvend.prepare(cloud).launch()
    wanted = {"docker_digest": cloud.publish("ovix", "1.1.0").docker_digest}
    assert "error" in korvend.ipc.post("/api/v1/upgrade/request", wanted).json(400)
    wait_for(lambda: korvend.ipc.post("/api/v1/upgrade/request", wanted).status == 202)
    wait_for(lambda: korvend.ipc.get("/api/v1/version/current").json()["semver"] == "1.1.0")


def test_without_a_recorded_digest_a_newer_build_is_not_taken_for_the_running_one(operating, cloud):
    def digest_after_restart():
        operating.stop()
        operating.sql("UPDATE managed_components SET docker_digest = ''")
        operating.start().wait_for_state("ovix")
        return operating.ipc.get("/api/v1/version/current").json()["docker_digest"]

    assert digest_after_restart() == cloud.packages.catalog.find("ovix").docker_digest
    newer = cloud.publish("ovix", "1.1.0")
    assert digest_after_restart() == ""
    wait_for(lambda: newer.docker_digest in operating.ipc.get("/api/v1/version/available").text)


def test_a_self_update_is_tried_again_and_waits_for_its_window(operating, cloud):
    operating.put("/api/maintenance", {"enabled": False}).json()
    operating.wait_for_state("collector")
    operating.wait_for_state("relay", "installed")
    package = build_package("launcher", "2.0.0", {"bin/korvend": b"the new program"})
    cloud.fault("storage", corrupt=True, times=1)
    build = cloud.publish("launcher", "2.0.0", package)

    with operating.events("/api/maintenance/events") as stream:
        assert stream.until("maintenance").json()["pending_upgrades"][0]["version"] == "2.0.0"
    assert "Launcher APK checksum mismatch" in operating.process.output
    link = operating.home / "launcher/korvend"
    assert not link.is_symlink()

    with operating.events("/api/stream") as unified, operating.events("/api/server/events") as own:
        operating.post("/api/upgrade/launcher/now").json()
        for stream in (unified, own):
            assert stream.until("restarting").data == "{}"
            assert stream.read() is None
    assert operating.process.wait() == 42
    assert str(link.readlink()) == f"korvend-{build.sha256[:16]}"
    assert (link.read_bytes(), link.stat().st_mode & 0o777) == (b"the new program", 0o755)
    assert operating.sql("SELECT value FROM managed_values WHERE key = 'launcher_apk_sha256'") == [
        (build.sha256,)
    ]


def test_a_self_update_with_a_path_for_a_version_is_refused(operating, cloud):
    cloud.publish("launcher", "../../x", build_package("launcher", "2", {"bin/korvend": b"x"}))
    operating.process.wait_for_output("backing off after 3+ consecutive failures")
    assert "Refusing launcher update" in operating.process.output
    assert "failing repeatedly" in operating.get("/api/events?component=launcher").text


def test_a_simulated_update_leaves_no_copy_unless_it_happens(korvend):
    launcher = korvend.home / "launcher"
    assert korvend.post(f"{SIMULATE}?mode=soon").status == 400
    assert korvend.post(SIMULATE).status == 503
    (launcher / "korvend/in-the-way").mkdir(parents=True)
    failed = korvend.post(f"{SIMULATE}?mode=immediate")
    assert failed.status == 500 and "Failed to rename symlink" in failed.text
    assert not list(launcher.glob("korvend-*")) and not (launcher / "korvend.tmp").is_symlink()

    (launcher / "korvend").rename(launcher / "aside")
    done = korvend.post(f"{SIMULATE}?mode=immediate").json()
    assert korvend.process.wait() == 42
    assert str((launcher / "korvend").resolve()) == done["dest"]


# Every route that a GET may ask, with the component's own names where it needs one. Event streams
# are left out: what they carry is read elsewhere.
GET_ROUTES = [
    "/api/wizard/state",
    "/api/wizard/summary",
    "/api/connectivity",
    "/api/components/availability",
    "/api/package/ovix/profiles",
    "/api/v1/components/ovix/schema",
    "/api/cluster/certificates",
    "/api/remote-access",
    "/api/status",
    "/api/scope",
    "/api/clock",
    "/api/process/status",
    "/api/components/status",
    "/api/events",
    CONFIGURATION,
    CONNECTIVITY,
    "/api/operations/restart-status",
    "/api/maintenance",
    "/api/appliance/upgrades",
    "/api/metrics/current",
    "/api/metrics/list",
    "/api/logs/components",
    "/api/logs/merged?components=launcher,ovix",
    "/api/logs/search?q=BEGIN",
    "/api/logs/read/ovix",
    "/api/logs/read/launcher",
]


def test_once_launched_no_reply_holds_the_password_or_the_key(stopped_korvend, cloud):
    korvend = stopped_korvend.start().prepare(cloud)
    before = korvend.get("/api/wizard/state").json()
    key = before["certificates"]["upload"]["key"]
    assert before["config"]["ADMIN_PASSWORD"] == "first-secret"  # The consoles resume from it.
    assert "BEGIN" in key
    summary = korvend.get("/api/wizard/summary").json()["items"]
    assert {"label": "Administrator password", "value": "first-secret", "type": "password"} in summary

    korvend.launch()
    secret_lines = [line for line in key.splitlines() if "-----" not in line and line]
    for path in GET_ROUTES:
        reply = korvend.get(path)
        assert reply.status != 500, path
        assert "first-secret" not in reply.text, path
        assert not any(line in reply.text for line in secret_lines), path
    after = korvend.get("/api/wizard/state").json()
    assert after["config"]["ADMIN_PASSWORD"] == "****"
    assert after["certificates"]["upload"]["key"] == "****"
    assert after["certificates"]["upload"]["cert"] == before["certificates"]["upload"]["cert"]
    summary = korvend.get("/api/wizard/summary").json()["items"]
    assert {"label": "Administrator password", "value": "****", "type": "password"} in summary

    # A console that posts back what it was shown keeps the secrets as they are.
    assert korvend.post("/api/wizard/state", after).json() == {"status": "ok"}
    assert korvend.post("/api/wizard/configuration", after["config"]).json() == {"status": "ok"}
    [(stored,)] = korvend.sql("SELECT group_concat(value) FROM wizard_progress_parts")
    assert "first-secret" in stored and "****" not in stored


def test_a_value_that_restart_all_could_not_write_is_refused_when_it_is_saved(operating):
    line_break = "value of {} contains a line break, which an environment file cannot hold"
    for posted, text in [
        ({"ADMIN_PASSWORD": "new\nsecret"}, line_break.format("ADMIN_PASSWORD")),
        ({"ALLOWED_DOMAINS": ["a.example", "b\nexample"]}, line_break.format("ALLOWED_DOMAINS")),
        ({"SITE": "oslo\0"}, "value of SITE contains a NUL character"),
    ]:
        reply = operating.post(CONFIGURATION, {"parameters": posted | {"LOG_LEVEL": "debug"}})
        assert (reply.status, reply.text.strip()) == (400, text), posted
    assert operating.post(CONFIGURATION, {"parameters": {"MAX_SESSIONS": 1e999}}).status == 400
    assert pending(operating) == []

    # What it can write is kept as before; a number is taken for an integer as far as it reads.
    posted = {"ADMIN_PASSWORD": "****", "MAX_SESSIONS": "12\n3", "ELSEWHERE": "a\nb"}
    assert operating.post(CONFIGURATION, {"parameters": posted}).json()["success"]
    assert operating.post("/api/operations/restart-all").json()["success"]
    written = environment_file(operating)
    assert (written["ADMIN_PASSWORD"], written["MAX_SESSIONS"]) == ("first-secret", "12")


def test_an_environment_that_no_process_could_take_is_refused(operating):
    operating.wait_for_state("relay", "installed")
    env = f"{SUBS}/relay/env"
    assert operating.ipc.post(env, {"env": {"A": "1"}}).json()["status"] == "starting"
    pid = operating.wait_for_state("relay")["pid"]
    for bad, why in UNUSABLE_ENVIRONMENTS:
        reply = operating.ipc.post(env, {"env": {"A": "2"} | bad})
        assert reply.status == 400 and reply.text.startswith("Invalid request body: "), bad
        assert why in reply.text, reply.text
    assert operating.sql("SELECT environment_json FROM managed_components WHERE name = 'relay'") == [
        ('{"A":"1"}',)
    ]
    assert operating.components()["relay"]["pid"] == pid
    assert operating.ipc.post(env, {"env": {"A": "2"}}).json()["status"] == "restarting"
