"""The Wireshark dissector (tools/wireshark/nembra.lua) under tshark: a live
capture of ov_client running every command and a firmware update against
simulated devices of protocol versions 1 and 2 must decode cleanly into the
values the client printed and the simulator announced; hand-built broken
connections must carry the expert info that names what is wrong."""

from __future__ import annotations

import json
import os
import shutil
from collections import defaultdict
from dataclasses import dataclass, field

import pytest

if shutil.which("tshark") is None or shutil.which("dumpcap") is None:
    pytest.skip("tshark is not installed (scripts/bootstrap installs Debian's tshark)", allow_module_level=True)

import captures  # noqa: E402
from captures import (  # noqa: E402
    BAD_UTF8, DECODE_AS, FIXED_PORT, HOST_ANSWERS, LINK_MODES, LONG_TEXT, MID_UPDATE, NO_REQUEST, NOT_NEMBRA,
    PAST_FRAME, SHORT, SPLIT_JOINED, UNCLAIMED, UNKNOWN, V2_ON_V1, VERSION_3, WRONG_REQUEST)


@dataclass
class Pdu:
    """One protocol message: its packet, its fields (name -> values in
    order) and its expert infos (field name -> message)."""

    packet: int
    stream: int
    device_port: int
    reassembled: bool
    fields: dict = field(default_factory=lambda: defaultdict(list))
    experts: dict = field(default_factory=dict)

    def __getitem__(self, name: str) -> str:
        values = self.fields.get(name, [])
        assert len(values) == 1, f"packet {self.packet}: {name} is {values}"
        return values[0]

    def all(self, name: str) -> list[str]:
        return self.fields.get(name, [])

    @property
    def message(self) -> str:
        return self["nembra.message"]


def collect(node, pdu: Pdu) -> None:
    for key, value in node.items():
        if key == "_ws.expert":
            for info in value if isinstance(value, list) else [value]:
                name = next(k for k in info if not k.startswith("_ws."))
                pdu.experts[name] = info["_ws.expert.message"]
        elif isinstance(value, dict):
            collect(value, pdu)
        elif key.startswith("nembra."):
            for one in value if isinstance(value, list) else [value]:
                pdu.fields[key].append(one)


def pdus_of(packets: list[dict], device_ports: set[int]) -> list[Pdu]:
    found = []
    for packet in packets:
        layers = packet["_source"]["layers"]
        tcp = layers["tcp"]
        ports = {int(tcp["tcp.srcport"]), int(tcp["tcp.dstport"])}
        if "nembra" not in layers or not ports & device_ports:
            continue
        trees = layers["nembra"] if isinstance(layers["nembra"], list) else [layers["nembra"]]
        for tree in trees:
            pdu = Pdu(int(layers["frame"]["frame.number"]), int(tcp["tcp.stream"]),
                      (ports & device_ports).pop(), "tcp.segments" in layers)
            collect(tree, pdu)
            found.append(pdu)
    return found


def streams(pdus: list[Pdu], port: int) -> list[list[Pdu]]:
    """The connections to one device port, in the order they were opened."""
    by_stream = defaultdict(list)
    for pdu in pdus:
        if pdu.device_port == port:
            by_stream[pdu.stream].append(pdu)
    return [by_stream[s] for s in sorted(by_stream, key=lambda s: by_stream[s][0].packet)]


def only(stream: list[Pdu], message: str) -> Pdu:
    matches = [p for p in stream if p.message == message]
    assert len(matches) == 1, f"{message}: {[p.message for p in stream]}"
    return matches[0]


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    folder = tmp_path_factory.mktemp("wireshark")
    capture = folder / "live.pcap"
    live = captures.record_live(folder, os.environ["OV_DEVICE_SIM"], os.environ["OV_CLIENT"], capture)
    captures.append_handcrafted(capture)
    packets = captures.tshark(capture)
    ports = {d["port"] for d in live.devices.values()}
    hand_ports = set(HANDCRAFTED)
    return live, pdus_of(packets, ports), pdus_of(packets, hand_ports)


@pytest.fixture(scope="module")
def live(recorded):
    return recorded[0]


@pytest.fixture(scope="module")
def per_command(recorded):
    """(serial text, command words) -> the PDUs of that command's connection."""
    live, pdus, _ = recorded
    result = {}
    for serial, commands in (("0000042", captures.COMMANDS_V2), ("1000001", captures.COMMANDS_V1)):
        connections = streams(pdus, live.devices[serial]["port"])
        assert len(connections) == len(commands), f"{serial}: {len(connections)} connections"
        for words, stream in zip(commands, connections):
            result[(serial, " ".join(words))] = stream
    return result


