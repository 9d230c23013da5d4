"""A fleet that does not announce itself (the simulator runs with
--no-announce), reached only through Client(addresses=...): the client's
options, the library's events on the ov_api logger, exceptions sorted by
who failed and carrying the library's cause, device identity across scans,
finding devices by label EAN, cancelled and fleet firmware updates."""

from __future__ import annotations

import logging
import os
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from typing import Any

import pytest
from simulated import ROOT, Simulator

import ov_api
from ov_api import UpdateProgress

SIMULATOR_ARGUMENTS = ("--no-announce",)
BASE_PORT = 4801
EAN = "4012345678901"
OTHER_EAN = "4012345678918"
SLOW_CHUNK_MS = 50

FLEET: dict[str, Any] = {
    "defaults": {"firmware_output": "fw-{serial}.bin", "interfaces": [{}]},
    "devices": [
        # Firmware in 256-byte chunks, slowly enough to be interrupted.
        {
            "serial_number": 8000001,
            "port": BASE_PORT,
            "ean": EAN,
            "feature_ean": "4099999999994",
            "firmware_ean": "4011111111112",
            "chunk_size": 256,
            "chunk_latency_ms": SLOW_CHUNK_MS,
        },
        {"serial_number": 8000002, "port": BASE_PORT + 1, "faults": [{"command": 3, "kind": "silent"}]},
        {"serial_number": 8000003, "port": BASE_PORT + 2, "faults": [{"command": 3, "kind": "close"}]},
        {"serial_number": 8000004, "port": BASE_PORT + 3, "faults": [{"command": 3, "kind": "wrong_code"}]},
        {"serial_number": 8000005, "port": BASE_PORT + 4, "faults": [{"command": 3, "kind": "short_payload"}]},
        {"serial_number": 8000006, "port": BASE_PORT + 5, "faults": [{"command": 7, "kind": "error_response"}]},
        # Shares its serial number with the first, under another EAN.
        {"serial_number": 8000001, "port": BASE_PORT + 6, "ean": OTHER_EAN},
        # Rejects the second chunk of every update.
        {"serial_number": 8000008, "port": BASE_PORT + 7, "faults": [{"command": 51, "kind": "reject_chunk", "value": 1}]},
    ],
}
ADDRESSES = [f"127.0.0.1:{BASE_PORT + i}" for i in range(len(FLEET["devices"]))]
# Nothing listens here.
DEAD_ADDRESS = f"127.0.0.1:{BASE_PORT + 90}"
TIMEOUT = 0.3
IMAGE = bytes(range(256)) * 16  # 4096 bytes: 16 chunks of the slow device


@pytest.fixture(scope="module")
def client(simulator: Simulator) -> Iterator[ov_api.Client]:
    with ov_api.Client(tcp_timeout=TIMEOUT, addresses=[*ADDRESSES, DEAD_ADDRESS]) as made:
        yield made


@pytest.fixture(scope="module")
def devices(client: ov_api.Client) -> ov_api.DeviceList:
    return client.scan()


def by_serial(devices: ov_api.DeviceList, serial_number: int) -> ov_api.Device:
    found = devices.find(serial_number)
    assert found is not None
    return found


def test_addresses_reach_what_browsing_does_not(
    devices: ov_api.DeviceList, caplog: pytest.LogCaptureFixture, capfd: pytest.CaptureFixture[str]
) -> None:
    assert sorted((d.serial_number, d.ean_text) for d in devices) == sorted(
        [(8000001, "40-12345-67890-1"), (8000001, "40-12345-67891-8")]
        + [(serial, "40-12345-67890-1") for serial in (8000002, 8000003, 8000004, 8000005, 8000006, 8000008)]
    )
    with ov_api.Client(tcp_timeout=TIMEOUT) as browsing:
        assert browsing.scan(timeout_ms=300) == []
    # The address where nothing listens is a logged event, never a line on
    # standard output.
    caplog.set_level(logging.WARNING, logger="ov_api")
    with ov_api.Client(tcp_timeout=TIMEOUT, addresses=[ADDRESSES[0], DEAD_ADDRESS]) as partly:
        assert [d.serial_number for d in partly.scan()] == [8000001]
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("ov_api", logging.WARNING, f"Failed to open {DEAD_ADDRESS}: A network error occurred")
    ]
    assert capfd.readouterr().out == ""


