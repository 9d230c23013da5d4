"""The captures the dissector suite reads: a live one of ov_client driving
simulated devices of both protocol versions, and hand-built connections
appended to it; then one tshark run over the lot, read back as packets."""

from __future__ import annotations

import json
import os
import select
import signal
import socket
import struct
import subprocess
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from pcap import Capture, frame, text

ROOT = Path(__file__).resolve().parents[2]
DISSECTOR = ROOT / "tools" / "wireshark" / "nembra.lua"
START_SECONDS = 10


def wait_for_lines(stream, count: int, what: str) -> list[str]:
    """Reads until `count` lines arrived."""
    seen = b""
    deadline = time.monotonic() + START_SECONDS
    while seen.count(b"\n") < count:
        ready, _, _ = select.select([stream], [], [], max(deadline - time.monotonic(), 0))
        chunk = os.read(stream.fileno(), 4096) if ready else b""
        if not chunk:
            raise RuntimeError(f"{what} did not start: {seen!r}")
        seen += chunk
    return seen.decode().splitlines()


@dataclass
class Live:
    """What the simulator announced and what ov_client printed, per device."""

    devices: dict = field(default_factory=dict)  # serial text -> {port, ean, protocol}
    printed: dict = field(default_factory=dict)  # (serial text, command words) -> (stdout, status)
    image: bytes = b""
    received: bytes = b""


FLEET = {
    "devices": [
        {
            "serial_number": 42, "protocol_version": 2, "name": "Prüfstand Ä", "pcb_revision": "Rev C2",
            "firmware_version": "2.7.1", "chunk_size": 1024, "firmware_output": "fw-{serial}.bin",
            "interfaces": [
                {"type": 0, "link_state": 1, "link_mode": "0x282", "configured_link_mode": "0x282",
                 "supported_link_mode": "0x783"},
                {"type": 2, "link_state": 0, "link_mode": "0x141", "configured_link_mode": "0x541",
                 "supported_link_mode": "0x747"},
            ],
            # Identify is answered with the error response code, interface
            # identify with a failure status, and the PCB revision one byte
            # per segment, so that the answer has to be reassembled.
            "service_status": {"21": 3},
            "faults": [{"command": 7, "kind": "error_response"},
                       {"command": 41, "kind": "dribble", "value": 1}],
        },
        {"serial_number": 1000001, "protocol_version": 1, "name": "Old unit", "ean": "4098765432109"},
    ]
}

# Commands per device (serial text): the words after the serial number.
COMMANDS_V2 = [
    ["device", "get-info"],
    ["device", "set-nickname", "@", "Bänch 3"],
    ["device", "get-nickname"],
    ["device", "identify"],
    ["device", "get-status"],
    ["interface", "get-eth-config", "@", "1"],
    ["interface", "set-eth-config", "@", "0", "1000", "FOLLOWER", "ANEG"],
    ["interface", "get-eth-config", "@", "0"],
    ["interface", "get-supported-eth-configs", "@", "1"],
    ["interface", "send-tc10-command", "@", "1", "SLEEP"],
    ["interface", "get-tc10-state", "@", "1"],
    ["interface", "identify", "@", "1"],
    ["interface", "set-nickname", "@", "1", "port-b"],
    ["interface", "get-nickname", "@", "1"],
    ["device", "update-firmware", "@", "image.bin"],
]
COMMANDS_V1 = [
    ["device", "get-info"],
    ["interface", "get-eth-status", "@", "0"],
    ["interface", "set-eth-config", "@", "1", "10", "LEADER"],
    ["interface", "get-eth-config", "@", "1"],
    ["interface", "identify", "@", "0"],
]


