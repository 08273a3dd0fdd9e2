"""The two services, ready to be started, asked, stopped and started again over the same files."""

import contextlib
import json
import os
import signal
import sqlite3

from devcloud.settings import BASE_DOMAIN

from .http import Client
from .process import live_processes, program_path


class _Service(Client):
    """An HTTP client of a program that it can also start. `env` and `flags` apply to each start."""

    def __init__(self, sandbox, target, name, probe, flags, env):
        super().__init__(target)
        self.sandbox = sandbox
        self.flags = flags
        self.env = env
        self.process = None
        self._name = name
        self._probe = probe

    def start(self, *flags, env=None):
        """Starts the program and waits until it answers."""
        argv = (program_path(self._name), *self.flags, *flags)
        self.process = self.sandbox.start(*argv, env=self.env | (env or {}))
        self.process.wait_for(lambda: self.get(self._probe).status == 200, "its first answer")
        return self

    def stop(self, number=signal.SIGTERM):
        """Ends the program and returns its exit code."""
        return self.process.stop(number)

    def restart(self, number=signal.SIGTERM):
        self.stop(number)
        return self.start()


class Vozida(_Service):
    """`vozida` in a sandbox. With `stub`, what it does to the OS shows under `stub_root`."""

    def __init__(self, sandbox, stub=True):
        self.socket = sandbox.directory / "vozida.sock"
        self.config = sandbox.directory / "vozida/config.json"
        self.stub_root = sandbox.path("/tmp/tovak-stub")
        sandbox.run("groupadd", "--force", "tovak", check=True)  # The socket's group.
        flags = ["--socket", self.socket, "--config", self.config] + ["--stub"] * stub
        super().__init__(sandbox, self.socket, "vozida", "/api/v1/status", flags, {})


class Korvend(_Service):
    """`korvend` in a sandbox, by default on the port that the tunnel and `tolvi` expect."""

    def __init__(self, sandbox, env=None, port=8080, home="home"):
        self.url = f"http://127.0.0.1:{port}"
        self.home = sandbox.directory / home
        self.home.mkdir(exist_ok=True)
        self.ipc_socket = sandbox.directory / f"{home}-ipc.sock"
        self.ipc = Client(self.ipc_socket)
        flags = ["--http", f"127.0.0.1:{port}", "--ipc-socket", self.ipc_socket]
        env = {"TOVAK_HOME": self.home, "LAUNCHER_STDOUT": "1"} | (env or {})
        super().__init__(sandbox, port, "korvend", "/health", flags, env)

    def on_appliance(self, vozida):
        """Makes the next start an appliance deployment that uses this `vozida`."""
        self.env["LAUNCHER_DEPLOYMENT_MODE"] = "appliance"
        self.env["LAUNCHER_VOZIDA_SOCKET"] = vozida.socket
        return self

    def prepare(self, cloud, component="ovix", config=None):
        """Takes the wizard's steps up to the launch, for a fresh installation of a sample."""
        assert self.post("/api/connectivity/test", {"mode": "direct"}).json()["success"]
        package = self.post("/api/package/metadata", {"component": component}).json()
        assert self._last_event(f"/api/package/download?component={component}")["complete"]
        pair = cloud.authority.issue(f"{component}.example")
        build = {key: package[key] for key in ("version", "sha256", "docker_digest")}
        progress = {
            "component": build | {"package": component, "installation_mode": "bootstrap"},
            "config": {"ADMIN_PASSWORD": "first-secret"} if config is None else config,
            "certificates": {"method": "upload", "upload": {"cert": pair.cert, "key": pair.key}},
        }
        self.post("/api/wizard/state", progress).json()
        return self

    def launch(self):
        """Installs what `prepare` chose, and returns once the main component runs."""
        outcome = self._last_event("/api/wizard/launch")
        assert outcome.get("complete"), outcome
        return self

    def components(self):
        """The status of each component, by name."""
        listed = self.get("/api/components/status").json()["components"] or []
        return {component["name"]: component for component in listed}

    def wait_for_state(self, name, state="running", other_than_pid=None):
        """Returns the component's status once it is in `state`, and not as that earlier process."""

        def reached():
            status = self.components().get(name, {})
            fresh = other_than_pid is None or status.get("pid") != other_than_pid
            return status.get("state") == state and fresh and status

        return self.process.wait_for(reached, f"{name} to be {state}")

    def register(self, cloud, launcher_id, ssh_public_key=None):
        """Stores a registration and a direct way to the stand-in edge, for the next start."""
        credential = cloud.authority.issue(launcher_id, cloud.edge.dial_name(launcher_id))
        edge = f"tcp.{BASE_DOMAIN}"
        registration = {
            "launcher_id": launcher_id,
            "tenant_domain": cloud.tenant.domain,
            "certificate_pem": credential.cert,
            "private_key_pem": credential.key,
        }
        if ssh_public_key is not None:
            registration["ovix_ssh_public_key"] = ssh_public_key
        state = {
            "registration": registration,
            "outbound_connectivity": {"mode": "direct", "upstream": f"{edge}:443",
                                      "upstream_sni": edge},  # fmt: skip
        }
        for key, value in state.items():
            self.sql("REPLACE INTO launcher_state (key, value) VALUES (?, ?)", key, json.dumps(value))
        return self

    def component_processes(self):
        """The command lines of the components that run out of this home."""
        software = os.fsencode(self.home / "software")
        lines = []
        for folder in live_processes():
            with contextlib.suppress(OSError):
                lines.append((folder / "cmdline").read_bytes())
        return [line for line in lines if software in line]

    def sql(self, statement, *values):
        """Runs one statement on the store, and returns its rows."""
        path = self.home / "launcher/launcher.db"
        with contextlib.closing(sqlite3.connect(path, timeout=30)) as db, db:
            return db.execute(statement, values).fetchall()

    def _last_event(self, path):
        with self.events(path) as stream:
            return [event.json() for event in stream][-1]
