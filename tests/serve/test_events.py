"""The event stream and the firmware updates: a change made in the simulator
or through the API reaches the stream with its new values, an update of two
devices reports each one's progress to done and sends the image whole, and a
second update of a device already updating is refused."""

from __future__ import annotations

import os
import re
import subprocess
import time
from pathlib import Path

import pytest

from served import SERIALS, Api, Events, Server, Simulator

FIRST, SECOND = SERIALS
# A poll interval of 200 ms with room for a loaded machine.
SOON = 5


@pytest.fixture
def events(api: Api, server: Server):
    stream = Events(server)
    name, document = stream.next(SOON)
    assert name == "devices" and len(document["devices"]) == 2
    yield stream
    stream.close()


@pytest.mark.parametrize(
    "control, name, matches",
    [
        (f"link {FIRST} 0 down", "link",
         lambda d: d["interface"] == 0 and d["device"]["interfaces"][0]["link"] == "down" and d["was"]["link"] == "up"),
        (f"speed {SECOND} 1 10", "speed",
         lambda d: d["device"]["interfaces"][1]["speed_mbps"] == 10 and d["was"]["speed_mbps"] == 100),
        (f"role {SECOND} 0 follower", "role", lambda d: d["device"]["interfaces"][0]["role"] == "follower"),
        (f"nickname {FIRST} rack 2", "nickname",
         lambda d: d["device"]["nickname"] == "rack 2" and d["was"]["nickname"] == ""),
        (f"firmware {SECOND} 9.9.9", "firmware_version", lambda d: d["device"]["firmware_version"] == "9.9.9"),
        (f"silent {FIRST}", "unreachable",
         lambda d: d["device"]["reachable"] is False and isinstance(d["device"]["error"]["kind"], str)),
    ],
)
def test_simulator_changes_reach_the_stream(simulator: Simulator, events: Events, control: str, name: str,
                                            matches) -> None:
    simulator.control(control)
    serial = int(control.split()[1])
    got, document = events.wait_for(lambda n, d: n == name and d["serial_number"] == serial, SOON)
    assert document["event"] == name
    assert matches(document), document


def test_a_nickname_set_through_the_api_comes_back_as_an_event(api: Api, events: Events) -> None:
    api.request("PUT", f"/api/v1/devices/{SECOND}/nickname", {"nickname": "from the page"})
    _, document = events.wait_for(lambda n, d: n == "nickname", SOON)
    assert (document["serial_number"], document["device"]["nickname"]) == (SECOND, "from the page")


def test_the_list_follows_the_changes(api: Api, simulator: Simulator, events: Events) -> None:
    simulator.control(f"link {SECOND} 1 down")
    events.wait_for(lambda n, d: n == "link", SOON)
    second = api.get("/api/v1/devices").document["devices"][1]
    assert second["interfaces"][1] == {"index": 1, "link": "down", "link_text": "Link down", "speed_mbps": None,
                                       "duplex": None, "role": None}


IMAGE = bytes(range(256)) * 800  # 204 800 bytes: 200 chunks of 1024


def update_events_until_done(events: Events, update_id: str, serials: set[int]) -> dict[int, list[dict]]:
    seen: dict[int, list[dict]] = {s: [] for s in serials}
    deadline = time.monotonic() + 30
    while any(not steps or steps[-1]["state"] not in ("done", "failed") for steps in seen.values()):
        _, document = events.wait_for(lambda n, d: n == "firmware", deadline - time.monotonic())
        assert document["update_id"] == update_id
        seen[document["serial_number"]].append(document)
    return seen


@pytest.mark.parametrize("form", [False, True], ids=["octet-stream", "multipart"])
def test_update_of_two_devices_reaches_done_on_both(api: Api, events: Events, simulator: Simulator,
                                                    form: bool) -> None:
    if form:
        boundary = "ovboundary"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"devices\"\r\n\r\n{FIRST},{SECOND}\r\n"
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"image\"; filename=\"fw.bin\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n").encode() + IMAGE + f"\r\n--{boundary}--\r\n".encode()
        started = api.request("POST", "/api/v1/firmware-updates", body,
                              {"Content-Type": f"multipart/form-data; boundary={boundary}"})
    else:
        started = api.request("POST", f"/api/v1/firmware-updates?devices={FIRST},{SECOND}", IMAGE,
                              {"Content-Type": "application/octet-stream"})
    assert started.status == 202, started.document
    update_id = started.document["update_id"]
    assert started.headers["Location"] == f"/api/v1/firmware-updates/{update_id}"
    assert started.document["bytes"] == len(IMAGE)

    seen = update_events_until_done(events, update_id, {FIRST, SECOND})
    for serial, steps in seen.items():
        assert steps[-1]["state"] == "done", steps[-1]
        assert steps[-1]["percent"] == 100 and steps[-1]["bytes_sent"] == len(IMAGE)
        percents = [s["percent"] for s in steps]
        assert percents == sorted(percents) and len(set(percents)) > 2, percents
        assert simulator.received(serial) == IMAGE
    read_back = api.get(f"/api/v1/firmware-updates/{update_id}").document
    assert [d["state"] for d in read_back["devices"]] == ["done", "done"]


