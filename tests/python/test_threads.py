"""Threads: calls wait for devices without holding the interpreter, so two
devices answer in parallel; calls on one device from several threads each
get their own answer."""

from __future__ import annotations

import threading
import time
from concurrent.futures import ThreadPoolExecutor

from simulated import device

import ov_api

DELAY_MS = 400
FLEET = {
    "devices": [
        {"serial_number": 8000001, "name": "first", "faults": [{"command": 3, "kind": "delay", "value": DELAY_MS}]},
        {"serial_number": 8000002, "name": "second", "faults": [{"command": 3, "kind": "delay", "value": DELAY_MS}]},
        {"serial_number": 8000003, "name": "third", "interfaces": [{"nickname": "a"}, {"nickname": "b"}]},
    ]
}


def test_two_devices_answer_in_parallel(devices: ov_api.DeviceList) -> None:
    slow = [device(devices, 8000001), device(devices, 8000002)]
    ticks = 0
    done = threading.Event()

    def count_ticks() -> None:
        nonlocal ticks
        while not done.is_set():
            ticks += 1
            time.sleep(0.01)

    ticker = threading.Thread(target=count_ticks)
    ticker.start()
    start = time.monotonic()
    with ThreadPoolExecutor(2) as pool:
        names = list(pool.map(lambda d: d.name, slow))
    elapsed = time.monotonic() - start
    done.set()
    ticker.join()
    assert names == ["first", "second"]
    # One after the other would take two delays.
    assert DELAY_MS / 1000 <= elapsed < 1.6 * DELAY_MS / 1000
    # The interpreter ran other threads while both calls waited.
    assert ticks >= 10


def test_one_device_from_many_threads(devices: ov_api.DeviceList) -> None:
    unit = device(devices, 8000003)
    interfaces = unit.interfaces

    def work(n: int) -> list[str]:
        return [unit.name if i % 3 == 0 else interfaces[(n + i) % 2].nickname for i in range(30)]

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(work, range(4)))
    for n, answers in enumerate(results):
        assert answers == ["third" if i % 3 == 0 else "ab"[(n + i) % 2] for i in range(30)]
