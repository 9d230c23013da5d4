"""Hand-built TCP connections on loopback written as a classic pcap file, for
captures a real peer would not produce: frames cut and joined at chosen
places, broken lengths, answers to the wrong request."""

from __future__ import annotations

import struct
from dataclasses import dataclass, field

LINKTYPE_ETHERNET = 1
HOST = bytes([127, 0, 0, 1])
SYN, FIN, PSH, ACK = 0x02, 0x01, 0x08, 0x10


def frame(code: int, payload: bytes = b"") -> bytes:
    """One protocol frame: u16 code, u16 payload length, payload."""
    return struct.pack("<HH", code, len(payload)) + payload


def text(value: bytes) -> bytes:
    return struct.pack("<H", len(value)) + value


@dataclass
class Connection:
    """One TCP connection from a host port to a device port; segments get
    their sequence numbers as they are sent."""

    capture: "Capture"
    host_port: int
    device_port: int
    seq: dict = field(default_factory=lambda: {"host": 1000, "device": 5000})

    def __post_init__(self) -> None:
        self._segment("host", SYN, b"")
        self.seq["host"] += 1
        self._segment("device", SYN | ACK, b"")
        self.seq["device"] += 1
        self._segment("host", ACK, b"")

    def host(self, *segments: bytes) -> "Connection":
        for data in segments:
            self._segment("host", PSH | ACK, data)
        return self

    def device(self, *segments: bytes) -> "Connection":
        for data in segments:
            self._segment("device", PSH | ACK, data)
        return self

    def _segment(self, side: str, flags: int, data: bytes) -> None:
        other = "device" if side == "host" else "host"
        ports = (self.host_port, self.device_port) if side == "host" else (self.device_port, self.host_port)
        tcp = struct.pack(">HHIIBBHHH", *ports, self.seq[side], self.seq[other], 5 << 4, flags, 65535, 0, 0)
        ip_total = 20 + len(tcp) + len(data)
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, ip_total, 0, 0x4000, 64, 6, 0, HOST, HOST)
        self.capture.packets.append(bytes(12) + b"\x08\x00" + ip + tcp + data)
        self.seq[side] += len(data)


@dataclass
class Capture:
    packets: list[bytes] = field(default_factory=list)

    def connect(self, host_port: int, device_port: int) -> Connection:
        return Connection(self, host_port, device_port)

    def records(self, start: float) -> bytes:
        """The packets as pcap records, a millisecond apart from `start`
        (seconds since 1970)."""
        out = b""
        for number, packet in enumerate(self.packets):
            micros = int(start * 1e6) + number * 1000
            out += struct.pack("<IIII", micros // 10**6, micros % 10**6, len(packet), len(packet)) + packet
        return out

    def write(self, path, start: float) -> None:
        with open(path, "wb") as out:
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINKTYPE_ETHERNET))
            out.write(self.records(start))

    def append(self, path, start: float) -> None:
        """Appends to a microsecond pcap file of Ethernet frames."""
        with open(path, "ab") as out:
            out.write(self.records(start))
