"""Moving values across the C boundary: text results out of caller buffers,
text arguments into NUL-terminated UTF-8, statuses into exceptions."""

from __future__ import annotations

import ctypes
from collections.abc import Callable

from .errors import status_error

_BUFFER_TOO_SMALL = 201
# Device texts are at most 127 bytes; a larger buffer is only tried if the
# library ever says the text did not fit (which repeats the request).
_FIRST_SIZE = 128
_LAST_SIZE = 1 << 16
_U64_MAX = (1 << 64) - 1


def read_text(call: Callable[[ctypes.Array[ctypes.c_char], int], int], operation: str) -> str:
    """The text a buffer-filling C call returns; ``call(buffer, size)``."""
    size = _FIRST_SIZE
    while True:
        buffer = ctypes.create_string_buffer(size)
        status = call(buffer, size)
        if status == 0:
            return buffer.value.decode("utf-8", "replace")
        if status != _BUFFER_TOO_SMALL or size >= _LAST_SIZE:
            raise status_error(status, operation)
        size *= 16


def c_text(text: str, what: str) -> bytes:
    """``text`` as the NUL-terminated UTF-8 the library reads."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    encoded = text.encode("utf-8", "surrogateescape")
    if b"\0" in encoded:
        raise ValueError(f"{what} holds a NUL character")
    return encoded


def u64(number: int, what: str) -> int:
    """``number`` checked to fit an unsigned 64-bit argument."""
    if not isinstance(number, int) or not 0 <= number <= _U64_MAX:
        raise ValueError(f"{what} must be an int from 0 to 2**64-1")
    return number


def check(status: int, operation: str) -> None:
    if status:
        raise status_error(status, operation)
