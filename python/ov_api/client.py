"""The entry point: a Client scans the local networks for devices and owns
every C handle made through it, releasing them all when it is closed."""

from __future__ import annotations

import ctypes
from types import TracebackType
from typing import Any

from . import _library
from ._convert import check, u64
from ._handle import Handle
from ._registry import Registry
from .device import Device

_U32_MAX = (1 << 32) - 1


class DeviceList(list[Device]):
    """The devices of one scan, sorted by EAN, then serial number."""

    def __init__(self, devices: list[Device], handle: Handle) -> None:
        super().__init__(devices)
        self._handle = handle
        self._by_pointer = {device._pointer: device for device in devices}

    def find(self, serial_number: int, ean: int | None = None) -> Device | None:
        """The one device of the scan with this serial number (and EAN, when
        given); None when there is none, or more than one."""
        lib = _library.library()
        serial_number = u64(serial_number, "serial_number")
        wanted = None if ean is None else ctypes.byref(ctypes.c_uint64(u64(ean, "ean")))
        pointer = self._handle.acquire()
        try:
            found = lib.ov_device_list_find_by_info(wanted, serial_number, pointer)
        finally:
            self._handle.release()
        return None if found is None else self._by_pointer[found]


class Client:
    """Finds devices; use it as a context manager.

    Closing the client (``close()``, the end of its ``with`` block, or the
    end of the interpreter) releases every list of devices and interfaces
    made through it and with them the devices' connections; devices and
    interfaces used after that raise ClosedError. A client that is merely
    dropped leaves its devices working until they are dropped too.
    """

    def __init__(self) -> None:
        lib = _library.library()
        self._handle = Handle(lib.ov_client_create(), lib.ov_client_destroy, "client")
        self._registry = Registry()

    def __enter__(self) -> Client:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        """Releases the client and everything made through it; calling it
        again does nothing."""
        self._registry.close()
        self._handle.close()

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def scan(self, timeout_ms: int = 1000) -> DeviceList:
        """Listens for device announcements for ``timeout_ms`` milliseconds
        and connects every device heard; the list may be empty."""
        if not isinstance(timeout_ms, int) or not 0 <= timeout_ms <= _U32_MAX:
            raise ValueError("timeout_ms must be an int from 0 to 2**32-1")
        lib = _library.library()
        out = ctypes.c_void_p()
        pointer = self._handle.acquire()
        try:
            status = lib.ov_client_scan_for_devices_with_timeout(pointer, ctypes.byref(out), timeout_ms)
        finally:
            self._handle.release()
        check(status, "Client.scan")
        handle = Handle(out.value or 0, lib.ov_device_list_destroy, "device list")
        self._registry.adopt(handle)
        pointers = handle.call(_walk_devices, lib, out.value)
        return DeviceList([Device(handle, pointer, self._registry) for pointer in pointers], handle)


def _walk_devices(lib: Any, device_list: int) -> list[int]:
    iterator = lib.ov_device_iterator_create(device_list)
    try:
        pointers = []
        while (pointer := lib.ov_device_iterator_next(iterator)) is not None:
            pointers.append(pointer)
        return pointers
    finally:
        lib.ov_device_iterator_destroy(iterator)
