"""Firmware-update progress: the four events a progress callable receives,
and the C callback record that turns the library's calls into them while
keeping any exception the callable raises on the Python side."""

from __future__ import annotations

import enum
import threading
from collections.abc import Callable
from dataclasses import dataclass

from . import _library
from .errors import ReentrantCallError


class UpdateResult(enum.IntEnum):
    """The device's verdict on an update."""

    SUCCESS = 0
    TRANSFER_FAILED = 1
    UNKNOWN_ERROR = 5


@dataclass(frozen=True)
class UpdateStarted:
    """Once, before the first chunk."""

    total_bytes: int


@dataclass(frozen=True)
class UpdateProgress:
    """After every chunk the device acknowledged."""

    bytes_sent: int


@dataclass(frozen=True)
class StartFinalizing:
    """Once, when the transfer ends and the device is asked to install."""


@dataclass(frozen=True)
class UpdateFinished:
    """Once, with the device's verdict (an int if the library passes one this
    package does not know)."""

    result: UpdateResult | int


ProgressEvent = UpdateStarted | UpdateProgress | StartFinalizing | UpdateFinished
ProgressCallback = Callable[[ProgressEvent], object]

# Connections of the devices being updated by each thread; a call on one of
# them from inside a progress callback would wait for the update forever.
_updating = threading.local()
_count_lock = threading.Lock()
# Updates running in any thread: while there are none, calls skip the check.
updates_running = 0


def connections_in_update() -> set[object]:
    connections: set[object] | None = getattr(_updating, "connections", None)
    if connections is None:
        connections = _updating.connections = set()
    return connections


def check_not_updating(connection: object) -> None:
    """Refuses a call from a progress callback of an update of the same
    device, which would otherwise wait for that update forever."""
    if updates_running and connection in connections_in_update():
        raise ReentrantCallError("a progress callback must not call the device it is updating")


class Updating:
    """Marks the connection as being updated by this thread, for a ``with``."""

    def __init__(self, connection: object) -> None:
        self._connection = connection

    def __enter__(self) -> None:
        global updates_running
        check_not_updating(self._connection)
        connections_in_update().add(self._connection)
        with _count_lock:
            updates_running += 1

    def __exit__(self, *_: object) -> None:
        global updates_running
        with _count_lock:
            updates_running -= 1
        connections_in_update().discard(self._connection)


class Progress:
    """The callback record of one update.

    The first exception the callable raises is kept in ``exception`` and no
    further event is delivered; the update itself runs to its end, since an
    exception must never cross into the library.
    """

    def __init__(self, callback: ProgressCallback | None) -> None:
        self.exception: BaseException | None = None
        self._callback = callback
        if callback is None:
            self.record = None
            return
        # The ctypes function objects must live as long as the record is used.
        self._functions = (
            _library.STARTED_CALLBACK(lambda _, total: self._deliver(UpdateStarted(total))),
            _library.PROGRESS_CALLBACK(lambda _, sent: self._deliver(UpdateProgress(sent))),
            _library.FINALIZING_CALLBACK(lambda _: self._deliver(StartFinalizing())),
            _library.FINISHED_CALLBACK(lambda _, result: self._deliver(UpdateFinished(_result(result)))),
        )
        self.record = _library.CallbacksRecord(None, *self._functions)

    def _deliver(self, event: ProgressEvent) -> None:
        if self.exception is not None or self._callback is None:
            return
        try:
            self._callback(event)
        except BaseException as exception:  # noqa: B036 - carried out after the C call
            self.exception = exception


def _result(number: int) -> UpdateResult | int:
    try:
        return UpdateResult(number)
    except ValueError:
        return number
