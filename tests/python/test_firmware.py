"""Firmware updates through the Python package: the progress events, images
from memory and from files, and exceptions raised by the progress callable,
which come out of the update after it ran to its end."""

from __future__ import annotations

from pathlib import Path

import pytest
from simulated import Simulator, device

import ov_api
from ov_api import StartFinalizing, UpdateFinished, UpdateProgress, UpdateResult, UpdateStarted

FLEET = {
    "defaults": {"firmware_output": "fw-{serial}.bin", "interfaces": [{}]},
    "devices": [
        {"serial_number": 6000001},
        {"serial_number": 6000002, "finalize_status": 3},
    ],
}

IMAGE = bytes(range(256)) * 11 + bytes(184)  # 3000 bytes, 1024-byte chunks
FULL_EVENTS = [
    UpdateStarted(3000),
    UpdateProgress(1024),
    UpdateProgress(2048),
    UpdateProgress(3000),
    StartFinalizing(),
    UpdateFinished(UpdateResult.SUCCESS),
]


def test_image_from_memory_reports_each_event(devices: ov_api.DeviceList, simulator: Simulator) -> None:
    events: list[ov_api.ProgressEvent] = []
    device(devices, 6000001).update_firmware(bytearray(IMAGE), progress=events.append)
    assert events == FULL_EVENTS
    assert simulator.received(6000001) == IMAGE


@pytest.mark.parametrize("as_path", [str, Path])
def test_image_from_a_file(devices: ov_api.DeviceList, simulator: Simulator, tmp_path: Path, as_path) -> None:
    image = tmp_path / "image.bin"
    image.write_bytes(IMAGE[:1500])
    device(devices, 6000001).update_firmware(as_path(image))
    assert simulator.received(6000001) == IMAGE[:1500]


def test_failing_callback_cancels_the_update(devices: ov_api.DeviceList, simulator: Simulator) -> None:
    events: list[ov_api.ProgressEvent] = []

    def progress(event: ov_api.ProgressEvent) -> None:
        events.append(event)
        if isinstance(event, UpdateProgress):
            raise KeyError("stop watching")

    unit = device(devices, 6000001)
    with pytest.raises(KeyError, match="stop watching") as raised:
        unit.update_firmware(IMAGE, progress=progress)
    # No event after the failure; the transfer stopped before the next chunk
    # and was never finalized, so the device wrote no image.
    assert events == FULL_EVENTS[:2]
    assert raised.value.__notes__ == [
        "The firmware update stopped: Device.update_firmware: the update was cancelled before finalize: "
        "Interrupted (OV_API_STATUS_CANCELLED, 209)."
    ]
    with pytest.raises(FileNotFoundError):
        simulator.received(6000001)
    assert unit.name == "Nembra Simulated Device"
    assert unit.interfaces[0].nickname == ""


def test_failing_callback_and_failing_update(devices: ov_api.DeviceList) -> None:
    def progress(event: ov_api.ProgressEvent) -> None:
        raise RuntimeError("callback broke")

    with pytest.raises(RuntimeError, match="callback broke") as raised:
        device(devices, 6000002).update_firmware(IMAGE, progress=progress)
    # Raised at the start: no chunk was sent, so nothing could fail.
    assert "OV_API_STATUS_CANCELLED" in raised.value.__notes__[0]


def test_failed_update_reports_the_verdict(devices: ov_api.DeviceList) -> None:
    events: list[ov_api.ProgressEvent] = []
    with pytest.raises(ov_api.RemoteError) as raised:
        device(devices, 6000002).update_firmware(IMAGE, progress=events.append)
    assert raised.value.status == 11
    assert events[:-1] == FULL_EVENTS[:-1]
    assert events[-1] != UpdateFinished(UpdateResult.SUCCESS)


def test_callback_calling_the_updated_device_is_refused(devices: ov_api.DeviceList, simulator: Simulator) -> None:
    unit = device(devices, 6000001)
    interface = unit.interfaces[0]
    other = device(devices, 6000002)
    seen: list[str] = []

    def progress(event: ov_api.ProgressEvent) -> None:
        if isinstance(event, UpdateStarted):
            seen.append(other.name)  # another device is fine
            seen.append(interface.nickname)  # this device's interface is not

    with pytest.raises(ov_api.ReentrantCallError):
        unit.update_firmware(IMAGE, progress=progress)
    assert seen == ["Nembra Simulated Device"]
    # The refusal, raised in the callback, cancelled the update.
    with pytest.raises(FileNotFoundError):
        simulator.received(6000001)
    assert unit.name == "Nembra Simulated Device"