def printed(live, serial: str, words: str):
    return json.loads(live.printed[(serial, words)][0])


def test_live_traffic_decodes_without_complaint_but_for_the_device_failures(live, per_command):
    experts = {(serial, words, name) for (serial, words), stream in per_command.items()
               for pdu in stream for name in pdu.experts}
    assert experts == {
        ("0000042", "device identify", "nembra.error_response"),
        ("0000042", "interface identify @ 1", "nembra.service_status.failed"),
    }
    # ov_client failed on both, as the device meant it to.
    assert live.printed[("0000042", "device identify")][1] == 1
    assert live.printed[("0000042", "interface identify @ 1")][1] == 1
    identify = only(per_command[("0000042", "device identify")], "error response")
    assert identify["nembra.answers"] == "7"
    assert identify["nembra.protocol_status.name"] == "OV_PROTOCOL_STATUS_SERVICE_API_ERROR"
    failed = only(per_command[("0000042", "interface identify @ 1")], "interface-identify response")
    assert failed["nembra.service_status.name"] == "OV_SERVICE_STATUS_OPERATION_FAILED"


def test_every_answer_is_paired_with_its_request(per_command):
    for stream in per_command.values():
        requests, answers = stream[0::2], stream[1::2]
        assert len(requests) == len(answers)
        for request, reply in zip(requests, answers):
            assert int(request["nembra.command"]) % 2 == 1, request.message
            assert request["nembra.response_in"] == str(reply.packet)
            assert reply["nembra.request_in"] == str(request.packet)
            assert reply["nembra.answers"] == request["nembra.command"]
            assert 0 <= float(reply["nembra.time"]) < 5


@pytest.mark.parametrize("serial", ["0000042", "1000001"])
def test_identity_reads_as_the_client_printed_and_the_simulator_announced(live, per_command, serial):
    info = printed(live, serial, "device get-info")
    stream = per_command[(serial, "device get-info")]
    announced = live.devices[serial]
    assert only(stream, "get-version response")["nembra.protocol_version"] == str(announced["protocol"])
    assert stream[0].device_port == announced["port"]
    assert only(stream, "get-ean response")["nembra.ean"] == info["ean_text"] == announced["ean"]
    assert only(stream, "get-serial-number response")["nembra.serial_number"] == info["serial_number_text"] == serial
    date = only(stream, "get-manufacturing-date response")
    assert date["nembra.manufacturing_date.seconds"] == str(info["manufacturing_date_seconds"])
    for message, key, value in (("get-name response", "nembra.name", "name"),
                                ("get-pcb-revision response", "nembra.pcb_revision", "pcb_revision"),
                                ("get-firmware-version response", "nembra.firmware_version", "firmware_version"),
                                ("get-bootloader-version response", "nembra.bootloader_version", "bootloader_version")):
        assert only(stream, message)[key] == info[value]
    nicknames = [p for p in stream if p.message == "get-nickname response"]
    if announced["protocol"] == 2:
        assert [p["nembra.nickname"] for p in nicknames] == [info["nickname"]]
    else:
        assert not nicknames and not any(int(p["nembra.command"]) == 81 for p in stream)


def test_an_answer_sent_a_byte_at_a_time_is_reassembled(per_command, live):
    revision = only(per_command[("0000042", "device get-info")], "get-pcb-revision response")
    assert revision.reassembled
    assert revision["nembra.pcb_revision"] == printed(live, "0000042", "device get-info")["pcb_revision"]


def test_device_texts_and_nicknames_are_utf8(per_command, live):
    request = only(per_command[("0000042", "device set-nickname @ Bänch 3")], "set-nickname")
    assert request["nembra.nickname"] == "Bänch 3"
    assert only(per_command[("0000042", "device get-nickname")], "get-nickname response")["nembra.nickname"] == \
        printed(live, "0000042", "device get-nickname")["nickname"] == "Bänch 3"
    assert only(per_command[("0000042", "interface get-nickname @ 1")],
                  "interface-get-nickname response")["nembra.nickname"] == "port-b"


