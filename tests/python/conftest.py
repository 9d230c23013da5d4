"""Fixtures of the Python package suites: one simulator, client and scan per
test module (from the module's FLEET), and a run that fails unless some test
passed."""

from __future__ import annotations

from collections.abc import Iterator

import pytest
from simulated import Simulator, scan

import ov_api


@pytest.fixture(scope="module")
def simulator(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory) -> Iterator[Simulator]:
    """The simulator serving the test module's FLEET, with its SIMULATOR_ARGUMENTS."""
    arguments = getattr(request.module, "SIMULATOR_ARGUMENTS", ())
    running = Simulator(request.module.FLEET, tmp_path_factory.mktemp("sim"), arguments)
    yield running
    running.stop()


@pytest.fixture(scope="module")
def client(simulator: Simulator) -> Iterator[ov_api.Client]:
    with ov_api.Client() as made:
        yield made


@pytest.fixture(scope="module")
def devices(client: ov_api.Client, simulator: Simulator) -> ov_api.DeviceList:
    return scan(client, simulator.devices)


_passed = 0


def pytest_runtest_logreport(report: pytest.TestReport) -> None:
    global _passed
    if report.when == "call" and report.passed:
        _passed += 1


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    # A run that collected nothing, or skipped everything, proves nothing.
    if exitstatus == pytest.ExitCode.OK and _passed == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
