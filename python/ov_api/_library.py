"""Finding and loading libov_api, and the ctypes declaration of each of its
functions: the one module that knows the C header's types."""

from __future__ import annotations

import ctypes
import os
import threading
import warnings
from ctypes import CFUNCTYPE, POINTER, Structure, c_bool, c_char, c_char_p, c_size_t, c_uint32, c_uint64, c_void_p
from pathlib import Path

from .errors import LibraryNotFoundError

ENVIRONMENT_VARIABLE = "OV_API_LIBRARY"
SONAME = "libov_api.so.0"
# Names the library may have when installed in the package's own folder.
_BESIDE_NAMES = (SONAME, "libov_api.so")
# 0.x: a new minor version may change the interface.
SUPPORTED_VERSION = (0, 4)


class EthConfigRecord(Structure):
    """ov_eth_interface_config_t."""

    _fields_ = [("speeds", c_uint32), ("roles", c_uint32), ("autoneg", c_bool)]


class InterfaceStatusRecord(Structure):
    """ov_interface_status_t."""

    _fields_ = [
        ("struct_size", c_size_t),
        ("struct_version", c_uint32),
        ("interface_type", c_uint32),
        ("speed", c_uint32),
        ("role", c_uint32),
        ("link_state", c_uint32),
    ]


STARTED_CALLBACK = CFUNCTYPE(None, c_void_p, c_size_t)
PROGRESS_CALLBACK = CFUNCTYPE(None, c_void_p, c_size_t)
FINALIZING_CALLBACK = CFUNCTYPE(None, c_void_p)
FINISHED_CALLBACK = CFUNCTYPE(None, c_void_p, c_uint32)


class CallbacksRecord(Structure):
    """ov_firmware_update_callbacks_t."""

    _fields_ = [
        ("user_data", c_void_p),
        ("update_started", STARTED_CALLBACK),
        ("update_progress", PROGRESS_CALLBACK),
        ("start_finalizing", FINALIZING_CALLBACK),
        ("update_finished", FINISHED_CALLBACK),
    ]


EVENT_CALLBACK = CFUNCTYPE(None, c_void_p, c_void_p)


class EventRecord(Structure):
    """ov_event_t."""

    _fields_ = [
        ("struct_size", c_size_t),
        ("kind", c_uint32),
        ("status", c_uint32),
        ("message", c_char_p),
        ("address", c_char_p),
        ("frame", c_void_p),
        ("frame_size", c_size_t),
        ("frame_direction", c_uint32),
        ("serial_number", c_uint64),
    ]


OPTIONS_STRUCT_VERSION = 1


class OptionsRecord(Structure):
    """ov_client_options_t."""

    _fields_ = [
        ("struct_size", c_size_t),
        ("struct_version", c_uint32),
        ("tcp_timeout_ms", c_uint32),
        ("addresses", POINTER(c_char_p)),
        ("address_count", c_size_t),
        ("interfaces", POINTER(c_char_p)),
        ("interface_count", c_size_t),
        ("event_callback", EVENT_CALLBACK),
        ("event_user_data", c_void_p),
        ("print_nothing", c_bool),
        ("frame_events", c_bool),
    ]


_handle = c_void_p
_status = c_uint32
_buffer = POINTER(c_char)
_u32_out = POINTER(c_uint32)
_u64_out = POINTER(c_uint64)

