"""Python access to Nembra devices through the ov_api C library.

    from ov_api import Client

    with Client() as client:
        for device in client.scan(timeout_ms=1000):
            print(device.serial_number_text, device.name)

The library is loaded on first use from $OV_API_LIBRARY, then from beside
this package, then from the system's library path. Every failure raises an
OvApiError; failures the library reports are StatusError subclasses that
carry the status number.
"""

from .client import Client, DeviceList, FleetProgress, FleetResult, parse_ean
from .device import Device
from .errors import (
    AmbiguousDeviceError,
    ClosedError,
    CommunicationError,
    ConnectionClosedError,
    DeviceTimeoutError,
    FirmwareFileError,
    LibraryError,
    LibraryNotFoundError,
    OvApiError,
    ProtocolError,
    ProtocolVersionError,
    ReentrantCallError,
    RemoteError,
    StatusError,
    UpdateCancelledError,
)
from .ethernet import EthConfig, InterfaceStatus, InterfaceType, LinkState, Role, Speed, Tc10Command, Tc10State
from .firmware import (
    ProgressCallback,
    ProgressEvent,
    StartFinalizing,
    UpdateFinished,
    UpdateProgress,
    UpdateResult,
    UpdateStarted,
)
from .format import format_ean, format_serial_number, library_path, library_version
from .interface import Interface

__version__ = "0.4.0"

__all__ = [
    "AmbiguousDeviceError",
    "Client",
    "ClosedError",
    "CommunicationError",
    "ConnectionClosedError",
    "Device",
    "DeviceList",
    "DeviceTimeoutError",
    "FleetProgress",
    "FleetResult",
    "EthConfig",
    "FirmwareFileError",
    "Interface",
    "InterfaceStatus",
    "InterfaceType",
    "LibraryError",
    "LibraryNotFoundError",
    "LinkState",
    "OvApiError",
    "ProgressCallback",
    "ProgressEvent",
    "ProtocolError",
    "ProtocolVersionError",
    "ReentrantCallError",
    "RemoteError",
    "Role",
    "Speed",
    "StartFinalizing",
    "StatusError",
    "Tc10Command",
    "Tc10State",
    "UpdateFinished",
    "UpdateProgress",
    "UpdateResult",
    "UpdateCancelledError",
    "UpdateStarted",
    "format_ean",
    "format_serial_number",
    "library_path",
    "library_version",
    "parse_ean",
]