class Recorder:
    """dumpcap on loopback writing to a pipe that a thread drains. A capture
    is complete up to a marker: a connection attempt to a port where nothing
    listens, which is seen once every packet before it has been."""

    START_MARK, END_MARK = 9, 10

    def __init__(self, ports: list[int]) -> None:
        wanted = " or ".join(f"tcp port {p}" for p in [*ports, self.START_MARK, self.END_MARK])
        self.process = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-P", "-f", wanted, "-w", "-"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()
        self.mark(self.START_MARK)

    def _drain(self) -> None:
        while chunk := os.read(self.process.stdout.fileno(), 65536):
            with self.lock:
                self.data += chunk

    def _ports_seen(self) -> set[int]:
        with self.lock:
            data = bytes(self.data)
        seen, offset = set(), 24
        while offset + 16 <= len(data):
            length = struct.unpack_from("<I", data, offset + 8)[0]
            packet = data[offset + 16:offset + 16 + length]
            if len(packet) < length:
                break
            ip_header = (packet[14] & 0x0F) * 4
            seen.add(struct.unpack_from(">H", packet, 14 + ip_header + 2)[0])
            offset += 16 + length
        return seen

    def mark(self, port: int) -> None:
        deadline = time.monotonic() + START_SECONDS
        while port not in self._ports_seen():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"dumpcap did not capture: {self.process.stderr.read1().decode()}")
            with socket.socket() as probe:
                probe.connect_ex(("127.0.0.1", port))
            time.sleep(0.05)

    def stop(self, path: Path) -> None:
        self.mark(self.END_MARK)
        self.process.send_signal(signal.SIGINT)
        self.process.wait(10)
        self.reader.join(10)
        path.write_bytes(self.data)