def test_second_update_of_a_device_gets_409_and_changes_nothing(api: Api, events: Events) -> None:
    first = api.request("POST", f"/api/v1/firmware-updates?device={FIRST}", IMAGE * 4,
                        {"Content-Type": "application/octet-stream"})
    assert first.status == 202
    second = api.request("POST", f"/api/v1/firmware-updates?device={SECOND}&device={FIRST}", IMAGE,
                         {"Content-Type": "application/octet-stream"})
    assert second.status == 409, second.document
    assert (second.document["error"]["kind"], second.document["error"]["serial_number"]) == ("UpdateRunning", FIRST)
    seen = update_events_until_done(events, first.document["update_id"], {FIRST})
    assert seen[FIRST][-1]["state"] == "done"
    # The device named first in the refused request was not started.
    assert api.get("/api/v1/firmware-updates/2").status == 404


@pytest.mark.parametrize(
    "query, content_type, status, kind",
    [
        ("", "application/octet-stream", 400, "BadRequest"),
        ("?devices=12x", "application/octet-stream", 400, "BadRequest"),
        ("?devices=999", "application/octet-stream", 404, "DeviceNotFound"),
        (f"?devices={FIRST}", "application/x-www-form-urlencoded", 415, "UnsupportedMediaType"),
    ],
)
def test_updates_that_cannot_start(api: Api, query: str, content_type: str, status: int, kind: str) -> None:
    answer = api.request("POST", f"/api/v1/firmware-updates{query}", IMAGE, {"Content-Type": content_type})
    assert (answer.status, answer.document["error"]["kind"]) == (status, kind)


# The rules promtool's lint applies, for the families this server writes.
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*",?)*\})? (\S+)$')


def test_metrics_keep_to_the_text_format(api: Api, simulator: Simulator, events: Events) -> None:
    simulator.control(f"link {FIRST} 1 down")
    events.wait_for(lambda n, d: n == "link", SOON)
    text = api.get("/metrics").document
    families: dict[str, str] = {}
    series: set[str] = set()
    values: dict[str, float] = {}
    current = None
    for line in text.splitlines():
        if line.startswith("# HELP "):
            current = line.split()[2]
            assert current not in families, f"{current} twice"
        elif line.startswith("# TYPE "):
            _, _, name, kind = line.split()
            assert name == current and kind in ("gauge", "counter")
            families[name] = kind
            assert name.endswith("_total") == (kind == "counter"), name
        else:
            match = SAMPLE.match(line)
            assert match, line
            assert match.group(1) == current, f"{line} outside its family"
            assert line.rsplit(" ", 1)[0] not in series, f"{line} twice"
            series.add(line.rsplit(" ", 1)[0])
            values[line.rsplit(" ", 1)[0]] = float(match.group(3))
    assert set(families) >= {"ov_device_up", "ov_interface_link_up", "ov_interface_speed_bytes_per_second",
                             "ov_device_firmware_info", "ov_device_poll_duration_seconds"}
    labels = f'serial_number="{FIRST}",ean="4012345678901"'
    assert values[f"ov_device_up{{{labels}}}"] == 1
    assert values[f'ov_interface_link_up{{{labels},interface="0"}}'] == 1
    assert values[f'ov_interface_link_up{{{labels},interface="1"}}'] == 0
    assert values[f'ov_interface_speed_bytes_per_second{{{labels},interface="0"}}'] == 12.5e6
    assert values[f'ov_interface_speed_bytes_per_second{{{labels},interface="1"}}'] == 0
    assert values[f'ov_device_firmware_info{{{labels},version="1.4.2"}}'] == 1
    assert 0 < values[f"ov_device_poll_duration_seconds{{{labels}}}"] < 5
    # And Prometheus's own checker, lint included, finds nothing to say.
    checked = subprocess.run([os.environ["OV_PROMTOOL"], "check", "metrics"], input=text, text=True,
                             capture_output=True, timeout=30)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, "", "")
