"""The stand-in cloud's HTTP services, seen through curl and openssl where those can ask."""

import base64
import hashlib
import json
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding

from devcloud import BASE_DOMAIN, SETTINGS, Cloud, Release, build_seed
from harness import REPOSITORY, Client, wait_for

SERVICES = f"{SETTINGS['services_label']}.{BASE_DOMAIN}"
METADATA = "/v1/package/main/metadata"
OVIX = {"component": "ovix", "arch": "x86_64"}


@pytest.fixture
def curl(sandbox, cloud):
    ca = cloud.authority.path
    return lambda *words, **options: sandbox.run(
        "curl", "-sS", "--cacert", ca, "--proxy-cacert", ca, *words, **options
    )


@pytest.fixture
def download(https):
    """The address of the newest ovix, with its digest and size."""
    return https(SERVICES).post("/v1/package/main/download-url", OVIX).json()


def test_lookup_picks_the_build_that_was_asked_for(cloud, https):
    first = cloud.packages.catalog.find("ovix")
    cloud.publish("ovix", "1.1.0")
    cloud.publish("ovix", "2.0.0", branch="next")
    for asked, version in [
        ({}, "1.1.0"),
        ({"version": "1.0.0"}, "1.0.0"),
        ({"docker_digest": first.docker_digest}, "1.0.0"),
        ({"build": {"branch": "next"}}, "2.0.0"),
    ]:
        assert https(SERVICES).post(METADATA, OVIX | asked).json()["version"] == version
    relay = {"name": "relay", "version": "1.0.0", "arch": "x86_64"}
    offer = https(SERVICES).post("/v1/package/sub/download-url", relay).json()
    assert offer["download_url"].rpartition("/")[2].startswith("relay-1.0.0-r1")


def test_wrong_requests_are_refused(https):
    for method, path, body, status in [
        ("POST", "/v1/package/metadata", OVIX, 404),
        ("GET", METADATA, None, 405),
        ("POST", METADATA, None, 415),
        ("POST", METADATA, {"component": "ovix"}, 400),
        ("POST", METADATA, OVIX | {"arch": "arm64"}, 404),
        ("POST", METADATA, OVIX | {"component": "relay"}, 404),
        ("POST", "/v1/certificate", {"Csr": "AAAA"}, 400),
    ]:
        assert https(SERVICES).request(method, path, body).status == status, (method, path, body)


def test_cut_download_resumes_through_the_proxy(cloud, curl, download, workdir):
    file = workdir / "package"
    fetch = ("-C-", "-o", file, download["download_url"])
    cloud.fault("storage", cut_after=1000, times=1)
    assert curl(*fetch, env=cloud.env).returncode != 0
    assert file.stat().st_size == 1000
    curl(*fetch, env=cloud.env, check=True)
    assert hashlib.sha256(file.read_bytes()).hexdigest() == download["sha256"]
    assert [request.status for request in cloud.requests("storage")] == [200, 206]
    assert len(cloud.requests("proxy")) == 2


def test_storage_refusals_and_faults(cloud, https, download):
    host, _, path = download["download_url"].removeprefix("https://").partition("/")
    storage, path = https(host), f"/{path}"
    whole = storage.get(path).body
    assert storage.get(path + "0").status == 403
    assert storage.get(path, headers={"Authorization": "Bearer x"}).status == 400
    assert storage.get(path, headers={"Range": f"bytes={len(whole)}-"}).status == 416
    assert storage.get(path, headers={"Range": "bytes=2-4"}).body == whole[2:5]

    cloud.fault("storage", status=503, times=1)
    assert storage.get(path).status == 503
    cloud.fault("storage", ignore_range=True, times=1)
    assert storage.get(path, headers={"Range": "bytes=2-"}).body == whole
    cloud.fault("storage", corrupt=True, times=1)
    wrong = storage.get(path).body
    assert wrong != whole and len(wrong) == len(whole)

    stall = cloud.fault("storage", stall_after=10)
    with pytest.raises(TimeoutError):
        storage.get(path, timeout=0.2)
    with ThreadPoolExecutor() as pool:
        waiting = pool.submit(storage.get, path)
        wait_for(lambda: stall.hits == 2)
        stall.clear()
        assert waiting.result().body == whole


