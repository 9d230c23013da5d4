"""The lab the page is tested against: the simulator driven by its control
lines, `ov_client serve` watching it, and `ov_client` reading the devices
back. Every wait here is bounded."""

from __future__ import annotations

import json
import os
import select
import signal
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

START_SECONDS = 15
ANSWER_SECONDS = 5
STOP_SECONDS = 5


class Lines:
    """Lines of a child's standard output, each read within a deadline."""

    def __init__(self, process: subprocess.Popen, name: str) -> None:
        assert process.stdout is not None
        self.process = process
        self.name = name
        self.buffer = b""

    def read(self, seconds: float) -> str:
        deadline = time.monotonic() + seconds
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise AssertionError(f"{self.name} wrote no line within {seconds} s; so far: {self.buffer!r}")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode()


def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Simulator:
    """ov_device_sim serving `fleet` from `folder` (where firmware images
    land), taking control lines on its standard input."""

    def __init__(self, program: str, fleet: dict, folder: Path, announce: bool) -> None:
        self.folder = folder
        (folder / "fleet.json").write_text(json.dumps(fleet))
        self.process = subprocess.Popen(
            [program, "--fleet", "fleet.json", "--control", *([] if announce else ["--no-announce"])],
            cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        )
        self.lines = Lines(self.process, "the simulator")
        count = sum(entry.get("count", 1) for entry in fleet["devices"])
        # One line per device: "ADDRESS:PORT serial SERIAL ean EAN ...".
        self.addresses: dict[int, str] = {}
        try:
            for _ in range(count):
                address, _, serial, *_ = self.lines.read(START_SECONDS).split()
                self.addresses[int(serial)] = address
        except Exception:
            stop(self.process)
            raise

    def control(self, line: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        answer = self.lines.read(ANSWER_SECONDS)
        assert answer == "ok", f"{line!r}: {answer}"

    def received(self, serial_number: int) -> bytes:
        return (self.folder / f"fw-{serial_number:07}.bin").read_bytes()

    def stop(self) -> None:
        stop(self.process)


def free_port() -> int:
    # Inside the test's own network namespace nothing else takes it meanwhile.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """`ov_client serve` watching the simulator's devices: by address, or
    browsing for them; asked with its token when it has one."""

    def __init__(
        self, client: str, simulator: Simulator, interval_ms: int, browse: bool, arguments: tuple[str, ...] = (),
        token: str | None = None,
    ) -> None:
        self.port = free_port()
        self.token = token
        self.url = f"http://127.0.0.1:{self.port}/"
        addresses = [] if browse else [f"--address={address}" for address in simulator.addresses.values()]
        self.process = subprocess.Popen(
            [client, *addresses, "serve", "--listen", f"127.0.0.1:{self.port}", "--interval", str(interval_ms),
             *arguments],
            stdout=subprocess.PIPE,
        )
        try:
            line = Lines(self.process, "ov_client serve").read(START_SECONDS)
            assert line.startswith("Listening on"), line
            self._wait_for(len(simulator.addresses))
        except Exception:
            stop(self.process)
            raise

    def get(self, path: str) -> dict:
        headers = {"Authorization": f"Bearer {self.token}"} if self.token else {}
        asked = urllib.request.Request(self.url + path.lstrip("/"), headers=headers)
        with urllib.request.urlopen(asked, timeout=ANSWER_SECONDS) as answer:
            return json.load(answer)

    def _wait_for(self, count: int) -> None:
        deadline = time.monotonic() + START_SECONDS
        listed: list = []
        while time.monotonic() < deadline:
            listed = self.get("api/v1/devices")["devices"]
            if len(listed) == count:
                return
            time.sleep(0.1)
        raise AssertionError(f"the server lists {len(listed)} of {count} devices")

    def stop(self) -> None:
        stop(self.process)


class Client:
    """ov_client reading a device named by its address, as a user would."""

    def __init__(self, program: str, simulator: Simulator) -> None:
        self.program = program
        self.simulator = simulator

    def json(self, serial_number: int, *command: str) -> dict:
        run = subprocess.run(
            [self.program, "--json", "--address", self.simulator.addresses[serial_number], *command],
            capture_output=True, text=True, timeout=30,
        )
        assert run.returncode == 0, run.stderr
        return json.loads(run.stdout)
