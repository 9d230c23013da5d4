"""The device endpoints against the simulator: what they read matches the
CLI's documents, what they set is read back from the device, and requests
that make no sense get the CLI's error objects with fitting statuses."""

from __future__ import annotations

import pytest

from served import SERIALS, Api

FIRST = SERIALS[0]


def test_list_holds_each_device_with_its_links(api: Api) -> None:
    devices = api.get("/api/v1/devices").document["devices"]
    assert [d["serial_number"] for d in devices] == list(SERIALS)
    assert [d["index"] for d in devices] == [0, 1]
    for device in devices:
        assert device["reachable"] is True
        assert device["ean"] == "4012345678901"
        assert [i["link"] for i in device["interfaces"]] == ["up", "up"]
        assert device["interfaces"][0]["speed_mbps"] == 100


def test_info_and_status_are_the_cli_documents(api: Api) -> None:
    info = api.get(f"/api/v1/devices/{FIRST}").document
    assert info["serial_number"] == FIRST and info["firmware_version"] == "1.4.2"
    status = api.get(f"/api/v1/devices/{FIRST}/status").document
    assert [i["index"] for i in status["interfaces"]] == [0, 1]


def test_nickname_set_is_read_back(api: Api) -> None:
    assert api.request("PUT", f"/api/v1/devices/{FIRST}/nickname", {"nickname": "bench 3"}).document["ok"]
    assert api.get(f"/api/v1/devices/{FIRST}").document["nickname"] == "bench 3"


def test_eth_config_put_takes_what_get_gives(api: Api) -> None:
    path = f"/api/v1/devices/{SERIALS[1]}/interfaces/1/eth-config"
    config = api.get(path).document
    config["speeds"] = [{"speed_mbps": 100, "duplex": "full", "speed_text": "ignored"},
                        {"speed_mbps": 10, "duplex": "full"}]
    config["roles"] = ["follower"]
    config["aneg"] = True
    assert api.request("PUT", path, config).status == 200
    back = api.get(path).document
    assert [(s["speed_mbps"], s["duplex"]) for s in back["speeds"]] == [(10, "full"), (100, "full")]
    assert back["roles"] == ["follower"] and back["aneg"] is True


def test_identify(api: Api) -> None:
    assert api.request("POST", f"/api/v1/devices/{FIRST}/identify").document == {"schema_version": 1, "ok": True}


@pytest.mark.parametrize(
    "method, path, body, status, kind",
    [
        ("GET", "/api/v1/devices/999", None, 404, "DeviceNotFound"),
        ("GET", "/api/v1/devices/99999999999999999999999", None, 404, "DeviceNotFound"),
        ("POST", "/api/v1/devices/999/identify", None, 404, "DeviceNotFound"),
        ("GET", f"/api/v1/devices/{FIRST}/interfaces/7/eth-config", None, 404, "InvalidInterface"),
        ("GET", "/api/v1/nothing", None, 404, "NotFound"),
        ("PUT", f"/api/v1/devices/{FIRST}/nickname", b"{nick", 400, "BadRequest"),
        ("PUT", f"/api/v1/devices/{FIRST}/nickname", {"name": "x"}, 400, "BadRequest"),
        ("PUT", f"/api/v1/devices/{FIRST}/nickname", {"nickname": 7}, 400, "BadRequest"),
        ("PUT", f"/api/v1/devices/{FIRST}/nickname", {"nickname": "x" * 200}, 400, "Utf8Error"),
        ("PUT", f"/api/v1/devices/{FIRST}/interfaces/0/eth-config",
         {"speeds": [{"speed_mbps": 25, "duplex": "full"}], "roles": ["leader"]}, 400, "ConfigParseError"),
        ("PUT", f"/api/v1/devices/{FIRST}/interfaces/0/eth-config",
         {"speeds": [], "roles": ["leader"]}, 400, "ConfigParseError"),
        ("PUT", f"/api/v1/devices/{FIRST}/interfaces/0/eth-config",
         {"speeds": [{"speed_mbps": 100, "duplex": "full"}], "roles": ["boss"]}, 400, "ConfigParseError"),
        ("GET", "/api/v1/firmware-updates/12345", None, 404, "NotFound"),
    ],
)
def test_errors_are_cli_error_objects(api: Api, method: str, path: str, body, status: int, kind: str) -> None:
    answer = api.request(method, path, body)
    assert (answer.status, answer.document["error"]["kind"]) == (status, kind), answer.document


def test_a_silent_device_times_out_with_504(api: Api, simulator) -> None:
    simulator.control(f"silent {FIRST}")
    answer = api.get(f"/api/v1/devices/{FIRST}/status")
    assert answer.status == 504, answer.document
    assert answer.document["error"]["serial_number"] == FIRST
