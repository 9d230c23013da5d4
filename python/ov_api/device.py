"""A device found by a scan: its identity, nickname, interfaces and firmware
update. A Device keeps the C list it belongs to alive, and refuses calls
once that list was closed."""

from __future__ import annotations

import ctypes
import os
from datetime import datetime, timedelta, timezone
from collections.abc import Callable
from typing import Any

from . import _library
from ._convert import c_text, check, check_nickname_length, read_handle_text
from ._handle import Handle
from ._registry import Registry
from .errors import StatusError, status_error
from .ethernet import InterfaceStatus
from .firmware import Outcome, ProgressCallback, ProgressEvent, UpdateCall, Updating, check_not_updating, run_updates
from .format import format_ean, format_serial_number
from .interface import Interface

_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


class Device:
    """One device of a scan.

    Every property but ``ean`` and ``serial_number`` (read when the device
    was connected) asks the device. Calls on one device are serialised;
    different devices work in parallel. Failures raise a StatusError
    subclass; use after the client was closed raises ClosedError.

    Devices compare equal, and hash alike, when they have the same serial
    number and EAN: the same physical device found by two scans.
    """

    __slots__ = ("_lib", "_list", "_pointer", "_connection", "_registry", "_ean", "_serial_number")

    def __init__(self, device_list: Handle, pointer: int, registry: Registry) -> None:
        self._list = device_list
        self._pointer = pointer
        # Shared with the device's interfaces: it stands for the connection.
        self._connection = object()
        self._registry = registry
        self._lib = lib = _library.library()
        number = ctypes.c_uint64()
        device_list.call(lib.ov_device_get_ean, pointer, ctypes.byref(number))
        self._ean = number.value
        device_list.call(lib.ov_device_get_serial_number, pointer, ctypes.byref(number))
        self._serial_number = number.value

    def __repr__(self) -> str:
        return f"<Device serial {self.serial_number_text} EAN {self.ean_text}>"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Device):
            return NotImplemented
        return (self._serial_number, self._ean) == (other._serial_number, other._ean)

    def __hash__(self) -> int:
        return hash((self._serial_number, self._ean))

    def _call(self, function: Any, *arguments: Any) -> int:
        check_not_updating(self._connection)
        status: int = self._list.call(function, self._pointer, *arguments)
        return status

    def _text(self, function: Any, operation: str) -> str:
        check_not_updating(self._connection)
        return read_handle_text(self._list, function, self._pointer, operation)

    def _number(self, function: Any, operation: str) -> int:
        number = ctypes.c_uint64()
        check(self._call(function, ctypes.byref(number)), operation)
        return number.value

    @property
    def ean(self) -> int:
        """The EAN as a number (BCD digits), read when the device was connected."""
        return self._ean

    @property
    def ean_text(self) -> str:
        """The EAN as text, e.g. "40-12345-67890-1"."""
        return format_ean(self._ean)

    @property
    def serial_number(self) -> int:
        """The serial number, read when the device was connected."""
        return self._serial_number

    @property
    def serial_number_text(self) -> str:
        """The serial number zero-padded to seven digits."""
        return format_serial_number(self._serial_number)

    @property
    def name(self) -> str:
        """The device's name."""
        return self._text(self._lib.ov_device_get_name, "Device.name")

    @property
    def nickname(self) -> str:
        """The nickname (protocol version 2 devices); assigning sets it."""
        return self._text(self._lib.ov_device_get_nickname, "Device.nickname")

    @nickname.setter
    def nickname(self, nickname: str) -> None:
        text = c_text(nickname, "nickname")
        check_nickname_length(text)
        check(self._call(self._lib.ov_device_set_nickname, text), "Device.nickname")

    def reset_nickname(self) -> None:
        """Clears the nickname."""
        check(self._call(self._lib.ov_device_set_nickname, b""), "Device.reset_nickname")

    @property
    def pcb_revision(self) -> str:
        """The revision of the device's circuit board."""
        return self._text(self._lib.ov_device_get_pcb_revision, "Device.pcb_revision")

    @property
    def firmware_version(self) -> str:
        """The version of the firmware the device runs."""
        return self._text(self._lib.ov_device_get_firmware_version, "Device.firmware_version")

    @property
    def bootloader_version(self) -> str:
        """The version of the device's bootloader."""
        return self._text(
            self._lib.ov_device_get_bootloader_version, "Device.bootloader_version"
        )

    @property
    def feature_ean(self) -> int:
        """The feature EAN as a number (BCD digits)."""
        return self._number(self._lib.ov_device_get_feature_ean, "Device.feature_ean")

    @property
    def feature_ean_text(self) -> str:
        """The feature EAN as text, e.g. "40-12345-67890-1"."""
        return format_ean(self.feature_ean)

    @property
    def firmware_ean(self) -> int:
        """The firmware EAN as a number (BCD digits)."""
        return self._number(self._lib.ov_device_get_firmware_ean, "Device.firmware_ean")

    @property
    def firmware_ean_text(self) -> str:
        """The firmware EAN as text, e.g. "40-12345-67890-1"."""
        return format_ean(self.firmware_ean)

    @property
    def manufacturing_date(self) -> datetime:
        """The manufacturing date, in UTC, to the second. A date the device
        gives beyond the year 9999 raises OverflowError."""
        seconds = self._number(
            self._lib.ov_device_get_manufacturing_date, "Device.manufacturing_date"
        )
        return _EPOCH + timedelta(seconds=seconds)

    def identify(self) -> None:
        """Makes the device show itself (for example by blinking)."""
        check(self._call(self._lib.ov_device_identify), "Device.identify")

    @property
    def interfaces(self) -> list[Interface]:
        """The device's Ethernet interfaces, in index order. They stay usable
        after this device's scan is gone, until the client is closed."""
        lib = self._lib
        out = ctypes.c_void_p()
        check(self._call(lib.ov_device_get_interfaces, ctypes.byref(out)), "Device.interfaces")
        handle = Handle(out.value or 0, lib.ov_interface_list_destroy, "interface list")
        self._registry.adopt(handle)
        pointers = handle.call(_walk_interfaces, lib, out.value)
        return [
            Interface(handle, pointer, index, self._connection, self.serial_number_text)
            for index, pointer in enumerate(pointers)
        ]

    @property
    def status(self) -> list[InterfaceStatus]:
        """The status of each interface, in index order."""
        return [interface.status for interface in self.interfaces]

    def update_firmware(
        self,
        image: str | os.PathLike[str] | bytes | bytearray | memoryview,
        progress: ProgressCallback | None = None,
    ) -> None:
        """Replaces the firmware with an image: bytes-like objects are the
        image itself, anything else is the path of an image file.

        ``progress``, if given, receives an UpdateStarted, UpdateProgress
        events, a StartFinalizing and an UpdateFinished event, on this
        thread, during the call; it must not use this device or its
        interfaces.

        An exception on this thread during the update (one ``progress``
        raises, KeyboardInterrupt, a test's timeout) stops the transfer at
        the next chunk without finalize, so that the device keeps its
        firmware, and is raised from here when the transfer has stopped.
        """
        update = self._update_call(image)
        with Updating(self._connection):
            outcomes, raised = run_updates([update], 1, _single(progress))
        self._raise_outcome(outcomes[0], raised)

    def _update_call(self, image: str | os.PathLike[str] | bytes | bytearray | memoryview) -> UpdateCall:
        """The C call of an update with this image, checked now."""
        lib = self._lib
        if isinstance(image, (bytes, bytearray, memoryview)):
            data = bytes(image)
            function: Any = lib.ov_device_update_firmware_from_blob_cancellable
            arguments: tuple[Any, ...] = (data, len(data))
        else:
            path = os.fsencode(image)
            if b"\0" in path:
                raise ValueError("the firmware path holds a NUL character")
            function, arguments = lib.ov_device_update_firmware_from_path_cancellable, (path,)
        check_not_updating(self._connection)

        # Runs on a worker thread; the calling thread marks the device as
        # being updated (Updating), since its progress callbacks run there.
        def update(record: Any, token: Any) -> int:
            status: int = self._list.call(function, self._pointer, *arguments, record, token)
            return status

        return update

    def _outcome_error(self, outcome: Outcome) -> StatusError | None:
        if outcome.status == 0:
            return None
        return status_error(outcome.status, "Device.update_firmware", outcome.cause, outcome.cause_kind)

    def _raise_outcome(self, outcome: Outcome, raised: BaseException | None) -> None:
        error = self._outcome_error(outcome)
        if raised is not None:
            raised.add_note(f"The firmware update {'stopped: ' + str(error) if error else 'succeeded'}.")
            raise raised
        if error is not None:
            raise error


def _single(progress: ProgressCallback | None) -> Callable[[int, ProgressEvent], object] | None:
    """A single update's progress callable as the runner calls it."""
    if progress is None:
        return None
    callback = progress
    return lambda _, event: callback(event)


def _walk_interfaces(lib: Any, interface_list: int) -> list[int]:
    iterator = lib.ov_interface_iterator_create(interface_list)
    try:
        pointers = []
        while (pointer := lib.ov_interface_iterator_next(iterator)) is not None:
            pointers.append(pointer)
        return pointers
    finally:
        lib.ov_interface_iterator_destroy(iterator)
