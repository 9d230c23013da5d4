"""Fixtures of the page's suite: one lab (simulator, server, client) and one
headless Chromium per module, a screenshot kept of every failed test, and a
run that fails unless some test passed."""

from __future__ import annotations

import os
from collections.abc import Iterator
from pathlib import Path

import pytest
from lab import Client, Server, Simulator
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# A window of a lab PC's screen, and one of a phone.
DESK = (1280, 800)
PHONE = (390, 844)
# The simulator's devices are polled this often: the page must show a change
# within 2 s, well after one interval.
INTERVAL_MS = 500


def artifacts() -> Path:
    folder = Path(os.environ["OV_WEB_ARTIFACTS"])
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def pytest_sessionstart(session: pytest.Session) -> None:
    # Screenshots of failures belong to the run that had them.
    for old in artifacts().glob("failed-*.png"):
        old.unlink()


@pytest.fixture(scope="module")
def simulator(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory) -> Iterator[Simulator]:
    running = Simulator(
        os.environ["OV_DEVICE_SIM"], request.module.FLEET, tmp_path_factory.mktemp("sim"), browsing(request)
    )
    yield running
    running.stop()


def browsing(request: pytest.FixtureRequest) -> bool:
    """Whether the module's server finds the devices by their announcements
    (BROWSE) rather than being given their addresses."""
    return getattr(request.module, "BROWSE", False)


@pytest.fixture(scope="module")
def server(
    simulator: Simulator, request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory
) -> Iterator[Server]:
    """The server; a module's TOKEN, when it has one, guards its API."""
    arguments: tuple[str, ...] = ()
    token = getattr(request.module, "TOKEN", None)
    if token is not None:
        token_file = tmp_path_factory.mktemp("token") / "token"
        token_file.write_text(token + "\n")
        arguments = ("--token-file", str(token_file))
    running = Server(os.environ["OV_CLIENT"], simulator, INTERVAL_MS, browsing(request), arguments, token)
    yield running
    running.stop()


@pytest.fixture(scope="module")
def client(simulator: Simulator) -> Client:
    return Client(os.environ["OV_CLIENT"], simulator)


@pytest.fixture(scope="module")
def browser(tmp_path_factory: pytest.TempPathFactory) -> Iterator[webdriver.Chrome]:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # As root (the test's namespace maps the user to root) Chromium needs
    # --no-sandbox; the rest keep it from reaching for any network but ours.
    for argument in (
        "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage", f"--user-data-dir={tmp_path_factory.mktemp('chromium')}",
        f"--window-size={DESK[0]},{DESK[1]}",
    ):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(15)
    driver.set_script_timeout(10)
    yield driver
    driver.quit()


def viewport(browser: webdriver.Chrome, size: tuple[int, int]) -> None:
    """The page's own area at exactly this size (the window around it does
    not count), as a phone's when it is narrow."""
    width, height = size
    browser.execute_cdp_cmd(
        "Emulation.setDeviceMetricsOverride",
        {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 800},
    )


@pytest.fixture
def page(browser: webdriver.Chrome, server: Server, request: pytest.FixtureRequest) -> Iterator[webdriver.Chrome]:
    """The page freshly loaded at desk size; a failed test leaves a
    screenshot of it in the artifacts folder."""
    viewport(browser, DESK)
    browser.get(server.url)
    yield browser
    report = getattr(request.node, "call_report", None)
    if report is not None and report.failed:
        browser.save_screenshot(str(artifacts() / f"failed-{request.node.name}.png"))


_passed = 0


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo) -> Iterator[None]:
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        item.call_report = report  # type: ignore[attr-defined]


def pytest_runtest_logreport(report: pytest.TestReport) -> None:
    global _passed
    if report.when == "call" and report.passed:
        _passed += 1


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    # A run that collected nothing, or skipped everything, proves nothing.
    if exitstatus == pytest.ExitCode.OK and _passed == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
