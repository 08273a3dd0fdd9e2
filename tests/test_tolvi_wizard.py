"""The product wizard at the console, by keyboard alone, against korvend and the stand-in cloud."""

import contextlib
import json
import re
import socket
import threading
from pathlib import Path

import pytest
from harness import program_path, wait_for

PASSWORD = "correct horse"


@pytest.fixture
def korvend(stopped_korvend, cloud):
    """Its tenant does not exist yet, so the first controller is on offer."""
    cloud.tenant.online = False
    stopped_korvend.env["LAUNCHER_TENANT_DOMAIN"] = cloud.tenant.domain
    return stopped_korvend.start()


@pytest.fixture
def console(terminal, korvend):
    def start(size=(80, 24)):
        return terminal(program_path("tolvi"), env={"TERM": "xterm-256color"}, size=size)

    return start


class Recorder:
    """Relays each connection to `port` unchanged and keeps the bytes that the client sent."""

    def __init__(self, port):
        self._port = port
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._sent = []
        self._sockets = [self._listener]
        self._start(self._accept)

    def bodies(self, method, path):
        """The bodies of the requests for exactly this path, as they were sent, oldest first."""
        found = []
        for sent in list(self._sent):
            rest = bytes(sent)
            while (end := rest.find(b"\r\n\r\n")) >= 0:
                line, *fields = rest[:end].decode("latin-1").split("\r\n")
                headers = dict(field.lower().split(":", 1) for field in fields)
                assert "transfer-encoding" not in headers, line
                length = int(headers.get("content-length", 0))
                body, rest = rest[end + 4 : end + 4 + length], rest[end + 4 + length :]
                if line.split(" ")[:2] == [method, path] and len(body) == length:
                    found.append(body)
        return found

    def close(self):
        for each in list(self._sockets):
            with contextlib.suppress(OSError):
                each.shutdown(socket.SHUT_RDWR)
            each.close()

    @staticmethod
    def _start(work, *args):
        threading.Thread(target=work, args=args, daemon=True).start()

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                client, _ = self._listener.accept()
                upstream = socket.create_connection(("127.0.0.1", self._port))
                self._sockets += [client, upstream]
                self._sent.append(sent := bytearray())
                self._start(self._relay, client, upstream, sent)
                self._start(self._relay, upstream, client, None)

    @staticmethod
    def _relay(source, target, kept):
        with contextlib.suppress(OSError):
            while chunk := source.recv(65536):
                if kept is not None:
                    kept += chunk
                target.sendall(chunk)
            target.shutdown(socket.SHUT_WR)


@pytest.fixture
def recorder(korvend):
    recorder = Recorder(int(korvend.url.rsplit(":", 1)[1]))
    yield recorder
    recorder.close()


class Members(list):
    """A JSON object as its members, in the order written."""

    def keys(self):
        return [key for key, _ in self]

    def get(self, key):
        return next((value for name, value in self if name == key), None)


def unsorted_objects(value, at):
    """The place of each object within `value` whose keys are not in ascending byte order."""
    if isinstance(value, Members):
        if value.keys() != sorted(value.keys(), key=str.encode):
            yield f"{at}: {', '.join(value.keys())}"
        for key, member in value:
            yield from unsorted_objects(member, f"{at}.{key}")
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from unsorted_objects(item, f"{at}[{index}]")


def step(tolvi, keys, *shown):
    tolvi.press(*keys.split())
    return tolvi.wait_for(*shown)


def reach_components(tolvi):
    tolvi.wait_for("Outbound Connectivity")
    step(tolvi, "Enter", "Connect to the Tovak Router")
    step(tolvi, "Enter Enter", "✓")
    step(tolvi, "Enter", "Component Selection", "OVIX")


def reach_download(tolvi):
    reach_components(tolvi)
    step(tolvi, "Enter", "Download Package")


def fill_in_settings(tolvi):
    step(tolvi, "Enter", "Component Settings", "Member name")
    tolvi.press("Down", "C-u")
    tolvi.type("north")
    step(tolvi, "Down", "This field is required")
    tolvi.paste(PASSWORD)
    step(tolvi, "Down Down Space Down Enter Down Down Down Enter Down", "Log level", "info")
    step(tolvi, "Right", "warn")
    step(tolvi, "Up Up Up Up Up Up Enter", "TLS Certificates")


def launch(tolvi):
    tolvi.wait_for("Configuration summary")
    tolvi.press("Enter")

    def on_dashboard():
        # Confetti can hide any one of the wizard's words for a moment.
        screen = tolvi.screen()
        return "Tovak Launcher" in screen and not re.search("- Setup|Installation", screen)

    wait_for(on_dashboard, tolvi.screen)


def component_environment(korvend, wanted=None):
    """That of the running controller, or of the process that has the `wanted` entry."""
    wanted = wanted or f"DATA_DIR={korvend.home}/data/ovix"

    def find():
        for path in Path("/proc").glob("[0-9]*/environ"):
            try:
                entries = path.read_text(errors="replace").split("\0")
            except OSError:
                continue
            if wanted in entries:
                return dict(entry.split("=", 1) for entry in entries if "=" in entry)

    return wait_for(find)


