"""The product wizard over HTTP, in each outbound mode, and the registration with the tenant."""

import json
import sqlite3
from concurrent.futures import ThreadPoolExecutor
from contextlib import closing

import pytest

from devcloud.pki import YEAR
from harness import wait_for

REGISTER = "/v1/launcher/register"
PROXY_URL = "http://operator:hunter2@127.0.0.1:3128"


@pytest.fixture
def korvend(stopped_korvend, cloud):
    """Knows its tenant, and has no proxy but the one that the wizard stores."""
    del stopped_korvend.env["HTTPS_PROXY"]
    stopped_korvend.env["LAUNCHER_TENANT_DOMAIN"] = cloud.tenant.domain
    return stopped_korvend.start()


def connect(korvend, **settings):
    return korvend.post("/api/connectivity/test", settings).json()


def last_event(korvend, path):
    with korvend.events(path) as stream:
        return [event.json() for event in stream][-1]


def install_gateway(korvend, pair):
    """Takes the steps after the network step as a console does, and returns the summary."""
    offer = korvend.get("/api/components/availability").json()["components"]["qg"]
    assert offer["selectable"], offer
    package = korvend.post("/api/package/metadata", {"component": "qg"}).json()
    if not package["cached"]:
        assert last_event(korvend, "/api/package/download?component=qg")["complete"]
    progress = {
        "component": {
            "package": "qg",
            "version": package["version"],
            "sha256": package["sha256"],
            "installation_mode": offer["mode"],
            "selected_profile": offer["required_profile"],
        },
        "config": {"GATEWAY_NAME": "north"},
        "certificates": {"method": "upload", "upload": pair},
    }
    korvend.post("/api/wizard/state", progress).json()
    summary = korvend.get("/api/wizard/summary").json()
    outcome = last_event(korvend, "/api/wizard/launch")
    assert outcome == {"message": "Installation complete!", "complete": True}
    assert (korvend.home / "data/qg/certs/key.pem").read_text() == pair["key"]
    return {item["label"]: item["value"] for item in summary["items"]}


@pytest.fixture
def pair(cloud):
    credential = cloud.authority.issue("qg.example")
    return {"cert": credential.cert, "key": credential.key}


@pytest.fixture
def proxy(korvend, sandbox):
    """A web proxy with a password, which `korvend` has been told to use."""
    settings = sandbox.directory / "tinyproxy.conf"
    settings.write_text("Port 3128\nListen 127.0.0.1\nBasicAuth operator hunter2\n")
    process = sandbox.start("tinyproxy", "-d", "-c", settings)
    wait_for(lambda: connect(korvend, mode="custom_proxy", proxyUrl=PROXY_URL)["success"])
    return process


def registration(korvend):
    with closing(sqlite3.connect(korvend.home / "launcher/launcher.db")) as db:
        row = db.execute("SELECT value FROM launcher_state WHERE key = 'registration'").fetchone()
    return json.loads(row[0]) if row and row[0] else None


def test_direct_with_a_certificate_from_the_cloud(korvend, cloud):
    assert connect(korvend, mode="direct")["success"]
    domain = cloud.tenant.domain
    issued = last_event(korvend, f"/api/certificates/letsencrypt?domain={domain}")
    shown = install_gateway(korvend, {"cert": issued["certificate"], "key": issued["private_key"]})
    assert shown == {"Profile": "Standard Quillon Gateway", "Certificate": domain, "Name": "north"}
    assert not cloud.requests("proxy") and not cloud.requests("gateway")


def test_through_a_proxy_with_a_password(korvend, cloud, proxy, pair):
    url = PROXY_URL
    assert not connect(korvend, mode="custom_proxy", proxyUrl=url.replace("2@", "3@"))["success"]

    shown = korvend.get("/api/connectivity")
    assert "hunter" not in shown.text
    assert connect(korvend, mode="custom_proxy", proxyUrl=shown.json()["proxy_url"])["success"]
    install_gateway(korvend, pair)
    assert "CONNECT storage." in proxy.output
    assert "hunter" not in korvend.process.output


