"""Devices through the Python package: identity, nickname, lookups, and the
exception each kind of failure a simulated device shows raises."""

from __future__ import annotations

import time
from datetime import datetime, timezone

import pytest
from simulated import device

import ov_api

FLEET = {
    "defaults": {"interfaces": [{"type": 1}]},
    "devices": [
        {
            "serial_number": 4000001,
            "name": "Bench unit",
            "nickname": "left",
            "ean": "4012345678901",
            "feature_ean": "4099999999994",
            "firmware_ean": "4011111111112",
            "firmware_version": "2.7.1",
            "bootloader_version": "1.1.0",
            "pcb_revision": "D",
            "manufacturing_date": 1700000000,
        },
        {"serial_number": 4000002, "protocol_version": 1},
        {
            "serial_number": 4000003,
            "service_status": {"7": 4, "5": 2, "21": 6},
        },
        {"serial_number": 4000004, "service_status": {"7": 3}},
        {"serial_number": 4000005, "service_status": {"7": 5}},
        {"serial_number": 4000006, "faults": [{"command": 3, "kind": "close"}]},
        {"serial_number": 4000007, "faults": [{"command": 3, "kind": "silent"}]},
    ],
}

MAIN_EAN = 0x4012345678901


def test_identity_reads_what_the_device_holds(devices: ov_api.DeviceList) -> None:
    unit = device(devices, 4000001)
    assert (unit.ean, unit.ean_text) == (MAIN_EAN, "40-12345-67890-1")
    assert (unit.serial_number, unit.serial_number_text) == (4000001, "4000001")
    assert unit.name == "Bench unit"
    assert (unit.firmware_version, unit.bootloader_version, unit.pcb_revision) == ("2.7.1", "1.1.0", "D")
    assert ov_api.format_ean(unit.feature_ean) == "40-99999-99999-4"
    assert ov_api.format_ean(unit.firmware_ean) == "40-11111-11111-2"
    date = unit.manufacturing_date
    assert date == datetime(2023, 11, 14, 22, 13, 20, tzinfo=timezone.utc)
    assert date.utcoffset() is not None and date.utcoffset().total_seconds() == 0
    assert unit.identify() is None
    assert repr(unit) == "<Device serial 4000001 EAN 40-12345-67890-1>"


def test_nickname_is_read_set_and_reset(devices: ov_api.DeviceList) -> None:
    unit = device(devices, 4000001)
    assert unit.nickname == "left"
    unit.nickname = "Prüfstand 3"
    assert unit.nickname == "Prüfstand 3"
    unit.reset_nickname()
    assert unit.nickname == ""
    with pytest.raises(ValueError, match="NUL"):
        unit.nickname = "a\0b"


def test_find_matches_serial_number_and_ean(devices: ov_api.DeviceList) -> None:
    assert [d.serial_number for d in devices] == list(range(4000001, 4000008))
    assert devices.find(4000002) is devices[1]
    assert devices.find(4000001, ean=MAIN_EAN) is devices[0]
    assert devices.find(4000001, ean=0x4012345678918) is None
    assert devices.find(9999999) is None


def test_formatting() -> None:
    assert ov_api.format_ean(0) == "00-00000-00000-0"
    assert ov_api.format_ean((1 << 56) - 1) == "fff-fffff-fffff-15"
    assert ov_api.format_serial_number(0) == "0000000"
    assert ov_api.format_serial_number(12345678) == "12345678"
    assert ov_api.library_version() == (0, 4, 0)
    with pytest.raises(ValueError):
        ov_api.format_ean(-1)


# serial, what to do, the family, the status number
FAILURES = [
    (4000002, lambda d: d.nickname, ov_api.ProtocolVersionError, 14),
    (4000002, lambda d: d.interfaces[0].tc10_state, ov_api.ProtocolVersionError, 14),
    (4000003, lambda d: d.identify(), ov_api.RemoteError, 10),
    (4000004, lambda d: d.identify(), ov_api.RemoteError, 11),
    (4000005, lambda d: d.identify(), ov_api.RemoteError, 12),
    (4000003, lambda d: d.interfaces[0].identify(), ov_api.RemoteError, 13),
    (4000003, lambda d: d.interfaces[0].status, ov_api.LibraryError, 200),
    # A failing service status the library has no status of its own for.
    (4000003, lambda d: setattr(d, "nickname", "x"), ov_api.RemoteError, 1000),
    (4000001, lambda d: d.update_firmware("/nonexistent/image.bin"), ov_api.FirmwareFileError, 150),
    (4000001, lambda d: d.update_firmware("/"), ov_api.FirmwareFileError, 151),
    (4000006, lambda d: d.name, ov_api.CommunicationError, 106),
]


def test_a_failed_text_read_asks_once(devices: ov_api.DeviceList) -> None:
    # A silent device costs one timeout (1 s by default) per field, not two.
    target = device(devices, 4000007)
    start = time.monotonic()
    with pytest.raises(ov_api.CommunicationError):
        target.name
    assert time.monotonic() - start < 1.6


@pytest.mark.parametrize("serial, action, family, status", FAILURES)
def test_each_failure_raises_its_family(
    devices: ov_api.DeviceList, serial: int, action, family: type, status: int
) -> None:
    target = device(devices, serial)
    with pytest.raises(family) as raised:
        action(target)
    error = raised.value
    assert isinstance(error, ov_api.StatusError) and isinstance(error, ov_api.OvApiError)
    assert error.status == status
    assert error.status_name.startswith("OV_API_STATUS_")
    assert f"{error.status_name}, {status})" in str(error)
    # The device stays usable after a failure it reported.
    assert target.serial_number == serial
