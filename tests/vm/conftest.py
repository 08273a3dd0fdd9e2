"""Fixtures of the tests that install the appliance into a virtual machine. `make test-vm` runs them."""

import pytest

from devcloud import Cloud
from vm.machine import Machine


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Fetches the guest's logs while it still runs, for the report of a failure."""
    if call.excinfo and isinstance(machine := item.funcargs.get("machine"), Machine):
        machine.save_logs()
    yield


@pytest.fixture
def cloud(workdir):
    """The stand-in cloud on the host's loopback, which the guest reaches through QEMU."""
    with Cloud(workdir / "cloud") as cloud:
        yield cloud


@pytest.fixture
def machine(request, processes, cloud):
    """A blank disk of 32 GiB; BIOS unless the test is parametrised with `firmware`."""
    return Machine(processes, cloud, getattr(request, "param", "bios"))