def test_through_the_gateway(korvend, cloud, pair):
    assert connect(korvend, mode="upstream_qg", qgAddress=cloud.address)["success"]
    install_gateway(korvend, pair)
    assert cloud.requests("gateway", "storage.")


def test_airgapped_from_a_signed_seed(korvend, cloud, pair):
    cloud.tenant.online = False
    assert "no seed bundles found" in connect(korvend, mode="airgapped")["error"]
    cloud.write_seed(korvend.home / "seeds", "qg")
    cloud.write_seed(korvend.home / "seeds", "ovix", signed=False)
    assert connect(korvend, mode="airgapped")["message"].endswith("available for qg 1.0.0")
    assert install_gateway(korvend, pair)["Profile"] == "Top Level Quillon Gateway"
    assert not cloud.requests("services", "/v1/package") and not cloud.requests("storage")


def test_airgapped_from_the_update_service(korvend, cloud, pair):
    cloud.publish("qg", "1.2.0", airgap=True)
    verdict = connect(korvend, mode="airgapped", qgAddress=cloud.address)
    assert "Local update service reachable" in verdict["message"]
    korvend.post("/api/remote-access/enable").json()
    install_gateway(korvend, pair)
    assert "qg-1.2.0-" in (korvend.home / "software/qg").resolve().name


def test_registers_renews_and_resets(korvend, cloud):
    cloud.tenant.certificate_lifetime = YEAR / 36
    assert korvend.get("/api/remote-access/check-tenant").json()["available"]
    launcher_id = korvend.post("/api/remote-access/enable").json()["launcher_id"]
    assert list(cloud.tenant.launchers) == [launcher_id]
    first = registration(korvend)

    cloud.tenant.certificate_lifetime = YEAR
    korvend.restart()
    wait_for(lambda: registration(korvend)["certificate_pem"] != first["certificate_pem"])
    wait_for(lambda: korvend.get("/api/remote-access").json().get("launcher_id") == launcher_id)

    assert korvend.post("/api/remote-access/reset").json()["success"]
    assert not registration(korvend) and not cloud.tenant.launchers


def test_a_reset_unregisters_with_the_certificate_that_was_issued(korvend, cloud):
    launcher_id = korvend.post("/api/remote-access/enable").json()["launcher_id"]
    assert korvend.post("/api/remote-access/reset").json()["success"]
    assert not registration(korvend) and not cloud.tenant.launchers
    register, unregister = cloud.requests("launcher")
    assert (register.method, register.client) == ("POST", "")
    assert (unregister.method, unregister.client, unregister.status) == ("DELETE", launcher_id, 200)
    assert "unregister failed" not in korvend.process.output


@pytest.mark.parametrize(
    "fault, message",
    [
        ({"status": 503}, "registration failed with status 503"),
        ({"cut_after": 10}, "failed to decode response"),
    ],
)
def test_a_failing_tenant_costs_no_registration(korvend, cloud, fault, message):
    trouble = cloud.fault("launcher", **fault)
    assert message in korvend.post("/api/remote-access/enable").json(500)["error"]
    assert not registration(korvend)

    trouble.clear()
    cloud.tenant.certificate_lifetime = YEAR / 36
    korvend.post("/api/remote-access/enable").json()
    before = registration(korvend)
    cloud.fault("launcher", **fault)
    korvend.restart()
    wait_for(lambda: f"(will retry): registration failed: {message}" in korvend.process.output)
    assert registration(korvend) == before

    cloud.tenant.online = False
    assert korvend.post("/api/remote-access/reset").json()["success"]
    assert not registration(korvend)


def test_a_tenant_that_hangs_is_given_up(korvend, cloud):
    cloud.fault("launcher", REGISTER, hang=True)
    refusal = korvend.post("/api/remote-access/enable").json(500)
    assert "registration request failed" in refusal["error"]
    status = korvend.get("/api/remote-access").json()
    assert status["status"] == "failed" and status["can_enable"]