@pytest.mark.parametrize("serial", ["0000042", "1000001"])
def test_interface_status_reads_as_the_client_printed(live, per_command, serial):
    words = "device get-status" if serial == "0000042" else "interface get-eth-status @ 0"
    shown = printed(live, serial, words)
    interfaces = shown["interfaces"] if "interfaces" in shown else [shown]
    stream = per_command[(serial, words)]
    requests = [p for p in stream if p.message == "interface-get-status"]
    assert [int(p["nembra.interface"]) for p in requests] == [i["index"] for i in interfaces]
    for request, interface in zip(requests, interfaces):
        reply = next(p for p in stream if p.packet == int(request["nembra.response_in"]))
        link_up = reply["nembra.link_state"] == "1"
        assert link_up == (interface["link"] == "up")
        assert {"0": "T1", "2": "T"}[reply["nembra.interface_type"]] == interface["type_text"]
        if link_up:
            assert reply["nembra.speed"] == interface["speed_text"]
            assert reply["nembra.role"] == interface["role_text"]


@pytest.mark.parametrize("serial,words,key", [
    ("0000042", "interface get-eth-config @ 1", None),
    ("0000042", "interface get-eth-config @ 0", None),
    ("0000042", "interface get-supported-eth-configs @ 1", "supported"),
    ("1000001", "interface get-eth-config @ 1", None),
])
def test_ethernet_configurations_read_as_the_client_printed(live, per_command, serial, words, key):
    shown = printed(live, serial, words)
    shown = shown[key] if key else shown
    reply = per_command[(serial, words)][-1]
    assert reply.all("nembra.speed") == [speed["speed_text"] for speed in shown["speeds"]]
    assert reply.all("nembra.role") == shown["roles_text"]
    assert reply["nembra.link_mode.aneg"] == ("1" if shown["aneg"] else "0")


def test_a_configuration_sent_is_the_one_read_back(per_command):
    sent = only(per_command[("0000042", "interface set-eth-config @ 0 1000 FOLLOWER ANEG")], "interface-set-eth-config")
    read = per_command[("0000042", "interface get-eth-config @ 0")][-1]
    assert sent["nembra.interface"] == "0"
    assert sent["nembra.link_mode"] == read["nembra.link_mode"]
    assert sent.all("nembra.speed") == ["1000Mbit Full Duplex"] and sent.all("nembra.role") == ["Follower"]


def test_tc10_command_and_state(live, per_command):
    command = only(per_command[("0000042", "interface send-tc10-command @ 1 SLEEP")], "interface-send-tc10-command")
    assert (command["nembra.interface"], command["nembra.tc10.command"]) == ("1", "0")
    state = per_command[("0000042", "interface get-tc10-state @ 1")][-1]
    assert state["nembra.tc10.state"] == str(printed(live, "0000042", "interface get-tc10-state @ 1")["code"])


def test_firmware_update_shows_each_chunk_with_offset_and_size(live, per_command):
    assert live.printed[("0000042", "device update-firmware @ image.bin")][1] == 0
    stream = per_command[("0000042", "device update-firmware @ image.bin")]
    assert only(stream, "firmware-update-start")["nembra.firmware.image_size"] == str(len(live.image))
    assert only(stream, "firmware-update-start response")["nembra.firmware.chunk_size"] == "1024"
    chunks = [p for p in stream if p.message == "firmware-update-send-chunk"]
    assert [(p["nembra.chunk.index"], p["nembra.chunk.offset"], p["nembra.chunk.size"]) for p in chunks] == \
        [("0", "0", "1024"), ("1", "1024", "1024"), ("2", "2048", "452")]
    image = b"".join(bytes.fromhex(p["nembra.chunk.data"].replace(":", "")) for p in chunks)
    assert image == live.image == live.received
    results = [p["nembra.chunk.result"] for p in stream if p.message == "firmware-update-send-chunk response"]
    assert results == ["0", "0", "0"]
    assert only(stream, "firmware-update-finalize response")["nembra.service_status"] == "0"