def test_gateway_demands_the_derived_credentials(cloud, curl):
    word, tenant = SETTINGS["gateway_credential_word"], cloud.tenant.domain
    inner = hashlib.sha1(f"{tenant}{word}".encode()).hexdigest()
    outer = hashlib.sha1(f"{inner}{word}".encode()).hexdigest()

    def through(password, url):
        return curl("-x", f"https://{inner[:16]}:{password}@qg-proxy.{tenant}:443", url)

    assert abs(int(through(outer[:16], f"https://clock.{BASE_DOMAIN}/").stdout) - time.time()) < 60
    assert "407" in through(inner[:16], f"https://clock.{BASE_DOMAIN}/").stderr
    assert "502" in through(outer[:16], "https://example.com/").stderr


def test_plain_proxy_demands_credentials_once_they_are_set(cloud, curl):
    proxy, clock = cloud.proxy_url.removeprefix("http://"), f"https://clock.{BASE_DOMAIN}/"
    assert curl("-x", f"http://{proxy}", clock).returncode == 0
    assert "certificate required" in curl("-x", proxy, f"https://affinity.{BASE_DOMAIN}/").stderr
    cloud.proxy_credentials = ("user", "secret")
    for login, answer in [("", "407"), ("user:wrong@", "407"), ("user:secret@", None)]:
        result = curl("-x", f"http://{login}{proxy}", clock)
        assert (answer in result.stderr) if answer else result.returncode == 0, (login, result)


def test_skewed_clock_has_a_certificate_from_its_own_time(cloud, curl, sandbox):
    cloud.clock_skew = 2 * 365 * 86400
    host = f"clock.{BASE_DOMAIN}"
    assert "not yet valid" in curl(f"https://{host}/").stderr
    claimed = int(curl("-k", f"https://{host}/").stdout)
    assert abs(claimed - time.time() - cloud.clock_skew) < 60
    verify = ("-CAfile", cloud.authority.path, "-verify_hostname", host, "-verify_return_error")
    s_client = ("openssl", "s_client", "-connect", f"{host}:443")
    sandbox.run(*s_client, "-attime", claimed, *verify, check=True)


def test_launcher_registers_binds_and_unregisters(cloud, https, registered, launcher_id):
    host = f"launcher.{cloud.tenant.domain}"
    tenant = https(host)
    binding = {"launcher_id": launcher_id, "component_id": "c0ffee", "component_type": "vctl"}
    assert tenant.post("/v1/launcher/bind", binding).json()["ssh_public_key"].startswith("ssh-")
    with Cloud(cloud.directory) as restarted:
        assert restarted.tenant.launchers[launcher_id]["component_id"] == "c0ffee"
        affinity = Client(lambda: restarted.connect(f"affinity.{BASE_DOMAIN}", registered))
        assert affinity.get("/").json() == restarted.address
    unregister = f"/v1/launcher/register/{launcher_id}"
    for credential in (None, cloud.authority.issue("launcher-ffffffff")):
        assert https(host, credential).delete(unregister).status == 403
    itself = https(host, registered)
    assert itself.delete(unregister).status == 200
    assert itself.delete(unregister).status == 404
    assert tenant.post("/v1/launcher/bind", binding).status == 404


def test_tenant_signs_only_the_launchers_own_names(cloud, https, signing_request, launcher_id):
    own = f"{launcher_id}.{cloud.tenant.domain}"
    for subject, name, encoding, status in [
        (launcher_id, own, Encoding.PEM, 200),
        (launcher_id, own, Encoding.DER, 400),
        ("launcher-ffffffff", own, Encoding.PEM, 400),
        (launcher_id, f"login.{cloud.tenant.domain}", Encoding.PEM, 403),
    ]:
        body = {"launcher_id": launcher_id, "csr": signing_request(subject, [name], encoding)[1]}
        reply = https(f"launcher.{cloud.tenant.domain}").post("/v1/launcher/register", body)
        assert reply.status == status, reply.text


def test_offline_tenant_does_not_answer(cloud, curl):
    login = f"https://login.{cloud.tenant.domain}/"
    assert curl("-w%{http_code}", login).stdout == "302"
    cloud.tenant.online = False
    assert curl(login).returncode != 0


