"""Interfaces through the Python package: nickname, status, Ethernet
configurations and TC10, against simulated interfaces."""

from __future__ import annotations

import dataclasses

import pytest
from simulated import device

import ov_api
from ov_api import EthConfig, InterfaceType, LinkState, Role, Speed, Tc10Command, Tc10State

FLEET = {
    "devices": [
        {
            "serial_number": 5000001,
            "interfaces": [
                {
                    "type": 2,
                    "link_state": 1,
                    "link_mode": "0x284",
                    "nickname": "port A",
                    "configured_link_mode": "0x684",
                    "supported_link_mode": "0x787",
                },
                {"type": 0, "link_state": 0, "link_mode": "0x141", "tc10_state": 9},
            ],
        },
        {"serial_number": 5000002, "interfaces": []},
        {"serial_number": 5000003, "service_status": {"25": 6}},
    ]
}


@pytest.fixture
def interfaces(devices: ov_api.DeviceList) -> list[ov_api.Interface]:
    return device(devices, 5000001).interfaces


def test_status_is_a_frozen_record(devices: ov_api.DeviceList, interfaces: list[ov_api.Interface]) -> None:
    first, second = interfaces
    assert (first.index, second.index) == (0, 1)
    assert repr(second) == "<Interface 1 of device 5000001>"
    assert first.status == ov_api.InterfaceStatus(InterfaceType.T, Speed.M1000_FULL, Role.LEADER, LinkState.UP)
    assert first.status.link_up
    assert second.status == ov_api.InterfaceStatus(InterfaceType.T1, Speed.M10_HALF, Role.FOLLOWER, LinkState.DOWN)
    with pytest.raises(dataclasses.FrozenInstanceError):
        first.status.speed = Speed.M10_FULL  # type: ignore[misc]
    assert device(devices, 5000001).status == [first.status, second.status]
    assert device(devices, 5000002).interfaces == []
    assert device(devices, 5000002).status == []


def test_nickname_is_read_set_and_reset(interfaces: list[ov_api.Interface]) -> None:
    first = interfaces[0]
    assert first.nickname == "port A"
    first.nickname = "DUT uplink"
    assert first.nickname == "DUT uplink"
    first.reset_nickname()
    assert first.nickname == ""
    assert first.identify() is None


def test_ethernet_configuration_round_trip(interfaces: list[ov_api.Interface]) -> None:
    first = interfaces[0]
    assert first.eth_config == EthConfig(Speed.M1000_FULL, Role.LEADER, autoneg=True)
    assert first.supported_eth_configs == EthConfig(
        Speed.M10_FULL | Speed.M100_FULL | Speed.M1000_FULL,
        Role.LEADER | Role.FOLLOWER,
        autoneg=True,
    )
    first.set_eth_config(speeds=Speed.M100_FULL | Speed.M10_FULL, roles=Role.LEADER, autoneg=True)
    assert first.eth_config == EthConfig(Speed.M100_FULL | Speed.M10_FULL, Role.LEADER, True)
    # Keywords replace fields of a given configuration.
    first.set_eth_config(first.eth_config, speeds=Speed.M100_FULL, roles=Role.FOLLOWER, autoneg=False)
    assert first.eth_config == EthConfig(Speed.M100_FULL, Role.FOLLOWER, False)
    with pytest.raises(TypeError):
        first.set_eth_config(speeds=Speed.M100_FULL)


def test_tc10_state_follows_commands(interfaces: list[ov_api.Interface]) -> None:
    first, second = interfaces
    assert first.tc10_state is Tc10State.NORMAL
    first.send_tc10_command(Tc10Command.SLEEP)
    assert first.tc10_state is Tc10State.SLEEP
    first.send_tc10_command(Tc10Command.WAKE)
    assert first.tc10_state is Tc10State.NORMAL
    # A state this package does not name is passed on as a number.
    assert second.tc10_state == 9 and not isinstance(second.tc10_state, Tc10State)


def test_refused_configuration_raises(devices: ov_api.DeviceList) -> None:
    refusing = device(devices, 5000003).interfaces[0]
    before = refusing.eth_config
    with pytest.raises(ov_api.RemoteError) as raised:
        refusing.set_eth_config(speeds=Speed.M10_FULL, roles=Role.FOLLOWER)
    assert raised.value.status == 13
    assert raised.value.operation == "Interface.set_eth_config"
    assert refusing.eth_config == before
