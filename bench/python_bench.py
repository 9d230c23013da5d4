"""Cost of the Python package: get-name round trips to one simulated device
on loopback through the package, beside the same calls made by a C loop on
the same device handle, in the same process and run: once for a device a
default client found by scanning, once for one a client with every option
(TCP timeout, address list, interfaces, the logging event callback) opened
by its address.

Each round times both back to back (in alternating order) and the goal is
the median of the rounds' ratios, so that a shared machine's slow stretches
fall on both sides of a ratio. The scan sends mDNS, so the program runs
only inside a private network namespace, re-running itself through
tests/netns_run when started elsewhere.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import socket
import statistics
import subprocess
import sys
import time

GOAL = 1.2
ROUNDS = 41
CALLS_PER_ROUND = 500
WARMUP_CALLS = 500
SCAN_ATTEMPTS = 20
SCAN_MS = 500


def ensure_private_namespace(netns_run: str) -> None:
    if os.environ.get("OV_IN_NETNS") != "1":
        os.execv(netns_run, [netns_run, sys.executable, *sys.argv])
    if [name for _, name in socket.if_nameindex()] != ["lo"]:
        sys.exit("python_bench: this namespace has interfaces besides loopback; refusing to send mDNS here")


def start_simulator(program: str) -> tuple[subprocess.Popen[bytes], str]:
    """The simulator and its device's address ("127.0.0.1:PORT", the first
    word of the line it prints)."""
    simulator = subprocess.Popen([program, "--devices", "1", "--interfaces", "1"], stdout=subprocess.PIPE)
    assert simulator.stdout is not None
    line = simulator.stdout.readline().decode()
    if not line:
        sys.exit("python_bench: the simulator did not start")
    return simulator, line.split()[0]


def measure(device: object, c_loop: object) -> tuple[list[float], list[float], list[float]]:
    """Per-call microseconds of Python and of C, and each round's ratio."""
    pointer = device._pointer  # type: ignore[attr-defined]

    def python_ns(calls: int) -> int:
        start = time.perf_counter_ns()
        for _ in range(calls):
            device.name  # type: ignore[attr-defined]
        return time.perf_counter_ns() - start

    def c_ns(calls: int) -> int:
        elapsed: int = c_loop(pointer, calls)  # type: ignore[operator]
        if elapsed < 0:
            sys.exit("python_bench: a get-name call failed in the C loop")
        return elapsed

    python_ns(WARMUP_CALLS)
    c_ns(WARMUP_CALLS)
    python_us, c_us, ratios = [], [], []
    for round_number in range(ROUNDS):
        if round_number % 2:
            c_time, python_time = c_ns(CALLS_PER_ROUND), python_ns(CALLS_PER_ROUND)
        else:
            python_time, c_time = python_ns(CALLS_PER_ROUND), c_ns(CALLS_PER_ROUND)
        python_us.append(python_time / CALLS_PER_ROUND / 1000)
        c_us.append(c_time / CALLS_PER_ROUND / 1000)
        ratios.append(python_time / c_time)
    return python_us, c_us, ratios


def report(goal: str, what: str, python_us: list[float], c_us: list[float], ratios: list[float]) -> None:
    ratio = statistics.median(ratios)
    print(f"{what}:")
    print(f"  python package get-name round trip: median {statistics.median(python_us):.2f} us")
    print(f"  C loop get-name round trip:         median {statistics.median(c_us):.2f} us")
    print(f"  python minus C per call:            median {statistics.median(p - c for p, c in zip(python_us, c_us)):.2f} us")
    print(f"  per-round ratios: min {min(ratios):.3f}, median {ratio:.3f}, max {max(ratios):.3f}")
    print(f"goal {goal} {ratio:.3f} <= {GOAL} {'ok' if ratio <= GOAL else 'FAIL'}")


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--package", "--simulator", "--loop-library", "--netns-run"):
        parser.add_argument(option, required=True)
    arguments = parser.parse_args()
    ensure_private_namespace(arguments.netns_run)
    sys.path.insert(0, arguments.package)
    import ov_api

    # The package's library first: the C loop's library then shares it.
    ov_api.library_version()
    c_loop = ctypes.CDLL(arguments.loop_library).ov_bench_get_name_ns
    c_loop.argtypes = (ctypes.c_void_p, ctypes.c_size_t)
    c_loop.restype = ctypes.c_int64

    simulator, address = start_simulator(arguments.simulator)
    try:
        with ov_api.Client() as client:
            devices: list[ov_api.Device] = []
            for _ in range(SCAN_ATTEMPTS):
                devices = client.scan(timeout_ms=SCAN_MS)
                if devices:
                    break
            if not devices:
                sys.exit("python_bench: no scan found the simulated device")
            scanned = measure(devices[0], c_loop)
        with ov_api.Client(tcp_timeout=1.0, addresses=[address], interfaces=["lo"]) as client:
            devices = client.scan()
            if not devices:
                sys.exit(f"python_bench: the simulated device did not open at {address}")
            with_options = measure(devices[0], c_loop)
    finally:
        simulator.terminate()
        simulator.wait()

    print(f"rounds: {ROUNDS} of {CALLS_PER_ROUND} get-name calls each way, one simulated device on loopback")
    report("python_vs_c_get_name_rtt", "a device a default client scanned", *scanned)
    report(
        "python_vs_c_get_name_rtt_with_options",
        f"the device opened at {address} by a client with every option",
        *with_options,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
