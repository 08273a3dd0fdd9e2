"""Fixtures of the black-box tests. docs/development.md explains them."""

import shutil
import tempfile
from pathlib import Path

import pytest

from devcloud import Cloud
from harness import Korvend, Processes, Sandbox, Terminal, Vozida

_LOG_TAIL = 20_000
_WORKDIR = pytest.StashKey[Path]()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Adds the programs' logs to the report of a failure, and then removes the test's folder."""
    report = (yield).get_result()
    if not (folder := item.stash.get(_WORKDIR, None)):
        return
    if report.failed:
        for log in sorted(folder.rglob("*.log")):
            if log.is_file() and (text := log.read_text(errors="replace")):
                report.sections.append((str(log.relative_to(folder)), text[-_LOG_TAIL:]))
    if call.when == "teardown":
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def workdir(request):
    """The test's own folder: short enough for unix sockets, and open to other users."""
    folder = Path(tempfile.mkdtemp(prefix="tovak-", dir="/tmp"))
    folder.chmod(0o755)
    request.node.stash[_WORKDIR] = folder
    return folder


@pytest.fixture
def processes(workdir):
    """Starts harmless programs directly on the host. Everything else belongs in `sandbox`."""
    processes = Processes(workdir / "host")
    processes.directory.mkdir()
    yield processes
    processes.close()


@pytest.fixture
def sandbox(workdir):
    """A throw-away machine. The test itself joins its network, so 127.0.0.1 means the sandbox."""
    sandbox = Sandbox(workdir)
    with sandbox.network():
        yield sandbox
        sandbox.close()


@pytest.fixture
def terminal(sandbox):
    """Opens a text program in the sandbox: `terminal(program_path("tolvi"), size=(80, 24))`."""
    return lambda *argv, **options: Terminal(sandbox, *argv, **options)


@pytest.fixture
def vozida(sandbox):
    """A running `vozida --stub`."""
    return Vozida(sandbox).start()


@pytest.fixture
def cloud(sandbox):
    """The stand-in cloud, on the sandbox's port 443 and in its hosts file."""
    with Cloud(sandbox.directory / "cloud", port=443) as cloud:
        sandbox.add_hosts(cloud.host_names)
        yield cloud


@pytest.fixture
def stopped_korvend(sandbox, cloud):
    """A `korvend` pointed at the cloud, for a test that prepares its home or `env` first."""
    return Korvend(sandbox, cloud.env)


@pytest.fixture
def korvend(stopped_korvend):
    """A running `korvend` with an empty home, as in a container deployment."""
    return stopped_korvend.start()


@pytest.fixture
def appliance(stopped_korvend, vozida):
    """A running `korvend` with an empty home, as on an appliance, over `vozida --stub`."""
    return stopped_korvend.on_appliance(vozida).start()