def test_interfaces_choose_where_to_browse(simulator: Simulator) -> None:
    with ov_api.Client(interfaces=["ov-none0"]) as client:
        with pytest.raises(ov_api.CommunicationError, match="ov-none0"):
            client.scan(timeout_ms=100)
    # Loopback is browsed when named; this fleet announces nothing there.
    with ov_api.Client(interfaces=["lo"]) as client:
        assert client.scan(timeout_ms=300) == []


@pytest.mark.parametrize(
    "options, reason",
    [
        ({"addresses": ["127.0.0.1"]}, 'Invalid address "127.0.0.1": port missing'),
        ({"addresses": ["127.0.0.1:99999"]}, "out of range"),
        ({"tcp_timeout": 0}, "tcp_timeout must be"),
        ({"addresses": "127.0.0.1:1"}, "a list of str"),
    ],
)
def test_caller_mistakes_in_options(options: dict[str, Any], reason: str) -> None:
    with pytest.raises((ValueError, TypeError), match=reason):
        ov_api.Client(**options)


# serial, what to do, the exception class, a text the message holds
FAILURES = [
    (8000002, lambda d: d.name, ov_api.DeviceTimeoutError, "Failed to read packet header"),
    (8000003, lambda d: d.name, ov_api.ConnectionClosedError, "Failed to read packet header"),
    (8000004, lambda d: d.name, ov_api.ProtocolError, "OV_PROTOCOL_STATUS_PROTOCOL_ERROR"),
    (8000005, lambda d: d.name, ov_api.ProtocolError, "BEYOND_PAYLOAD_SIZE"),
    (8000006, lambda d: d.identify(), ov_api.RemoteError, "OV_PROTOCOL_STATUS_SERVICE_API_ERROR"),
]


@pytest.mark.parametrize("serial, action, family, cause", FAILURES)
def test_failures_by_who_failed(devices: ov_api.DeviceList, serial: int, action: Any, family: type, cause: str) -> None:
    start = time.monotonic()
    with pytest.raises(family) as raised:
        action(by_serial(devices, serial))
    assert cause in raised.value.cause and cause in str(raised.value)
    # A silent device costs the client's timeout, not the default 1.337 s.
    assert time.monotonic() - start < TIMEOUT + 0.5


def test_timeouts_and_closed_connections_are_builtin_kinds(devices: ov_api.DeviceList) -> None:
    with pytest.raises(TimeoutError):
        by_serial(devices, 8000002).name
    with pytest.raises(ConnectionError):
        by_serial(devices, 8000003).name


@pytest.mark.parametrize("nickname", ["n" * 128, "é" * 64])
def test_nickname_too_long_is_the_callers_mistake(devices: ov_api.DeviceList, nickname: str) -> None:
    unit = devices.find(8000001, EAN)
    assert unit is not None
    with pytest.raises(ValueError, match="at most 127 bytes"):
        unit.nickname = nickname
    with pytest.raises(ValueError, match="at most 127 bytes"):
        unit.interfaces[0].nickname = nickname


def test_devices_are_equal_across_scans(client: ov_api.Client, devices: ov_api.DeviceList) -> None:
    again = client.scan()
    assert again == devices
    assert {*again, *devices} == set(devices)
    assert len(set(devices)) == len(devices)
    first, shared = devices.find(8000001, EAN), devices.find(8000001, OTHER_EAN)
    assert first is not None and shared is not None and first != shared


@pytest.mark.parametrize("ean", [EAN, "40-12345-67890-1", 0x4012345678901, " 4012345678901 "])
def test_find_takes_every_form_of_the_ean(devices: ov_api.DeviceList, ean: int | str) -> None:
    found = devices.find(8000001, ean)
    assert found is not None and found.ean_text == "40-12345-67890-1"


def test_find_tells_none_from_several(devices: ov_api.DeviceList) -> None:
    assert devices.find(8999999) is None
    assert devices.find(8000002, OTHER_EAN) is None
    with pytest.raises(ov_api.AmbiguousDeviceError, match="2 devices have serial number 8000001") as raised:
        devices.find(8000001)
    assert sorted(d.ean_text for d in raised.value.devices) == ["40-12345-67890-1", "40-12345-67891-8"]
    for wrong in ["401234567890", "40-12345-6789-01", "4012345678901x"]:
        with pytest.raises(ValueError, match="is no EAN"):
            devices.find(8000001, wrong)


def test_ean_text_forms(devices: ov_api.DeviceList) -> None:
    unit = devices.find(8000001, EAN)
    assert unit is not None
    assert (unit.feature_ean_text, unit.firmware_ean_text) == ("40-99999-99999-4", "40-11111-11111-2")


