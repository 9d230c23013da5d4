"""A Device keeps working after its device restarts on the same address: the
simulator is stopped and started again on the same port, as a device
restarting with new firmware, and the Device from the first scan reads the
new firmware version; another device answering there is an error until the
right one is back."""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path

import pytest
from simulated import Simulator, scan

import ov_api

# A fixed port: the suite runs in a network namespace of its own.
PORT = 47312
SERIAL = 4100001


def fleet(serial_number: int, firmware_version: str) -> dict:
    return {
        "devices": [
            {
                "serial_number": serial_number,
                "port": PORT,
                "name": "Restarting unit",
                "firmware_version": firmware_version,
            }
        ]
    }


class Restarting:
    """One simulated device that can be restarted on the same port."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.runs = 0
        self.simulator: Simulator | None = None
        self.start(SERIAL, "1.4.2")

    def start(self, serial_number: int, firmware_version: str) -> None:
        self.runs += 1
        run_folder = self.folder / f"run{self.runs}"
        run_folder.mkdir()
        self.simulator = Simulator(fleet(serial_number, firmware_version), run_folder)

    def stop(self) -> None:
        if self.simulator is not None:
            self.simulator.stop()
            self.simulator = None

    def restart(self, serial_number: int, firmware_version: str) -> None:
        self.stop()
        self.start(serial_number, firmware_version)


@pytest.fixture
def restarting(tmp_path: Path) -> Iterator[Restarting]:
    device = Restarting(tmp_path)
    yield device
    device.stop()


def test_a_device_keeps_working_after_its_device_restarts(restarting: Restarting) -> None:
    with ov_api.Client() as client:
        (target,) = scan(client, 1)
        assert target.firmware_version == "1.4.2"
        interface = target.interfaces[0]

        restarting.restart(SERIAL, "2.0.0")
        assert target.firmware_version == "2.0.0"
        assert target.name == "Restarting unit"

        # Its interfaces share the device's connection.
        restarting.restart(SERIAL, "2.0.1")
        assert interface.nickname == ""
        assert target.firmware_version == "2.0.1"


def test_another_device_on_the_address_is_an_error_until_the_right_one_is_back(
    restarting: Restarting,
) -> None:
    with ov_api.Client() as client:
        (target,) = scan(client, 1)
        restarting.restart(SERIAL + 1, "3.0.0")
        with pytest.raises(ov_api.CommunicationError):
            target.firmware_version
        restarting.stop()
        with pytest.raises(ov_api.CommunicationError):
            target.firmware_version
        restarting.start(SERIAL, "3.0.1")
        assert target.firmware_version == "3.0.1"
        assert target.serial_number == SERIAL