@pytest.mark.parametrize("size", [(80, 24), (160, 64)])
def test_the_component_runs_with_what_the_screen_showed(console, korvend, size):
    tolvi = console(size)
    reach_download(tolvi)
    step(tolvi, "Enter", "System Resource Validation")
    fill_in_settings(tolvi)

    wait_for(lambda: korvend.get("/api/wizard/state").json()["config"]["LOG_LEVEL"] == "warn")
    tolvi.press("C-c")
    assert tolvi.wait() == 0
    tolvi = console(size)
    tolvi.wait_for("TLS Certificates")

    step(tolvi, "Enter", "Request Certificate")
    step(tolvi, "Enter", "Certificate successfully issued")
    assert PASSWORD not in step(tolvi, "Enter", "Configuration summary", "north")
    step(tolvi, "Space", PASSWORD)
    launch(tolvi)

    shown = {"SITE": "north", "ADMIN_PASSWORD": PASSWORD, "ANALYTICS": "true", "LOG_LEVEL": "warn"}
    environment = component_environment(korvend)
    assert {name: environment.get(name) for name in shown} == shown


def test_finishes_what_the_web_console_began(console, korvend, cloud):
    assert korvend.post("/api/connectivity/test", {"mode": "direct"}).json()["success"]
    with korvend.events("/api/package/download?component=ovix") as stream:
        package = [event.json() for event in stream][-1]
    choice = {"package": "ovix", "installation_mode": "bootstrap", "selected_profile": "standard"}
    progress = {"component": choice | {key: package[key] for key in ("version", "sha256")}}
    korvend.post("/api/wizard/state", progress).json()
    schema = korvend.get("/api/v1/components/ovix/schema?arch=x86_64").json()
    figures = {"available": 4, "required": 1}
    progress["validations"] = {
        "schema": {
            "modes_data": schema["install_modes"],
            "profiles_data": schema["profiles"],
            "parameters": schema["Parameters"],
        },
        "resources": {"ovix-bootstrap-standard": dict.fromkeys(("cpu", "memory", "disk"), figures)},
    }
    question = {"component": "ovix", "installationMode": "bootstrap", "profile": "standard"}
    progress["config_data"] = korvend.post("/api/configuration/evaluate", question).json()
    progress["config"] = {"SITE": "west", "ADMIN_PASSWORD": PASSWORD}
    korvend.post("/api/wizard/state", progress).json()

    tolvi = console()
    tolvi.wait_for("TLS Certificates")
    pair = cloud.authority.issue("ovix.example")
    step(tolvi, "Down Enter", "Certificate (PEM)")
    tolvi.paste(pair.cert)
    step(tolvi, "Enter Enter", "✗")
    tolvi.paste(pair.key)
    step(tolvi, "Enter", "Certificates uploaded successfully", "ovix.example")
    tolvi.press("Enter")
    launch(tolvi)
    assert component_environment(korvend)["SITE"] == "west"


def test_the_web_console_finishes_what_the_console_began(console, korvend, cloud):
    tolvi = console()
    reach_download(tolvi)
    step(tolvi, "Enter", "System Resource Validation")
    fill_in_settings(tolvi)
    step(tolvi, "Enter", "Request Certificate")
    refusal = cloud.fault("services", "/v1/certificate", status=503)
    step(tolvi, "Enter", "Certificate request failed", "503")
    refusal.clear()
    step(tolvi, "Enter", "Certificate successfully issued")
    step(tolvi, "Enter", "Configuration summary")
    tolvi.press("C-c")
    assert tolvi.wait() == 0

    # What the web console needs to go on at its launch step.
    progress = korvend.get("/api/wizard/state").json()
    choice = progress["component"]
    assert (choice["package"], choice["installation_mode"]) == ("ovix", "bootstrap")
    key = f"ovix-bootstrap-{choice['selected_profile']}"
    assert progress["validations"]["resources"][key]
    assert progress["validations"]["schema"]["profiles_data"]
    assert progress["certificates"]["method"] == "letsencrypt"
    assert progress["certificates"]["letsencrypt"]["validated"]

    with korvend.events("/api/wizard/launch") as stream:
        outcome = [event.json() for event in stream][-1]
    assert outcome.get("complete") and not outcome.get("error"), outcome
    environment = component_environment(korvend)
    assert (environment["SITE"], environment["LOG_LEVEL"]) == ("north", "warn")
    assert environment["ADMIN_PASSWORD"] == PASSWORD


