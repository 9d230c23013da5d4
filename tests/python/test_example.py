"""The example program lists the simulated devices and updates one."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

from simulated import ROOT, Simulator

FLEET = {
    "defaults": {"firmware_output": "fw-{serial}.bin"},
    "devices": [
        {"serial_number": 9000001, "name": "Left", "interfaces": [{"type": 2, "link_mode": "0x284"}]},
        {"serial_number": 9000002, "name": "Right", "interfaces": [{"link_state": 0, "link_mode": "0x141"}]},
    ],
}

EXAMPLE = ROOT / "python" / "examples" / "list_and_update.py"


def run(*arguments: str) -> subprocess.CompletedProcess[str]:
    environment = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run(
        [sys.executable, str(EXAMPLE), *arguments], capture_output=True, text=True, env=environment, timeout=60
    )


def test_lists_devices_and_updates_one(simulator: Simulator, tmp_path: Path) -> None:
    image = tmp_path / "image.bin"
    image.write_bytes(b"\x5a" * 2500)
    done = run("--update", "9000002", str(image))
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "2 device(s)\n"
        "9000001  40-12345-67890-1  Left  firmware 1.4.2\n"
        "  interface 0: T up M1000_FULL LEADER\n"
        "9000002  40-12345-67890-1  Right  firmware 1.4.2\n"
        "  interface 0: T1 down M10_HALF FOLLOWER\n"
        "sending 2500 bytes\n"
        "  1024 bytes sent\n"
        "  2048 bytes sent\n"
        "  2500 bytes sent\n"
        "installing\n"
        "device says: SUCCESS\n"
        "updated 9000002\n"
    )
    assert simulator.received(9000002) == image.read_bytes()


def test_reports_a_failed_update(simulator: Simulator) -> None:
    done = run("--scan-ms", "1000", "--update", "9000001", "/nonexistent.bin")
    assert done.returncode == 1
    assert "update failed: Device.update_firmware: the firmware file cannot be opened" in done.stderr
