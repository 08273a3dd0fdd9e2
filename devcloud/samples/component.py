#!/usr/bin/python3 -ISu
"""The program of every sample component. Its package's build.json says which one it is.

Behaviours:
  healthy   starts, logs, and ends on SIGTERM
  crash     exits with 1 before it is ready
  silent    runs, but never says that it is ready
  stubborn  ignores SIGTERM
  passive   like healthy, but never uses the IPC socket, which leaves that to a test

A main component hands its env-from-main sub-components their environment, asks for a coordinated
upgrade once one is ready, and starts (SIGUSR1) and stops (SIGUSR2) its on-demand sub-components.
"""

import http.client
import json
import os
import signal
import socket
import sys
from datetime import datetime
from pathlib import Path

BUILD = json.loads((Path(__file__).resolve().parents[1] / "build.json").read_text())
NAME = BUILD["name"]
SCHEMA = BUILD.get("schema", {})
SUBS = SCHEMA.get("managed_processes", {})
SUB_ENV = {"env": {"PARENT": NAME, "PARENT_VERSION": BUILD["version"]}}
CHATTER = (
    ("INFO", "session {} opened"),
    ("DEBUG", "policy cache refreshed in {} ms"),
    ("INFO", "session {} closed"),
    ("WARN", "peer answered slowly ({} ms)"),
    ("ERROR", "session {} was reset by its peer"),
)


def log(level, message):
    print(f"[{datetime.now().strftime('%H:%M:%S:%f')[:-3]}] [{level}] {message}")


def call(method, path, body=None):
    """The status and text of the launcher's answer; status 0 when it cannot be reached."""
    connection = http.client.HTTPConnection("launcher")
    connection.sock = socket.socket(socket.AF_UNIX)
    connection.sock.settimeout(60)
    try:
        connection.sock.connect(os.environ.get("LAUNCHER_IPC_SOCKET", ""))
        connection.request(method, f"/api/v1{path}", body and json.dumps(body))
        reply = connection.getresponse()
        return reply.status, reply.read().decode().strip()
    except (OSError, http.client.HTTPException) as error:
        return 0, str(error)
    finally:
        connection.close()


def command(path, body=None):
    status, text = call("POST", path, body)
    log("INFO" if 200 <= status < 300 else "WARN", f"POST {path}: {status} {text}")
    return status


def data_directory():
    native = SCHEMA["orchestration"].get("runtime", {}).get("config_file")
    if native and native["env_var"] in os.environ:
        return Path(os.environ[native["env_var"]]).parents[1]
    return os.environ.get("DATA_DIR")


def write_identity():
    """Leaves the identity by which the launcher binds this component to its tenant."""
    binding = SCHEMA.get("binding")
    if not binding or not (data := data_directory()):
        return
    path = Path(binding["id_file"].replace("{data}", str(data)))
    if path.exists():
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    if binding["id_format"] == "binary_uint32":
        path.write_bytes(bytes.fromhex("0badcafe"))
    else:
        path.write_text(f"{binding['id_key']}: {NAME}-0001\n")


class Launcher:
    """The main component's side of the IPC socket."""

    def __init__(self):
        policies = {name: sub.get("invocation", {}).get("policy") for name, sub in SUBS.items()}
        self.on_demand = [name for name in SUBS if policies[name] == "on-demand"]
        self.without_env = [
            name for name in SUBS if SUBS[name].get("env_from_main") and name not in self.on_demand
        ]
        self.coordinated = SCHEMA["orchestration"]["upgrade"]["policy"] == "coordinated"
        self.requested = None

    def step(self, received):
        for name in self.on_demand:
            if received == signal.SIGUSR1:
                command(f"/subcomponents/{name}/start", SUB_ENV)
            elif received == signal.SIGUSR2:
                command(f"/subcomponents/{name}/stop")
        for name in list(self.without_env):
            if command(f"/subcomponents/{name}/env", SUB_ENV) == 200:
                self.without_env.remove(name)
        if self.coordinated:
            self.request_upgrade()

    def request_upgrade(self):
        status, text = call("GET", "/version/available")
        available = json.loads(text) if status == 200 else {}
        digest = available.get("docker_digest")
        if available.get("ready") and digest != self.requested:
            if command("/upgrade/request", {"docker_digest": digest}) == 202:
                self.requested = digest


def stop(*_):
    log("INFO", f"{NAME} is stopping")
    sys.exit(0)


def main():
    behaviour = BUILD["behaviour"]
    requests = {signal.SIGUSR1, signal.SIGUSR2}
    signal.pthread_sigmask(signal.SIG_BLOCK, requests)
    signal.signal(signal.SIGTERM, signal.SIG_IGN if behaviour == "stubborn" else stop)
    signal.signal(signal.SIGINT, stop)

    log("INFO", f"{NAME} {BUILD['version']}-r{BUILD['release']} is starting")
    if behaviour == "crash":
        log("FATAL", "this build cannot start")
        sys.exit(1)
    write_identity()
    if behaviour != "silent":
        log("INFO", f"{NAME} is ready")

    launcher = Launcher() if SCHEMA and behaviour != "passive" else None
    received, second = None, 0
    while True:
        if launcher:
            launcher.step(received and received.si_signo)
        received = signal.sigtimedwait(requests, 1)
        second += 1
        if second % 3 == 0 and behaviour != "silent":
            level, text = CHATTER[second // 3 % len(CHATTER)]
            log(level, text.format(second))


if __name__ == "__main__":
    main()
