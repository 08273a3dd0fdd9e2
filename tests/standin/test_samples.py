"""The sample packages and archives, opened with the system's own tools."""

import hashlib
import json
import signal
import socket

import pytest
import yaml

from devcloud import SAMPLES, build_bundle, build_sample
from devcloud.web import HttpSession, Reply, Traffic
from harness import TIMEOUT


@pytest.fixture
def unpack(sandbox):
    def unpack(package):
        folder = sandbox.directory / "unpacked"
        folder.mkdir()
        sandbox.write("/tmp/package.apk", package)
        tar = ("tar", "-xzf", "/tmp/package.apk", "--strip-components=3")
        sandbox.run(*tar, "-C", folder, check=True)
        return folder

    return unpack


@pytest.mark.parametrize("name", SAMPLES)
def test_sample_starts_as_its_schema_says(sandbox, unpack, name):
    package = build_sample(name, "2.5.0", release=3)
    assert package == build_sample(name, "2.5.0", release=3)
    folder = unpack(package)
    schema = yaml.safe_load((folder / "schema.yaml").read_text())
    assert (schema["component"], schema["version"], schema["release"]) == (name, "2.5.0", 3)

    data = sandbox.directory / "data"
    env = {"DATA_DIR": data, "BRENLO_CONFIG": data / "config/brenlo.yaml"}
    process = sandbox.start(folder / "bin" / name, env=env)
    indicator = schema["orchestration"].get("runtime", {}).get("startup_indicator")
    process.wait_for_output(indicator["pattern"] if indicator else "is ready")
    if binding := schema.get("binding"):
        assert sandbox.path(binding["id_file"].format(data=data)).stat().st_size >= 4
    assert process.stop() == 0


def test_main_component_uses_the_ipc_socket(sandbox, unpack):
    def answer(request):
        if request.path.endswith("/available"):
            return Reply.json({"docker_digest": "sha256:new", "semver": "2.0.0", "ready": True})
        return Reply(status=202 if request.path.endswith("/request") else 200)

    def serve_until(path):
        while not any(request.path == path for request in traffic.requests):
            with listener.accept()[0] as connection:
                HttpSession(connection, traffic, "ipc", "", answer)
        return traffic.requests[-1]

    traffic, path = Traffic(), str(sandbox.directory / "ipc.sock")
    program = unpack(build_sample("ovix", "1.0.0")) / "bin/ovix"
    with socket.create_server(path, family=socket.AF_UNIX) as listener:
        listener.settimeout(TIMEOUT)
        process = sandbox.start(program, env={"LAUNCHER_IPC_SOCKET": path})
        assert json.loads(serve_until("/api/v1/subcomponents/relay/env").body)["env"]
        assert b"sha256:new" in serve_until("/api/v1/upgrade/request").body
        process.signal(signal.SIGUSR1)
        assert serve_until("/api/v1/subcomponents/recorder/start").method == "POST"


def test_seed_signature_verifies_with_openssl(sandbox, cloud):
    seed = cloud.write_seed(sandbox.directory, "ovix")
    entries = sandbox.run("tar", "-xvf", seed, check=True).stdout.split()
    assert entries[:2] == ["manifest.json", "manifest.json.sig"]
    verify = "openssl pkeyutl -verify -rawin -pubin -inkey trusted.pub -in manifest.json -sigfile"
    sandbox.run(*verify.split(), "manifest.json.sig", check=True)
    for artifact in json.loads((sandbox.directory / "manifest.json").read_text())["artifacts"]:
        names = sandbox.run("tar", "-tzf", artifact["path"], check=True).stdout.split()
        assert all(name.startswith(f"software/{artifact['name']}/1.0.0/") for name in names)


def test_bundle_manifest_matches_its_programs(unpack):
    folder = unpack(build_bundle("2.0.0", {"korvend": b"k", "vozida": b"v", "tolvi": b"t"}))
    components = json.loads((folder / "manifest.json").read_text())["components"]
    assert {name: entry["sha256"] for name, entry in components.items()} == {
        path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in folder.glob("bin/*")
    }
