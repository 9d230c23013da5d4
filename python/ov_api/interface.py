"""One Ethernet interface of a device: nickname, status, Ethernet
configuration and TC10 state. It keeps its C interface list alive, and with
it the device's connection."""

from __future__ import annotations

import ctypes
from typing import Any

from . import _library
from ._convert import c_text, check, check_nickname_length, read_handle_text
from ._handle import Handle
from .ethernet import EthConfig, InterfaceStatus, InterfaceType, LinkState, Role, Speed, Tc10Command, Tc10State
from .firmware import check_not_updating


class Interface:
    """An interface of a device, from ``Device.interfaces``.

    Every property asks the device. An interface stays usable after the
    scan that found its device is gone, until the client is closed.
    """

    __slots__ = ("_lib", "_list", "_pointer", "_connection", "_index", "_device_serial")

    def __init__(
        self, interface_list: Handle, pointer: int, index: int, connection: object, device_serial: str
    ) -> None:
        self._lib = _library.library()
        self._list = interface_list
        self._pointer = pointer
        self._index = index
        self._connection = connection
        self._device_serial = device_serial

    def __repr__(self) -> str:
        return f"<Interface {self._index} of device {self._device_serial}>"

    @property
    def index(self) -> int:
        """The interface's 0-based number on its device."""
        return self._index

    def _call(self, function: Any, *arguments: Any) -> int:
        check_not_updating(self._connection)
        status: int = self._list.call(function, self._pointer, *arguments)
        return status

    @property
    def nickname(self) -> str:
        """The interface's nickname; assigning sets it."""
        check_not_updating(self._connection)
        return read_handle_text(self._list, self._lib.ov_interface_get_nickname, self._pointer, "Interface.nickname")

    @nickname.setter
    def nickname(self, nickname: str) -> None:
        text = c_text(nickname, "nickname")
        check_nickname_length(text)
        check(self._call(self._lib.ov_interface_set_nickname, text), "Interface.nickname")

    def reset_nickname(self) -> None:
        """Clears the nickname."""
        check(self._call(self._lib.ov_interface_set_nickname, b""), "Interface.reset_nickname")

    def identify(self) -> None:
        """Makes the interface show itself (for example by blinking)."""
        check(self._call(self._lib.ov_interface_identify), "Interface.identify")

    @property
    def status(self) -> InterfaceStatus:
        """The interface's type, speed, role and link state, as it reports them now."""
        record = _library.InterfaceStatusRecord(ctypes.sizeof(_library.InterfaceStatusRecord), 1)
        check(
            self._call(self._lib.ov_interface_get_status, ctypes.byref(record)),
            "Interface.status",
        )
        return InterfaceStatus(
            interface_type=InterfaceType(record.interface_type),
            speed=Speed(record.speed),
            role=Role(record.role),
            link_state=LinkState(record.link_state),
        )

    def _config(self, function: Any, operation: str) -> EthConfig:
        record = _library.EthConfigRecord()
        check(self._call(function, ctypes.byref(record)), operation)
        return EthConfig(Speed(record.speeds), Role(record.roles), bool(record.autoneg))

    @property
    def eth_config(self) -> EthConfig:
        """The Ethernet configuration in force."""
        return self._config(self._lib.ov_interface_eth_get_config, "Interface.eth_config")

    @property
    def supported_eth_configs(self) -> EthConfig:
        """Every speed and role the interface supports, and whether it can
        auto-negotiate."""
        return self._config(
            self._lib.ov_interface_eth_get_supported_configs, "Interface.supported_eth_configs"
        )

    def set_eth_config(
        self,
        config: EthConfig | None = None,
        *,
        speeds: Speed | None = None,
        roles: Role | None = None,
        autoneg: bool | None = None,
    ) -> None:
        """Applies a configuration: ``config``, with any of ``speeds``,
        ``roles`` and ``autoneg`` given replacing its field; without
        ``config``, ``speeds`` and ``roles`` are needed and ``autoneg``
        defaults to False."""
        if config is None:
            if speeds is None or roles is None:
                raise TypeError("set_eth_config needs a config, or speeds and roles")
            config = EthConfig(speeds, roles, bool(autoneg))
        else:
            config = EthConfig(
                config.speeds if speeds is None else speeds,
                config.roles if roles is None else roles,
                config.autoneg if autoneg is None else autoneg,
            )
        if not isinstance(config.speeds, Speed) or not isinstance(config.roles, Role):
            raise TypeError("speeds must be a Speed and roles a Role")
        record = _library.EthConfigRecord(config.speeds.value, config.roles.value, bool(config.autoneg))
        check(self._call(self._lib.ov_interface_eth_set_config, record), "Interface.set_eth_config")

    @property
    def tc10_state(self) -> Tc10State | int:
        """The TC10 sleep/wake state (protocol version 2 devices); a number
        this package does not know comes as a plain int."""
        state = ctypes.c_uint32()
        check(
            self._call(self._lib.ov_interface_get_tc10_state, ctypes.byref(state)),
            "Interface.tc10_state",
        )
        try:
            return Tc10State(state.value)
        except ValueError:
            return state.value

    def send_tc10_command(self, command: Tc10Command) -> None:
        """Sends TC10 sleep or wake (protocol version 2 devices)."""
        if not isinstance(command, Tc10Command):
            raise TypeError("command must be a Tc10Command")
        check(
            self._call(self._lib.ov_interface_send_tc10_command, command.value),
            "Interface.send_tc10_command",
        )
