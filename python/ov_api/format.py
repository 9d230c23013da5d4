"""Text forms of the numbers that identify a device, and the version of the
loaded library."""

from __future__ import annotations

import ctypes

from . import _library
from ._convert import read_text, u64


def format_ean(ean: int) -> str:
    """An EAN (BCD digits) as text, e.g. "40-12345-67890-1"."""
    function = _library.library().ov_format_ean
    value = u64(ean, "ean")

    def call(buffer: ctypes.Array[ctypes.c_char], size: int) -> int:
        status: int = function(value, buffer, size)
        return status

    return read_text(call, "format_ean")


def format_serial_number(serial_number: int) -> str:
    """A serial number zero-padded to seven digits."""
    function = _library.library().ov_format_serial_number
    value = u64(serial_number, "serial_number")

    def call(buffer: ctypes.Array[ctypes.c_char], size: int) -> int:
        status: int = function(value, buffer, size)
        return status

    return read_text(call, "format_serial_number")


def library_version() -> tuple[int, int, int]:
    """The C interface version of the loaded library, e.g. (0, 4, 0)."""
    major, minor, patch = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
    _library.library().ov_get_api_version(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(patch))
    return major.value, minor.value, patch.value


def library_path() -> str:
    """Where the library was loaded from: a path, or its name when the
    system's library path supplied it."""
    return _library.library_path()
