"""Helpers of the Python package suites: the package from the source tree,
the simulator started from a fleet in a folder of its own, and scans that
wait for every simulated device."""

from __future__ import annotations

import json
import os
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import ov_api  # noqa: E402

SCAN_ATTEMPTS = 20
SCAN_MS = 500
START_SECONDS = 10
STOP_SECONDS = 5


class Simulator:
    """ov_device_sim serving a fleet, in `folder` (where images land)."""

    def __init__(self, fleet: dict, folder: Path, arguments: tuple[str, ...] = ()) -> None:
        self.folder = folder
        self.devices = sum(entry.get("count", 1) for entry in fleet["devices"])
        (folder / "fleet.json").write_text(json.dumps(fleet))
        self.process = subprocess.Popen(
            [os.environ["OV_DEVICE_SIM"], "--fleet", "fleet.json", *arguments], cwd=folder, stdout=subprocess.PIPE
        )
        self._wait_for_lines()

    def _wait_for_lines(self) -> None:
        assert self.process.stdout is not None
        seen = b""
        deadline = time.monotonic() + START_SECONDS
        while seen.count(b"\n") < self.devices:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.stop()
                raise RuntimeError(f"the simulator did not start: {seen!r}")
            seen += chunk

    def received(self, serial_number: int) -> bytes:
        """The last image the device with this serial number received."""
        path = self.folder / f"fw-{serial_number:07}.bin"
        data = path.read_bytes()
        path.unlink()
        return data

    def stop(self) -> None:
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def scan(client: ov_api.Client, devices: int) -> ov_api.DeviceList:
    """A scan that lists all `devices`; announcements may take a while to be
    heard, so a few scans may be needed."""
    found: list[ov_api.Device] = []
    for _ in range(SCAN_ATTEMPTS):
        found = client.scan(timeout_ms=SCAN_MS)
        if len(found) == devices:
            return found
    raise AssertionError(f"no scan listed the {devices} simulated devices; the last: {found}")


def device(devices: ov_api.DeviceList, serial_number: int) -> ov_api.Device:
    found = devices.find(serial_number)
    assert found is not None, f"no device {serial_number}"
    return found