class Alarm(Exception):
    """What a test-timeout plugin's SIGALRM handler raises."""


def _raise_alarm(signum: int, frame: Any) -> None:
    raise Alarm("test timed out")


# The signal, the handler installed for it (None: Python's own), and what
# comes out of update_firmware.
INTERRUPTS = [
    (signal.SIGINT, None, KeyboardInterrupt),
    (signal.SIGALRM, _raise_alarm, Alarm),
]


@pytest.mark.parametrize("with_progress", [True, False])
@pytest.mark.parametrize("signum, handler, raised", INTERRUPTS)
def test_a_signal_cancels_an_update_within_a_chunk(
    devices: ov_api.DeviceList,
    simulator: Simulator,
    signum: int,
    handler: Any,
    raised: type[BaseException],
    with_progress: bool,
) -> None:
    unit = devices.find(8000001, EAN)
    assert unit is not None
    sent: list[int] = []
    signalled: list[float] = []

    def progress(event: ov_api.ProgressEvent) -> None:
        if isinstance(event, UpdateProgress):
            sent.append(event.bytes_sent)

    def interrupt() -> None:
        signalled.append(time.monotonic())
        os.kill(os.getpid(), signum)

    previous = signal.signal(signum, handler) if handler else None
    timer = threading.Timer(4 * SLOW_CHUNK_MS / 1000, interrupt)
    try:
        timer.start()
        with pytest.raises(raised) as caught:
            unit.update_firmware(IMAGE, progress=progress if with_progress else None)
        came_out = time.monotonic()
    finally:
        timer.cancel()
        if handler:
            signal.signal(signum, previous)
    # Out within about one chunk; the transfer never reached finalize, so the
    # device wrote no image and keeps its firmware.
    assert came_out - signalled[0] < 3 * SLOW_CHUNK_MS / 1000 + 0.1
    assert "OV_API_STATUS_CANCELLED" in caught.value.__notes__[0]
    with pytest.raises(FileNotFoundError):
        simulator.received(8000001)
    if with_progress:
        assert not sent or sent[-1] < len(IMAGE)
    assert unit.firmware_version == "1.4.2"


def test_fleet_update_reports_each_device(
    client: ov_api.Client, devices: ov_api.DeviceList, simulator: Simulator
) -> None:
    chosen = [devices.find(8000001, EAN), by_serial(devices, 8000008), by_serial(devices, 8000006)]
    assert all(chosen)
    targets = [device for device in chosen if device is not None]
    seen: dict[ov_api.Device, list[ov_api.ProgressEvent]] = {}
    results = client.update_firmware(
        targets, IMAGE[:3000], parallel=8, progress=lambda d, e: seen.setdefault(d, []).append(e)
    )
    assert [result.device for result in results] == targets
    assert [result.ok for result in results] == [True, False, True]
    assert isinstance(results[1].error, ov_api.RemoteError)
    assert simulator.received(8000001) == simulator.received(8000006) == IMAGE[:3000]
    assert set(seen) == set(targets)
    assert seen[targets[0]][-1] == ov_api.UpdateFinished(ov_api.UpdateResult.SUCCESS)


def test_a_pytest_timeout_cancels_an_update(simulator: Simulator, tmp_path: Any) -> None:
    # A test of someone's suite whose update outlasts pytest-timeout's limit.
    suite = tmp_path / "test_slow_update.py"
    suite.write_text(
        "import os, sys\n"
        "sys.path.insert(0, os.environ['OV_PACKAGE'])\n"
        "import ov_api\n"
        "def test_slow_update():\n"
        "    with ov_api.Client(addresses=[os.environ['OV_ADDRESS']]) as client:\n"
        "        (device,) = client.scan()\n"
        "        device.update_firmware(bytes(65536))\n"  # 256 slow chunks, about 13 s
    )
    environment = {**os.environ, "OV_PACKAGE": str(ROOT / "python"), "OV_ADDRESS": ADDRESSES[0]}
    start = time.monotonic()
    finished = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", "--timeout=1", "--timeout-method=signal",
         str(suite)],
        env=environment, capture_output=True, text=True, timeout=30,
    )
    assert finished.returncode == 1, finished.stdout + finished.stderr
    assert "Timeout" in finished.stdout
    assert time.monotonic() - start < 1 + 3.0
    with pytest.raises(FileNotFoundError):
        simulator.received(8000001)
