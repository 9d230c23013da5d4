"""Values of an Ethernet interface: speeds and roles as flags, the interface
type, link and TC10 states as enumerations, and the configuration and
status records as frozen dataclasses."""

from __future__ import annotations

import enum
from dataclasses import dataclass


class Speed(enum.Flag):
    """Link speed with duplex; a configuration may hold several."""

    M10_HALF = 0x01
    M10_FULL = 0x02
    M100_HALF = 0x04
    M100_FULL = 0x08
    M1000_HALF = 0x10
    M1000_FULL = 0x20


class Role(enum.Flag):
    """Leader/follower role; a status only ever reports LEADER or FOLLOWER."""

    LEADER = 0x1
    LEADER_PREFERRED = 0x2
    FOLLOWER = 0x4
    FOLLOWER_PREFERRED = 0x8


class InterfaceType(enum.Enum):
    T1 = 0
    T = 2


class LinkState(enum.Enum):
    DOWN = 0
    UP = 1


class Tc10State(enum.IntEnum):
    """TC10 sleep/wake state. A device may report other numbers, which are
    passed on as plain ints."""

    NORMAL = 0
    SLEEP = 1
    SLEEP_FAILED = 2
    SLEEP_ABORTED = 3


class Tc10Command(enum.Enum):
    SLEEP = False
    WAKE = True


@dataclass(frozen=True)
class EthConfig:
    """An Ethernet configuration, or everything an interface supports.

    ``speeds`` and ``roles`` may hold several members; ``autoneg`` is
    auto-negotiation enabled (or, for supported configurations, possible).
    """

    speeds: Speed
    roles: Role
    autoneg: bool = False


@dataclass(frozen=True)
class InterfaceStatus:
    """The status an interface reports: its type, the one speed and role in
    force and whether the link is up."""

    interface_type: InterfaceType
    speed: Speed
    role: Role
    link_state: LinkState

    @property
    def link_up(self) -> bool:
        """Whether the link is up."""
        return self.link_state is LinkState.UP