def record_live(folder: Path, simulator: str, client: str, capture: Path) -> Live:
    live = Live(image=bytes((i * 7 + 3) % 256 for i in range(2500)))
    (folder / "image.bin").write_bytes(live.image)
    (folder / "fleet.json").write_text(json.dumps(FLEET))
    sim = subprocess.Popen([simulator, "--fleet", "fleet.json", "--no-announce"], cwd=folder,
                           stdout=subprocess.PIPE)
    recorder = None
    try:
        # "127.0.0.1:PORT serial 0000042 ean 40-12345-67890-1 protocol 2"
        for line in wait_for_lines(sim.stdout, len(FLEET["devices"]), "the simulator"):
            endpoint, _, serial, _, ean, _, protocol = line.split()
            live.devices[serial] = {"port": int(endpoint.rsplit(":", 1)[1]), "ean": ean, "protocol": int(protocol)}
        recorder = Recorder([d["port"] for d in live.devices.values()])
        for serial, commands in (("0000042", COMMANDS_V2), ("1000001", COMMANDS_V1)):
            address = f"127.0.0.1:{live.devices[serial]['port']}"
            for words in commands:
                args = [serial if w == "@" else w for w in words]
                if "@" not in words:
                    args.append(serial)
                json_flag = [] if "update-firmware" in words else ["--json"]
                done = subprocess.run([client, "--address", address, *json_flag, *args], cwd=folder,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                live.printed[(serial, " ".join(words))] = (done.stdout.decode(), done.returncode)
        recorder.stop(capture)
    finally:
        if recorder and recorder.process.poll() is None:
            recorder.process.kill()
        sim.send_signal(signal.SIGTERM)
        sim.wait(10)
    live.received = (folder / "fw-0000042.bin").read_bytes()
    return live


# Hand-built connections: the device port of each names the case. Their
# ports lie below the kernel's ephemeral range (32768 and up), so no live
# connection, whose ports all come from it, can share one.
(SPLIT_JOINED, UNKNOWN, PAST_FRAME, NO_REQUEST, WRONG_REQUEST, BAD_UTF8, V2_ON_V1, NOT_NEMBRA, SHORT,
 LONG_TEXT, MID_UPDATE, VERSION_3, LINK_MODES, HOST_ANSWERS) = range(21001, 21015)
FIXED_PORT, DECODE_AS, UNCLAIMED = 21100, 21101, 21102


def handcrafted() -> Capture:
    cap = Capture()
    version = lambda v: frame(2, struct.pack("<H", v))  # noqa: E731
    ean = lambda v: struct.pack("<Q", v)  # noqa: E731

    # Two requests in one segment; the first answer's header cut after two
    # bytes, its payload after four; the second answer and a third joined.
    name = frame(4, text(b"Split unit"))
    cap.connect(22001, SPLIT_JOINED).host(frame(1), frame(3) + frame(29) + frame(9)).device(
        version(2) + name[:2], name[2:8], name[8:] + frame(30, struct.pack("<Q", 1234567)),
        frame(10, ean(0x4012345678901)))
    cap.connect(22002, UNKNOWN).host(frame(1)).device(version(2)).host(frame(0x63, b"\x01\x02"))
    cap.connect(22003, PAST_FRAME).host(frame(3)).device(frame(4, struct.pack("<H", 200) + b"abcd"))
    cap.connect(22004, NO_REQUEST).device(frame(4, text(b"Unasked")))
    cap.connect(22005, WRONG_REQUEST).host(frame(3)).device(frame(12, ean(0x4012345678901)))
    cap.connect(22006, BAD_UTF8).host(frame(1)).device(version(2)).host(
        frame(5, text(b"\xc3\x28 bad"))).device(frame(6, b"\x0f\x00"))
    cap.connect(22007, V2_ON_V1).host(frame(1)).device(version(1)).host(frame(81)).device(frame(0xBAAD))
    cap.connect(22009, SHORT).host(frame(29)).device(frame(30, bytes(4)))
    cap.connect(22010, LONG_TEXT).host(frame(3)).device(frame(4, text(b"x" * 130)))
    # A capture that starts in the middle of a firmware update: the first
    # chunk's offset can only be assumed from its index and size.
    cap.connect(22011, MID_UPDATE).host(frame(51, struct.pack("<H", 5) + text(b"abcd"))).device(
        frame(52, b"\0\0")).host(frame(51, struct.pack("<H", 6) + text(b"ef"))).device(frame(52, b"\1\0"))
    cap.connect(22012, VERSION_3).host(frame(1)).device(version(3))
    cap.connect(22013, LINK_MODES).host(frame(19, b"\0\0")).device(frame(20, bytes([0, 0, 0xC2, 0, 1]))).host(
        frame(19, b"\1\0")).device(frame(20, bytes([2, 0, 0x80, 0x02, 0])))
    cap.connect(22014, HOST_ANSWERS).host(frame(1)).device(version(2)).host(frame(4, text(b"mine")))
    cap.connect(22008, NOT_NEMBRA).host(b"GET / HTTP/1.0\r\n\r\n", struct.pack("<HH", 1, 16) + bytes(16))
    # Nothing here passes the heuristic (an unknown code, lengths other than
    # the messages have): only the port preference or Decode As finds these,
    # and the third is left alone.
    for port in (FIXED_PORT, DECODE_AS, UNCLAIMED):
        cap.connect(port + 1000, port).host(frame(0x63)).device(frame(0x64)).host(
            frame(1, b"\0\0")).device(frame(2, b"\2\0\0"))
    return cap


def append_handcrafted(capture: Path) -> None:
    """Appends the hand-built connections to a capture of the same kind."""
    header = capture.read_bytes()[:24]
    magic, _, _, _, _, _, linktype = struct.unpack("<IHHiIII", header)
    assert (magic, linktype) == (0xA1B2C3D4, 1), f"dumpcap wrote an unexpected pcap header {header.hex()}"
    handcrafted().append(capture, time.time() + 1)


def tshark(capture: Path) -> list[dict]:
    """Every packet of a capture, dissected in two passes, as tshark's JSON;
    one port is named in the preferences, another decoded as the protocol."""
    done = subprocess.run(
        ["tshark", "-n", "-2", "-X", f"lua_script:{DISSECTOR}", "-r", str(capture),
         "-o", f"nembra.tcp_ports:{FIXED_PORT}", "-d", f"tcp.port=={DECODE_AS},nembra",
         "-T", "json", "--no-duplicate-keys", "-J", "frame tcp nembra"],
        capture_output=True, timeout=60)
    errors = [line for line in done.stderr.decode().splitlines() if "Running as user" not in line]
    assert done.returncode == 0 and not errors, "\n".join(errors)
    return json.loads(done.stdout)
