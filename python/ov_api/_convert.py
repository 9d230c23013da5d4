"""Moving values across the C boundary: text results out of caller buffers,
text arguments into NUL-terminated UTF-8, statuses into exceptions."""

from __future__ import annotations

import ctypes
from collections.abc import Callable

from . import _library
from ._handle import Handle
from .errors import StatusError, status_error

_BUFFER_TOO_SMALL = 201
# Device texts are at most 127 bytes; a larger buffer is only tried if the
# library ever says the text did not fit (which repeats the request).
_FIRST_SIZE = 128
_LAST_SIZE = 1 << 16
_U64_MAX = (1 << 64) - 1
_NICKNAME_LIMIT = 127
_FirstBuffer = ctypes.c_char * _FIRST_SIZE


def read_text(call: Callable[[ctypes.Array[ctypes.c_char], int], int], operation: str) -> str:
    """The text a buffer-filling C call returns; ``call(buffer, size)``."""
    buffer: ctypes.Array[ctypes.c_char] = _FirstBuffer()
    size = _FIRST_SIZE
    status = call(buffer, size)
    while status == _BUFFER_TOO_SMALL and size < _LAST_SIZE:
        size *= 16
        buffer = ctypes.create_string_buffer(size)
        status = call(buffer, size)
    if status:
        raise failure(status, operation)
    return buffer.value.decode("utf-8", "replace")


def read_handle_text(handle: Handle, function: Callable[..., int], pointer: int, operation: str) -> str:
    """``read_text`` for ``function(pointer, buffer, size)`` with ``handle``
    held; the common case, a text that fits at once, kept short."""
    buffer = _FirstBuffer()
    handle.acquire()
    try:
        status = function(pointer, buffer, _FIRST_SIZE)
    finally:
        handle.release()
    if status == 0:
        return buffer.value.decode("utf-8", "replace")
    # Asked again only for room: a failure (a silent device costs a whole
    # timeout) is the answer.
    if status != _BUFFER_TOO_SMALL:
        raise failure(status, operation)
    def again(larger: ctypes.Array[ctypes.c_char], size: int) -> int:
        status: int = handle.call(function, pointer, larger, size)
        return status

    return read_text(again, operation)


def c_text(text: str, what: str) -> bytes:
    """``text`` as the NUL-terminated UTF-8 the library reads."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    encoded = text.encode("utf-8", "surrogateescape")
    if b"\0" in encoded:
        raise ValueError(f"{what} holds a NUL character")
    return encoded


def check_nickname_length(encoded: bytes) -> None:
    """A nickname longer than any read could return is the caller's mistake,
    refused before anything is sent."""
    if len(encoded) > _NICKNAME_LIMIT:
        raise ValueError(f"a nickname holds at most {_NICKNAME_LIMIT} bytes of UTF-8; this one has {len(encoded)}")


def u64(number: int, what: str) -> int:
    """``number`` checked to fit an unsigned 64-bit argument."""
    if not isinstance(number, int) or not 0 <= number <= _U64_MAX:
        raise ValueError(f"{what} must be an int from 0 to 2**64-1")
    return number


def last_error() -> tuple[str, int]:
    """The library's text and cause of the last failed call on this thread."""
    lib = _library.library()
    buffer = ctypes.create_string_buffer(512)
    written = ctypes.c_size_t()
    if lib.ov_last_error_message(buffer, len(buffer), ctypes.byref(written)) == _BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(written.value)
        lib.ov_last_error_message(buffer, len(buffer), ctypes.byref(written))
    return buffer.value.decode("utf-8", "replace"), int(lib.ov_last_error_cause())


def failure(status: int, operation: str) -> StatusError:
    """The exception for a status the library just returned on this thread,
    carrying the library's text of the failure."""
    return status_error(status, operation, *last_error())


def check(status: int, operation: str) -> None:
    """Raises the exception for a non-zero status just returned on this thread."""
    if status:
        raise failure(status, operation)
