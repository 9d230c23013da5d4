"""Handle lifetimes: what stays usable when a client, a scan or a device is
dropped or closed, when connections close, and that closing during a call
or at interpreter exit never pulls memory from under the library."""

from __future__ import annotations

import gc
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from simulated import ROOT, scan

import ov_api

FLEET = {
    "devices": [
        {"serial_number": 7000001},
        {"serial_number": 7000002, "faults": [{"command": 3, "kind": "delay", "value": 400}]},
    ]
}


def open_sockets() -> int:
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return count


def test_what_is_held_outlives_the_collected_client_and_scan(simulator) -> None:
    client = ov_api.Client()
    devices = scan(client, simulator.devices)
    unit = devices[0]
    interfaces = unit.interfaces
    del client, devices
    gc.collect()
    assert unit.name == "Nembra Simulated Device"
    del unit
    gc.collect()
    assert interfaces[1].status.link_up
    assert interfaces[0].nickname == ""


def test_connections_close_when_the_last_user_is_collected(simulator) -> None:
    gc.collect()
    before = open_sockets()
    client = ov_api.Client()
    devices = scan(client, simulator.devices)
    interfaces = devices[0].interfaces
    assert open_sockets() >= before + 2
    del devices
    gc.collect()
    assert open_sockets() == before + 1  # the interfaces hold the first device's
    assert interfaces[0].index == 0
    del interfaces
    gc.collect()
    assert open_sockets() == before
    client.close()


def test_closing_the_client_releases_everything(simulator) -> None:
    gc.collect()
    before = open_sockets()
    with ov_api.Client() as client:
        devices = scan(client, simulator.devices)
        interface = devices[0].interfaces[0]
    assert client.closed
    assert open_sockets() == before
    # Cached identity stays readable; anything that needs the library raises.
    assert devices[0].serial_number == 7000001
    calls = [lambda: devices[0].name, lambda: devices[0].interfaces, lambda: interface.status,
             lambda: devices.find(7000001), lambda: client.scan(0)]
    for call in calls:
        with pytest.raises(ov_api.ClosedError):
            call()
    client.close()


def test_close_during_a_call_waits_for_it(simulator) -> None:
    gc.collect()
    before = open_sockets()
    client = ov_api.Client()
    slow = scan(client, simulator.devices).find(7000002)
    assert slow is not None
    connected = open_sockets()
    names: list[str] = []
    caller = threading.Thread(target=lambda: names.append(slow.name))
    caller.start()
    time.sleep(0.1)
    client.close()
    # The connections are released only once the call in progress returned.
    assert open_sockets() == connected
    caller.join(5)
    assert names == ["Nembra Simulated Device"]
    assert open_sockets() == before
    with pytest.raises(ov_api.ClosedError):
        slow.name


def test_interpreter_exit_releases_unclosed_handles(simulator) -> None:
    script = textwrap.dedent(
        f"""
        import sys
        sys.path[:0] = [{str(ROOT / 'python')!r}, {str(ROOT / 'tests' / 'python')!r}]
        import ov_api
        from simulated import scan
        client = ov_api.Client()
        devices = scan(client, {simulator.devices})
        interfaces = devices[0].interfaces
        print(devices[0].name, interfaces[0].status.link_up)
        """
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, "Nembra Simulated Device True\n", "")