# name: (result type, argument types), in the header's order.
PROTOTYPES: dict[str, tuple[type | None, tuple[type, ...]]] = {
    "ov_get_api_version": (None, (_u32_out, _u32_out, _u32_out)),
    "ov_format_ean": (_status, (c_uint64, _buffer, c_size_t)),
    "ov_format_serial_number": (_status, (c_uint64, _buffer, c_size_t)),
    "ov_client_create": (_handle, ()),
    "ov_client_create_with_options": (_status, (POINTER(OptionsRecord), POINTER(_handle))),
    "ov_client_destroy": (None, (_handle,)),
    "ov_client_scan_for_devices": (_status, (_handle, POINTER(_handle))),
    "ov_client_scan_for_devices_with_timeout": (_status, (_handle, POINTER(_handle), c_uint32)),
    "ov_device_list_destroy": (None, (_handle,)),
    "ov_device_list_find_by_index": (_handle, (c_size_t, _handle)),
    "ov_device_list_find_by_info": (_handle, (_u64_out, c_uint64, _handle)),
    "ov_device_iterator_create": (_handle, (_handle,)),
    "ov_device_iterator_next": (_handle, (_handle,)),
    "ov_device_iterator_destroy": (None, (_handle,)),
    "ov_device_get_name": (_status, (_handle, _buffer, c_size_t)),
    "ov_device_get_nickname": (_status, (_handle, _buffer, c_size_t)),
    "ov_device_set_nickname": (_status, (_handle, c_char_p)),
    "ov_device_get_pcb_revision": (_status, (_handle, _buffer, c_size_t)),
    "ov_device_get_firmware_version": (_status, (_handle, _buffer, c_size_t)),
    "ov_device_get_bootloader_version": (_status, (_handle, _buffer, c_size_t)),
    "ov_device_get_feature_ean": (_status, (_handle, _u64_out)),
    "ov_device_get_firmware_ean": (_status, (_handle, _u64_out)),
    "ov_device_get_ean": (_status, (_handle, _u64_out)),
    "ov_device_get_serial_number": (_status, (_handle, _u64_out)),
    "ov_device_get_manufacturing_date": (_status, (_handle, _u64_out)),
    "ov_device_identify": (_status, (_handle,)),
    "ov_device_get_interfaces": (_status, (_handle, POINTER(_handle))),
    "ov_device_update_firmware_from_blob": (
        _status,
        (_handle, c_char_p, c_size_t, POINTER(CallbacksRecord)),
    ),
    "ov_device_update_firmware_from_path": (_status, (_handle, c_char_p, POINTER(CallbacksRecord))),
    "ov_cancel_token_create": (_handle, ()),
    "ov_cancel_token_cancel": (None, (_handle,)),
    "ov_cancel_token_is_cancelled": (c_bool, (_handle,)),
    "ov_cancel_token_destroy": (None, (_handle,)),
    "ov_device_update_firmware_from_blob_cancellable": (
        _status,
        (_handle, c_char_p, c_size_t, POINTER(CallbacksRecord), _handle),
    ),
    "ov_device_update_firmware_from_path_cancellable": (
        _status,
        (_handle, c_char_p, POINTER(CallbacksRecord), _handle),
    ),
    "ov_last_error_message": (_status, (_buffer, c_size_t, POINTER(c_size_t))),
    "ov_last_error_cause": (c_uint32, ()),
    "ov_interface_list_destroy": (None, (_handle,)),
    "ov_interface_iterator_create": (_handle, (_handle,)),
    "ov_interface_iterator_next": (_handle, (_handle,)),
    "ov_interface_iterator_destroy": (None, (_handle,)),
    "ov_interface_get_nickname": (_status, (_handle, _buffer, c_size_t)),
    "ov_interface_set_nickname": (_status, (_handle, c_char_p)),
    "ov_interface_identify": (_status, (_handle,)),
    "ov_interface_get_status": (_status, (_handle, POINTER(InterfaceStatusRecord))),
    "ov_interface_eth_get_config": (_status, (_handle, POINTER(EthConfigRecord))),
    "ov_interface_eth_get_supported_configs": (_status, (_handle, POINTER(EthConfigRecord))),
    "ov_interface_eth_set_config": (_status, (_handle, EthConfigRecord)),
    "ov_interface_get_tc10_state": (_status, (_handle, _u32_out)),
    "ov_interface_send_tc10_command": (_status, (_handle, c_bool)),
}

_lock = threading.Lock()
_loaded: ctypes.CDLL | None = None
_loaded_from: str | None = None


def _candidates() -> list[tuple[str, str]]:
    """(where, what to open), in the order they are tried."""
    places = []
    from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
    if from_environment:
        places.append((f"{ENVIRONMENT_VARIABLE}={from_environment}", from_environment))
    folder = Path(__file__).resolve().parent
    for name in _BESIDE_NAMES:
        path = folder / name
        places.append((f"{path} (beside the package)", str(path)))
    places.append((f"{SONAME} on the system's library path", SONAME))
    return places


def _open(path: str) -> ctypes.CDLL:
    """Opens and declares one candidate; OSError says why it does not serve."""
    if os.sep in path and not os.path.exists(path):
        raise OSError("no such file")
    library = ctypes.CDLL(path)
    for name, (result, arguments) in PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise OSError(f"it lacks {name}") from None
        function.restype = result
        function.argtypes = arguments
    major, minor, patch = c_uint32(), c_uint32(), c_uint32()
    library.ov_get_api_version(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(patch))
    version = (major.value, minor.value)
    if version != SUPPORTED_VERSION:
        found = f"{major.value}.{minor.value}.{patch.value}"
        wanted = "{}.{}".format(*SUPPORTED_VERSION)
        raise OSError(f"it is interface version {found}; this package needs {wanted}.x")
    return library


def _load() -> ctypes.CDLL:
    global _loaded, _loaded_from
    with _lock:
        if _loaded is not None:
            return _loaded
        tried = []
        for where, path in _candidates():
            try:
                library = _open(path)
            except OSError as error:
                tried.append(f"  {where}: {error}")
                continue
            if tried and tried[0].lstrip().startswith(ENVIRONMENT_VARIABLE):
                warnings.warn(
                    f"{ENVIRONMENT_VARIABLE} does not name a usable library; using {path}",
                    RuntimeWarning,
                    stacklevel=4,
                )
            _loaded, _loaded_from = library, path
            return library
        raise LibraryNotFoundError(
            "cannot load libov_api; tried, in this order:\n"
            + "\n".join(tried)
            + f"\nSet {ENVIRONMENT_VARIABLE} to the library's path, or install the library."
        )


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use."""
    return _loaded if _loaded is not None else _load()


def library_path() -> str:
    """What the library was loaded from (a path or its SONAME)."""
    library()
    assert _loaded_from is not None
    return _loaded_from