def join(korvend, component, token):
    """Installs as a console does, saving the whole form and all its values. Returns the form."""
    korvend.post("/api/cluster/fetch-config", {"token": token, "component": component}).json()
    package = last_event(korvend, f"/api/package/download?component={component}")
    chosen = {"package": component, "installation_mode": "provisioned"}
    chosen |= {"version": package["version"], "sha256": package["sha256"]}
    korvend.post("/api/wizard/component", chosen).json()

    request = {"component": component, "installationMode": "provisioned"}
    form = korvend.post("/api/configuration/evaluate", request).json()
    fields = (form["standard"] or []) + (form["advanced"] or [])
    config = {field["name"]: field["default"] for field in fields if "default" in field}
    config |= form["preconfigured"] | form.get("inherited", {})
    progress = {"component": chosen, "config": config, "config_data": form}
    korvend.post("/api/wizard/state", progress).json()
    assert last_event(korvend, "/api/wizard/launch").get("complete")
    return form


def environment(korvend, component):
    lines = (korvend.home / "software" / component / "bin/.launcher.env").read_text().splitlines()
    return dict(line.split("=", 1) for line in lines)


def test_a_member_gets_the_secrets_that_no_route_shows(korvend, cloud, proxy):
    token = cloud.tenant.add_plan("ovix", plan_id="hunter3")

    form = join(korvend, "ovix", token)
    assert form["preconfigured"]["PROXY_URL"] == "http://operator:****@127.0.0.1:3128"
    assert environment(korvend, "ovix")["PROXY_URL"] == PROXY_URL
    assert (korvend.home / "data/ovix/config/join-token").read_text() == f"token={token}"
    for path in ("wizard/state", "wizard/summary", "logs/merged?lines=5000"):
        assert "hunter" not in korvend.get(f"/api/{path}").text, path


def test_paths_in_a_schema_follow_the_home_root(korvend, cloud):
    join(korvend, "vctl", cloud.tenant.add_plan("vctl", configs={"ID": "0a0b0c0d"}))
    schema = korvend.get("/api/v1/components/vctl/schema").json()
    assert schema["ResourceRequirements"]["Disk"]["Path"] == str(korvend.home)
    data = korvend.home / "data/vctl"
    assert (data / "config/id").read_bytes() == bytes.fromhex("0a0b0c0d")
    assert environment(korvend, "vctl") == {
        "CERT": f"{data}/certs/cert.pem",
        "DATA_DIR": str(data),
        "ID_FILE": f"{data}/config/id",
        "INTERFACE": "eth0",
        "KEY": f"{data}/certs/key.pem",
    }


def test_a_download_stream_is_answered_while_the_storage_says_nothing(korvend, cloud):
    assert connect(korvend, mode="direct")["success"]
    hang = cloud.fault("storage", hang=True)
    with korvend.events("/api/package/download?component=qg") as stream:
        assert stream.headers["Content-Type"] == "text/event-stream"
        wait_for(lambda: cloud.requests("storage"), "the storage to be asked")
        hang.clear()
        assert [event.json() for event in stream][-1]["complete"]


def test_a_download_that_others_wait_for_outlives_the_stream_that_started_it(
    stopped_korvend, cloud
):
    korvend = stopped_korvend.start(env={"LAUNCHER_LOG_LEVEL": "debug"})
    assert connect(korvend, mode="direct")["success"]
    package = korvend.post("/api/package/metadata", {"component": "qg"}).json()
    half = package["size_compressed"] // 2
    name = f"qg-{package['version']}-{package['architecture']}-{package['sha256'][:16]}.apk"
    partial = korvend.home / "launcher/cache" / f"{name}.tmp"
    stall = cloud.fault("storage", stall_after=half)
    path = "/api/package/download?component=qg"

    # The first half arrives too fast for a progress record, so the stream has sent only its head.
    with korvend.connect() as starter:
        starter.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        wait_for(lambda: partial.exists() and partial.stat().st_size == half)
        with ThreadPoolExecutor(4) as pool:
            waiters = [pool.submit(last_event, korvend, path) for _ in range(4)]
            korvend.process.wait_for_output("already under way", count=4)
            starter.close()
            korvend.process.wait_for_output("Download completed: success=false")
            assert partial.stat().st_size == half
            stall.clear()
            assert all(waiter.result()["complete"] for waiter in waiters)

    assert (korvend.home / "launcher/cache" / name).stat().st_size == package["size_compressed"]
    assert not partial.exists()
    assert len(cloud.requests("storage")) == 1