def test_join_plan_pins_the_published_build(cloud, https):
    tenant, plan_id = cloud.tokens["vctl"].split("@")
    plans = https(f"{SETTINGS['plan_service_label']}.{tenant}")
    plan = plans.get(f"/v1/consume/{plan_id}").json()
    assert plan["type"] == SETTINGS["controller_type_alias"]
    assert plan["docker_digest"] == cloud.packages.catalog.find("vctl").docker_digest
    assert plans.get("/v1/consume/unknown").status == 404


def test_enrolment_issues_for_the_clouds_domains_only(cloud, https, signing_request):
    def submit(name):
        body = {"Csr": signing_request(name, [name], Encoding.DER)[1]}
        return "/v1/certificate?id=" + https(SERVICES).post("/v1/certificate", body).text

    poll = submit(f"*.{cloud.tenant.domain}")
    cloud.enrolment.pending = True
    assert https(SERVICES).get(poll).json()["status"] == "WIP"
    cloud.enrolment.pending = False
    pem = base64.b64decode(https(SERVICES).get(poll).json()["certificate"])
    subject = x509.load_pem_x509_certificate(pem).subject
    assert subject.rfc4514_string() == f"CN=*.{cloud.tenant.domain}"
    assert https(SERVICES).get(submit("example.com")).json()["status"] == "ERROR"
    assert https(SERVICES).get("/v1/certificate?id=x").json(404)["status"] == "ERROR"


def test_update_service_ingests_seeds_of_known_clients(cloud, curl, https, registered, workdir):
    host = f"{SETTINGS['update_service_label']}.{cloud.tenant.domain}"
    assert "certificate required" in curl(f"https://{host}{METADATA}").stderr
    updates = https(host, registered)

    def upload(seed):
        binary = {"Content-Type": "application/octet-stream"}
        return updates.post("/v1/release", body=seed, headers=binary)

    stranger = Ed25519PrivateKey.generate()
    assert upload(build_seed(Release("ovix", "1", b"x"), key=stranger)).status == 400
    assert upload(build_seed(Release("ovix", "1", b"x", sha256="0" * 64))).status == 400
    assert upload(b"not a tar").status == 400
    assert updates.post(METADATA, OVIX).status == 404

    assert len(upload(cloud.write_seed(workdir, "ovix").read_bytes()).json()["ingested"]) == 4
    metadata = updates.post(METADATA, OVIX).json()
    package = updates.get(metadata["download_url"].removeprefix(f"https://{host}")).body
    assert package == cloud.packages.catalog.find("ovix").content


def test_command_prints_its_environment_and_takes_orders(sandbox):
    python = ("/usr/bin/python3", "-m", "devcloud")
    process = sandbox.start(*python, "--json", env={"PYTHONPATH": REPOSITORY})
    process.wait_for_output("\n")
    env = json.loads(process.output)
    control = Client(int(env["DEVCLOUD_CONTROL"].rpartition(":")[2]))

    def ask():
        argv = ("curl", "-sS", "--cacert", env["SSL_CERT_FILE"], "--json", json.dumps(OVIX))
        return sandbox.run(*argv, f"https://{SERVICES}{METADATA}", env=env, check=True).stdout

    control.post("/publish", {"name": "ovix", "version": "1.2.0"}).json()
    control.post("/faults", {"service": "services", "status": 503, "body": "busy"}).json()
    assert ask() == "busy"
    control.delete("/faults").json()
    assert json.loads(ask())["version"] == "1.2.0"
    assert [r["status"] for r in control.get("/requests?service=services").json()] == [503, 200]
    assert control.post("/faults", {"service": "typo"}).status == 400

    listening = [line.split()[3] for line in sandbox.run("ss", "-Hltn").stdout.splitlines()]
    assert len(listening) == 3 and all(address.startswith("127.0.0.1:") for address in listening)
    assert process.stop() == 0

    script = 'test -s "$SSL_CERT_FILE" && exit 43'
    wrapped = sandbox.run(*python, "--", "sh", "-c", script, env={"PYTHONPATH": REPOSITORY})
    assert wrapped.returncode == 43, wrapped.stderr
