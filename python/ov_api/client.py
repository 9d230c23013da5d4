"""The entry point: a Client finds devices (by scanning the local networks,
or at the addresses it is given) and owns every C handle made through it,
releasing them all when it is closed. The library's events go to the
``logging`` logger "ov_api"; nothing is printed."""

from __future__ import annotations

import contextlib
import ctypes
import logging
import os
import re
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from types import TracebackType
from typing import Any

from . import _library
from ._convert import check, failure, u64
from ._handle import Handle
from ._registry import Registry
from .device import Device
from .errors import AmbiguousDeviceError, StatusError, status_error
from .firmware import ProgressEvent, Updating, run_updates

_U32_MAX = (1 << 32) - 1
_EAN_DIGITS = re.compile(r"\d{13}")
_EAN_DASHED = re.compile(r"(\d{2})-(\d{5})-(\d{5})-(\d)")

logger = logging.getLogger("ov_api")

# OV_EVENT_ kinds and the level each is logged at.
_EVENT_FRAME = 1
_LEVEL_OF_EVENT = {
    _EVENT_FRAME: logging.DEBUG,
    2: logging.WARNING,  # a device could not be opened
    3: logging.WARNING,  # a connection refused a timeout
    4: logging.WARNING,  # a value the library cannot convert
    5: logging.WARNING,  # no interface to browse
}


def parse_ean(ean: int | str) -> int:
    """An EAN as the library takes it (13 BCD digits packed in an int) from
    that number, from the 13 digits printed on a label ("4012345678901"), or
    from the text form ("40-12345-67890-1")."""
    if isinstance(ean, int) and not isinstance(ean, bool):
        return u64(ean, "ean")
    if isinstance(ean, str):
        text = ean.strip()
        dashed = _EAN_DASHED.fullmatch(text)
        digits = "".join(dashed.groups()) if dashed else text
        if _EAN_DIGITS.fullmatch(digits):
            return int(digits, 16)
        raise ValueError(f"{ean!r} is no EAN: expected 13 digits, or the form 40-12345-67890-1")
    raise TypeError(f"ean must be an int or a str, not {type(ean).__name__}")


class DeviceList(list[Device]):
    """The devices of one scan, sorted by EAN, then serial number."""

    def __init__(self, devices: list[Device], handle: Handle) -> None:
        super().__init__(devices)
        self._handle = handle

    def find(self, serial_number: int, ean: int | str | None = None) -> Device | None:
        """The device of the scan with this serial number (and this EAN, when
        given: the packed number, the 13 label digits or the dashed text);
        None when there is none. Several devices that match (two sharing a
        serial number) raise AmbiguousDeviceError naming them."""
        serial_number = u64(serial_number, "serial_number")
        wanted = None if ean is None else parse_ean(ean)
        # A closed scan finds nothing: ClosedError, as every other use.
        self._handle.call(lambda: None)
        matches = [
            device
            for device in self
            if device.serial_number == serial_number and (wanted is None or device.ean == wanted)
        ]
        if len(matches) > 1:
            listed = ", ".join(device.ean_text for device in matches)
            raise AmbiguousDeviceError(
                f"{len(matches)} devices have serial number {serial_number:07} (EANs {listed}); name the EAN too",
                list(matches),
            )
        return matches[0] if matches else None


@dataclass(frozen=True)
class FleetResult:
    """How the update of one device of a fleet ended: ``error`` is None on
    success, else the exception a single update would have raised (an
    UpdateCancelledError for one cancelled or never begun)."""

    device: Device
    error: StatusError | None

    @property
    def ok(self) -> bool:
        """Whether the device took the image."""
        return self.error is None


FleetProgress = Callable[[Device, ProgressEvent], object]


def _log_event(_: Any, event: Any) -> None:
    """The library's event callback: one log record per event. Runs on the
    library's threads; an exception here is logged, never raised into C."""
    try:
        record = ctypes.cast(event, ctypes.POINTER(_library.EventRecord)).contents
        level = _LEVEL_OF_EVENT.get(record.kind, logging.INFO)
        if not logger.isEnabledFor(level):
            return
        message = (record.message or b"").decode("utf-8", "replace")
        if record.kind == _EVENT_FRAME:
            frame = ctypes.string_at(record.frame, record.frame_size) if record.frame else b""
            direction = "received from" if record.frame_direction else "sent to"
            address = (record.address or b"").decode("utf-8", "replace")
            message = f"frame {direction} {address}: {frame.hex(' ')}"
        logger.log(level, "%s", message)
    except Exception:  # noqa: BLE001 - an exception must never cross into the library
        logger.exception("an ov_api event could not be logged")


# One callback object for every client: it must outlive every client and
# device, which may be used from any thread until the interpreter ends.
_EVENT_CALLBACK = _library.EVENT_CALLBACK(_log_event)


def _texts(values: Iterable[str] | None, what: str) -> list[bytes]:
    if values is None:
        return []
    if isinstance(values, (str, bytes)):
        raise TypeError(f"{what} must be a list of str, not a single {type(values).__name__}")
    out = []
    for value in values:
        if not isinstance(value, str):
            raise TypeError(f"each of {what} must be a str, not {type(value).__name__}")
        encoded = value.encode("utf-8")
        if b"\0" in encoded:
            raise ValueError(f"{value!r} in {what} holds a NUL character")
        out.append(encoded)
    return out