# Hand-built connections: the messages in order, each with the expert infos
# it must carry (and no others).
HANDCRAFTED = {
    SPLIT_JOINED: [("get-version", []), ("get-name", []), ("get-serial-number", []), ("get-firmware-ean", []),
                   ("get-version response", []), ("get-name response", []),
                   ("get-serial-number response", []), ("get-firmware-ean response", [])],
    UNKNOWN: [("get-version", []), ("get-version response", []),
              ("unknown command 0x0063", ["nembra.unknown_command"])],
    PAST_FRAME: [("get-name", []), ("get-name response", ["nembra.length_past_frame"])],
    NO_REQUEST: [("get-name response", ["nembra.no_request"])],
    WRONG_REQUEST: [("get-name", []), ("get-feature-ean response", ["nembra.wrong_request"])],
    BAD_UTF8: [("get-version", []), ("get-version response", []), ("set-nickname", ["nembra.bad_utf8"]),
               ("set-nickname response", ["nembra.service_status.failed"])],
    V2_ON_V1: [("get-version", []), ("get-version response", []), ("get-nickname", ["nembra.not_in_version"]),
               ("error response", ["nembra.error_response"])],
    NOT_NEMBRA: [],
    SHORT: [("get-serial-number", []), ("get-serial-number response", ["nembra.short_payload"])],
    LONG_TEXT: [("get-name", []), ("get-name response", ["nembra.text_too_long"])],
    MID_UPDATE: [("firmware-update-send-chunk", []), ("firmware-update-send-chunk response", []),
                 ("firmware-update-send-chunk", []), ("firmware-update-send-chunk response", ["nembra.chunk.rejected"])],
    VERSION_3: [("get-version", []), ("get-version response", ["nembra.unfamiliar_version"])],
    LINK_MODES: [("interface-get-status", []), ("interface-get-status response", ["nembra.bad_link_mode"]),
                 ("interface-get-status", []), ("interface-get-status response", ["nembra.bad_link_mode"])],
    HOST_ANSWERS: [("get-version", []), ("get-version response", []),
                   ("get-name response", ["nembra.wrong_direction"])],
    # Found by the port preference and by Decode As, not by the heuristic.
    FIXED_PORT: [("unknown command 0x0063", ["nembra.unknown_command"]),
                 ("unknown command 0x0064", ["nembra.unknown_command"]),
                 ("get-version", ["nembra.trailing_bytes"]), ("get-version response", ["nembra.trailing_bytes"])],
    UNCLAIMED: [],
}
HANDCRAFTED[DECODE_AS] = HANDCRAFTED[FIXED_PORT]


@pytest.mark.parametrize("port", HANDCRAFTED)
def test_handcrafted_connections_carry_the_expert_info_for_what_is_wrong(recorded, port):
    found = [(p.message, sorted(p.experts)) for p in recorded[2] if p.device_port == port]
    assert found == HANDCRAFTED[port]


def test_frames_cut_and_joined_across_segments(recorded):
    stream = [p for p in recorded[2] if p.device_port == SPLIT_JOINED]
    name, serial, ean = (only(stream, m) for m in
                         ("get-name response", "get-serial-number response", "get-firmware-ean response"))
    assert name.reassembled and name.packet == serial.packet < ean.packet
    assert (name["nembra.name"], serial["nembra.serial_number"], ean["nembra.firmware_ean"]) == \
        ("Split unit", "1234567", "40-12345-67890-1")
    requests = [p for p in stream if p.message in ("get-name", "get-serial-number")]
    assert requests[0].packet == requests[1].packet
    assert [p["nembra.response_in"] for p in requests] == [str(name.packet), str(serial.packet)]


def test_expert_messages_name_the_problem(recorded):
    experts = {name: message for p in recorded[2] for name, message in p.experts.items()}
    assert experts["nembra.length_past_frame"] == "Name of 200 bytes runs past the end of the frame (4 bytes left)"
    assert experts["nembra.wrong_request"] == \
        "Answer 0x000c (get-feature-ean response) to request 0x0003 (get-name), which is answered by 0x0004"
    assert experts["nembra.not_in_version"] == \
        "get-nickname exists from protocol version 2; the device speaks version 1"
    assert experts["nembra.error_response"] == "Device answered error response to get-nickname"
    assert experts["nembra.short_payload"] == "Frame ends before the serial number (8 bytes needed, 4 left)"
    assert experts["nembra.text_too_long"] == "Name of 130 bytes; ov_client accepts at most 127"
    bad = next(p for p in recorded[2] if "nembra.bad_utf8" in p.experts)
    assert bad["nembra.nickname"] == "\ufffd( bad"


def test_chunks_of_an_update_begun_before_the_capture(recorded):
    chunks = [p for p in recorded[2] if p.device_port == MID_UPDATE and p.message == "firmware-update-send-chunk"]
    assert [(p["nembra.chunk.index"], p["nembra.chunk.offset"], p["nembra.chunk.size"]) for p in chunks] == \
        [("5", "20", "4"), ("6", "24", "2")]


def test_link_modes_a_client_cannot_read(recorded):
    replies = [p for p in recorded[2] if p.device_port == LINK_MODES and p.message.endswith("response")]
    assert [p.experts["nembra.bad_link_mode"] for p in replies] == ["Both full and half duplex", "No speed"]
