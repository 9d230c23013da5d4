"""Exceptions of the package, sorted by who failed: the device refused
(RemoteError), the device's answer made no sense (ProtocolError), talking to
it failed (CommunicationError, with DeviceTimeoutError and
ConnectionClosedError), the library or a file; plus the few failures that
arise on the Python side. A caller's mistake raises ValueError or
TypeError."""

from __future__ import annotations


class OvApiError(Exception):
    """Base of every exception this package raises."""


class LibraryNotFoundError(OvApiError):
    """No place the package looks at holds a usable libov_api; the message
    names each place and why it did not serve."""


class ClosedError(OvApiError):
    """A client, device or interface was used after it was closed (by
    Client.close() or the end of its `with` block)."""


class ReentrantCallError(OvApiError):
    """A firmware-update progress callback called the device being updated,
    or one of its interfaces, which would wait forever for the update."""


class AmbiguousDeviceError(OvApiError, LookupError):
    """More than one device of a scan matches what was asked for (two
    devices sharing a serial number); ``devices`` holds them all."""

    def __init__(self, message: str, devices: list[object]) -> None:
        super().__init__(message)
        self.devices = devices


class StatusError(OvApiError):
    """The library returned a non-zero status.

    Attributes: ``status`` (the number), ``status_name`` (the C constant's
    name), ``operation`` (the method that failed), ``cause`` (the library's
    text for the failure, as ov_client shows it; may be empty) and
    ``cause_kind`` (the library's OV_ERROR_CAUSE_ number).
    """

    def __init__(self, status: int, operation: str, cause: str = "", cause_kind: int = 0) -> None:
        name, _, text = _STATUSES.get(status, ("UNKNOWN", StatusError, "unknown status"))
        self.status = status
        self.status_name = f"OV_API_STATUS_{name}"
        self.operation = operation
        self.cause = cause
        self.cause_kind = cause_kind
        because = f": {cause}" if cause else ""
        super().__init__(f"{operation}: {text}{because} ({self.status_name}, {status})")

    def __str__(self) -> str:
        # OSError, a base of the timeout and connection classes, would show
        # its own fields instead.
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> tuple[type, tuple[int, str, str, int]]:
        return type(self), (self.status, self.operation, self.cause, self.cause_kind)


class RemoteError(StatusError):
    """The device refused the operation or failed to carry it out: statuses
    10 to 13, and every other answer by which it refused (its error
    response, any failing service status)."""


class ProtocolError(StatusError):
    """The device's answer made no sense: a wrong response code, a payload
    too short for its fields."""


class ProtocolVersionError(StatusError):
    """The device and the library speak protocol versions that do not allow
    the operation (statuses 14 and 205)."""


class CommunicationError(StatusError):
    """Talking to the device failed: no connection, a request not sent or an
    answer not received whole, or a connection broken by an earlier failure
    (statuses 102, 103, 105, 106 and 160)."""


class DeviceTimeoutError(CommunicationError, TimeoutError):
    """The device did not answer within the client's TCP timeout; also a
    built-in TimeoutError."""


class ConnectionClosedError(CommunicationError, ConnectionError):
    """The device closed (or reset) the connection before its answer was
    whole; also a built-in ConnectionError."""


class UpdateCancelledError(StatusError):
    """A firmware update was cancelled before finalize (status 209): the
    device keeps the firmware it had."""


class FirmwareFileError(StatusError):
    """The firmware file cannot be opened or read (statuses 150 and 151)."""


class LibraryError(StatusError):
    """The library could not represent what the device sent, or reported an
    unspecified error (statuses 200, 201, 207, 208 and 1000)."""


# status: (name after OV_API_STATUS_, class, message)
_STATUSES: dict[int, tuple[str, type[StatusError], str]] = {
    10: ("REMOTE_OPERATION_NOT_PERMITTED", RemoteError, "the device does not permit the operation"),
    11: ("REMOTE_OPERATION_FAILED", RemoteError, "the operation failed on the device"),
    12: (
        "REMOTE_OPERATION_NOT_SUPPORTED_BY_DEVICE",
        RemoteError,
        "the device does not support the operation",
    ),
    13: (
        "REMOTE_OPERATION_NOT_SUPPORTED_BY_INTERFACE",
        RemoteError,
        "the interface does not support the operation",
    ),
    14: (
        "API_NOT_AVAILABLE_IN_PROTOCOL_VERSION",
        ProtocolVersionError,
        "the device's protocol version has no such operation",
    ),
    102: ("NETWORK_ERROR", CommunicationError, "no address of the device accepted a connection"),
    103: ("CONNECTION_ERROR", CommunicationError, "the connection or the device discovery failed"),
    105: ("TCP_STREAM_WRITE_ERROR", CommunicationError, "the request could not be sent"),
    106: ("TCP_STREAM_READ_ERROR", CommunicationError, "no whole answer came from the device"),
    150: ("FILE_OPEN_ERROR", FirmwareFileError, "the firmware file cannot be opened"),
    151: ("FILE_READ_ERROR", FirmwareFileError, "the firmware file cannot be read"),
    160: (
        "FAILED_TO_ACQUIRE_LOCK",
        CommunicationError,
        "an earlier failure broke the connection to the device",
    ),
    200: ("NOT_IMPLEMENTED", LibraryError, "the device sent something the library cannot represent"),
    201: ("BUFFER_TOO_SMALL", LibraryError, "the text does not fit its buffer"),
    205: (
        "CLIENT_SOFTWARE_TOO_OLD",
        ProtocolVersionError,
        "the device speaks a newer protocol than the library",
    ),
    207: ("INVALID_ARGUMENT", LibraryError, "invalid argument"),
    208: ("INVALID_STRING", LibraryError, "a text is not valid UTF-8 or holds a NUL byte"),
    209: ("CANCELLED", UpdateCancelledError, "the update was cancelled before finalize"),
    1000: ("UNSPECIFIED_ERROR", LibraryError, "unspecified error"),
}

# OV_ERROR_CAUSE_ numbers, and the class each makes of a failure whatever
# its status.
CAUSE_TIMEOUT = 1
CAUSE_CONNECTION_CLOSED = 2
CAUSE_REFUSED_BY_DEVICE = 3
CAUSE_MALFORMED_ANSWER = 4
_CLASS_OF_CAUSE: dict[int, type[StatusError]] = {
    CAUSE_TIMEOUT: DeviceTimeoutError,
    CAUSE_CONNECTION_CLOSED: ConnectionClosedError,
    CAUSE_REFUSED_BY_DEVICE: RemoteError,
    CAUSE_MALFORMED_ANSWER: ProtocolError,
}


def status_error(status: int, operation: str, cause: str = "", cause_kind: int = 0) -> StatusError:
    """The exception for a non-zero status of the named operation, with the
    library's text and cause of it."""
    family = _CLASS_OF_CAUSE.get(cause_kind) or _STATUSES.get(status, (None, StatusError, None))[1]
    return family(status, operation, cause, cause_kind)