def test_saves_the_json_values_in_its_progress_with_their_keys_sorted(terminal, recorder):
    env = {"TERM": "xterm-256color", "LAUNCHER_API_URL": recorder.url}
    tolvi = terminal(program_path("tolvi"), env=env, size=(80, 24))
    reach_download(tolvi)
    step(tolvi, "Enter", "System Resource Validation")
    fill_in_settings(tolvi)
    step(tolvi, "Enter", "Request Certificate")
    step(tolvi, "Enter", "Certificate successfully issued")
    step(tolvi, "Enter", "Configuration summary")
    tolvi.press("C-c")
    assert tolvi.wait() == 0

    # As tolvi sent them: korvend writes back a record of its own.
    bodies = recorder.bodies("POST", "/api/wizard/state")
    saves = [json.loads(body, object_pairs_hook=Members) for body in bodies]
    assert saves
    # The record keeps the order of its table, which is not the sorted one.
    table = ["certificates", "component", "ui_state", "config_data", "provisioning"]
    table += ["remote_access", "validations", "config"]
    for progress in saves:
        assert progress.keys() == [key for key in table if key in progress.keys()]
        values = {name: progress.get(name) for name in ("config_data", "validations")}
        values["profiles"] = progress.get("component").get("profiles")
        for method, pair in progress.get("certificates") or []:
            if isinstance(pair, Members):
                values[f"certificates.{method}.validation"] = pair.get("validation")
        places = [place for at, value in values.items() for place in unsorted_objects(value, at)]
        assert places == []

    last = saves[-1]
    assert last.get("config_data").keys()[:2] == ["advanced", "constant"]
    assert last.get("validations").keys() == ["resources", "schema"]
    ((_, check),) = last.get("validations").get("resources")
    assert check.keys() == ["all_sufficient", "cpu", "disk", "memory"]
    assert last.get("certificates").get("letsencrypt").get("validation").get("days_remaining")


def test_joins_a_cluster_with_a_token(console, cloud):
    cloud.tenant.online = True
    tolvi = console()
    reach_components(tolvi)
    step(tolvi, "Enter", "Plan Token")
    tolvi.paste(cloud.tokens["ovix"] + "\n")
    step(tolvi, "Enter", "Download Package", "provisioned by")
    step(tolvi, "Enter", "System Resource Validation")
    step(tolvi, "Enter", "Component Settings", "Public host name")
    tolvi.press("Enter")
    launch(tolvi)


def test_installs_an_airgapped_gateway_from_a_seed(console, korvend, cloud):
    tolvi = console()
    tolvi.wait_for("Outbound Connectivity")
    step(tolvi, "Down Enter", "Top Level Quillon Gateway")
    step(tolvi, "Enter", "no seed bundles")
    cloud.write_seed(korvend.home / "seeds", "qg")
    # Where this machine is the top of the deployment, a success has nothing to show.
    tolvi.press("Enter")
    wait_for(lambda: korvend.get("/api/connectivity").json().get("verified"))
    tolvi.wait_until_gone("Checking local update service")
    step(tolvi, "Enter", "Component Selection", "Quillon Gateway")
    step(tolvi, "Down Enter", "Ready to install as a top-level", "System Resource Validation")
    step(tolvi, "Enter", "Component Settings", "gateway-1")
    tolvi.press("C-u")
    tolvi.type("edge-7")
    step(tolvi, "Enter", "TLS Certificates", "airgapped deployments have no route")
    pair = cloud.authority.issue(cloud.tenant.domain)
    step(tolvi, "Enter", "Certificate (PEM)")
    tolvi.paste(pair.cert)
    tolvi.press("Enter")
    tolvi.paste(pair.key)
    step(tolvi, "Enter", "Certificates uploaded successfully")
    tolvi.press("Enter")
    launch(tolvi)
    assert component_environment(korvend, "GATEWAY_NAME=edge-7")


def test_a_failed_download_is_retried_and_a_stalled_one_does_not_hold_the_exit(console, cloud):
    tolvi = console()
    reach_download(tolvi)
    refusal = cloud.fault("storage", status=403)
    step(tolvi, "Enter", "Download failed", "403")
    refusal.clear()

    stall = cloud.fault("storage", stall_after=100)
    tolvi.press("Enter")
    wait_for(lambda: stall.hits)
    tolvi.wait_until_gone("Download failed")
    tolvi.press("C-c")
    assert tolvi.wait() == 0


def test_an_appliance_follows_the_web_console_and_takes_over(appliance, vozida, terminal):
    record = vozida.get("/api/v1/config").json()
    vozida.put("/api/v1/config", record | {"hostname": "edge-1"}).json()
    appliance.post("/api/system/api/v1/os-setup/complete").json()
    tolvi = terminal(program_path("tolvi"), env={"TERM": "xterm-256color"}, size=(80, 24))
    tolvi.wait_for("● Continue setup here")
    step(tolvi, "Up", "● Web UI")
    step(tolvi, "Enter", "ssh -N -L 8080:localhost:8080", "Outbound Connectivity")

    # What the operator does meanwhile in the web console shows up here.
    assert appliance.post("/api/connectivity/test", {"mode": "direct"}).json()["success"]
    tolvi.wait_for("✓  Outbound Connectivity")
    step(tolvi, "t", "Component Selection", "OVIX")
    step(tolvi, "Enter", "Download Package")