class Client:
    """Finds devices; use it as a context manager.

    ``tcp_timeout`` (seconds) bounds every exchange with a device and each
    connection attempt (default 1.337). ``addresses`` ("192.0.2.7:4000",
    "[2001:db8::7]:4000", "bench-3.lab:4000") are opened by every scan
    instead of browsing, for devices discovery cannot reach. ``interfaces``
    names the network interfaces to browse (default: every up,
    multicast-capable one). A malformed address raises ValueError.

    Closing the client (``close()``, the end of its ``with`` block, or the
    end of the interpreter) releases every list of devices and interfaces
    made through it and with them the devices' connections; devices and
    interfaces used after that raise ClosedError. A client that is merely
    dropped leaves its devices working until they are dropped too.
    """

    def __init__(
        self,
        tcp_timeout: float | None = None,
        addresses: Sequence[str] | None = None,
        interfaces: Sequence[str] | None = None,
    ) -> None:
        lib = _library.library()
        timeout_ms = 0
        if tcp_timeout is not None:
            if isinstance(tcp_timeout, bool) or not isinstance(tcp_timeout, (int, float)):
                raise TypeError(f"tcp_timeout must be a number of seconds, not {type(tcp_timeout).__name__}")
            timeout_ms = round(tcp_timeout * 1000)
            if not 1 <= timeout_ms <= _U32_MAX:
                raise ValueError("tcp_timeout must be from 0.001 to 4294967.295 seconds")
        address_texts = _texts(addresses, "addresses")
        interface_texts = _texts(interfaces, "interfaces")
        address_array = (ctypes.c_char_p * max(1, len(address_texts)))(*address_texts)
        interface_array = (ctypes.c_char_p * max(1, len(interface_texts)))(*interface_texts)
        record = _library.OptionsRecord(
            struct_size=ctypes.sizeof(_library.OptionsRecord),
            struct_version=_library.OPTIONS_STRUCT_VERSION,
            tcp_timeout_ms=timeout_ms,
            addresses=address_array,
            address_count=len(address_texts),
            interfaces=interface_array,
            interface_count=len(interface_texts),
            event_callback=_EVENT_CALLBACK,
            event_user_data=None,
            print_nothing=True,
            frame_events=logger.isEnabledFor(logging.DEBUG),
        )
        out = ctypes.c_void_p()
        status = lib.ov_client_create_with_options(ctypes.byref(record), ctypes.byref(out))
        if status:
            error = failure(status, "Client")
            raise ValueError(error.cause or str(error))
        self._handle = Handle(out.value or 0, lib.ov_client_destroy, "client")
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
        """Whether close() was called."""
        return self._handle.closed

    def scan(self, timeout_ms: int = 1000) -> DeviceList:
        """Listens for device announcements for ``timeout_ms`` milliseconds
        and connects every device heard; the list may be empty. A client
        given addresses opens those instead (within one TCP timeout); one
        that cannot be opened is logged and left out."""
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

    def update_firmware(
        self,
        devices: Iterable[Device],
        image: str | os.PathLike[str] | bytes | bytearray | memoryview,
        parallel: int = 8,
        progress: FleetProgress | None = None,
    ) -> list[FleetResult]:
        """Updates every device with the image, at most ``parallel`` at once,
        and returns one FleetResult per device in the order given; one
        device's failure raises nothing. A device listed twice is updated
        once (both entries get its result).

        ``progress(device, event)`` runs on this thread. An exception on
        this thread meanwhile (one ``progress`` raises, KeyboardInterrupt, a
        test's timeout) stops every transfer at its next chunk without
        finalize, begins no further one, and is raised once all have
        stopped.
        """
        if isinstance(parallel, bool) or not isinstance(parallel, int) or parallel < 1:
            raise ValueError("parallel must be an int of at least 1")
        listed = list(devices)
        unique = list(dict.fromkeys(listed))
        calls = [device._update_call(image) for device in unique]

        def deliver(job: int, event: ProgressEvent) -> object:
            return progress(unique[job], event) if progress is not None else None

        with contextlib.ExitStack() as marks:
            for device in unique:
                marks.enter_context(Updating(device._connection))
            outcomes, raised = run_updates(calls, parallel, deliver if progress is not None else None)
        results = {
            device: FleetResult(
                device,
                None
                if outcome.status == 0
                else status_error(outcome.status, "Client.update_firmware", outcome.cause, outcome.cause_kind),
            )
            for device, outcome in zip(unique, outcomes)
        }
        if raised is not None:
            failed = sum(not result.ok for result in results.values())
            raised.add_note(f"The fleet update stopped: {failed} of {len(unique)} devices not updated.")
            raise raised
        return [results[device] for device in listed]


def _walk_devices(lib: Any, device_list: int) -> list[int]:
    iterator = lib.ov_device_iterator_create(device_list)
    try:
        pointers = []
        while (pointer := lib.ov_device_iterator_next(iterator)) is not None:
            pointers.append(pointer)
        return pointers
    finally:
        lib.ov_device_iterator_destroy(iterator)
