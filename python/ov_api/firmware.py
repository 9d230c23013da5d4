"""Firmware updates: the four events a progress callable receives, and the
runner that does updates on worker threads while the calling thread
delivers their progress and stays free to be interrupted: any exception
there (from a progress callable, Ctrl-C, a test's timeout) cancels the
updates at their next chunk, without finalize."""

from __future__ import annotations

import ctypes
import enum
import queue
import threading
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

from . import _library
from ._convert import last_error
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

_CANCELLED = 209
_UNSPECIFIED = 1000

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


# How often the waiting thread wakes without news: the longest a signal's
# exception (Ctrl-C, a test timeout) can wait before it cancels the updates,
# on top of the chunk in flight.
_WAKE_SECONDS = 0.05

# update(record, token) runs one C update with the callback record (a
# pointer, or None) and the cancel token; it returns the status.
UpdateCall = Callable[[Any, Any], int]


@dataclass(frozen=True)
class Outcome:
    """How one update ended: status 0, or the status with the library's text
    and cause. ``started`` is False for an update never begun because the
    run was cancelled first."""

    status: int
    cause: str = ""
    cause_kind: int = 0
    started: bool = True


@dataclass(frozen=True)
class _Report:
    """News from a worker; a progress event holds its worker until the
    waiting thread has handled it (``handled``), so that a cancel the
    handling causes stops the very next chunk."""

    job: int
    event: ProgressEvent | Outcome
    handled: threading.Event | None = None


def run_updates(
    updates: Sequence[UpdateCall],
    parallel: int,
    deliver: Callable[[int, ProgressEvent], object] | None,
) -> tuple[list[Outcome], BaseException | None]:
    """Runs the updates on worker threads, at most ``parallel`` at once, and
    waits for all of them on this thread.

    Progress events reach ``deliver(index, event)`` on this thread. Any
    exception on this thread while waiting (one ``deliver`` raises, or a
    signal's, such as KeyboardInterrupt) cancels every update at its next
    chunk, without finalize, and updates not yet begun are not begun; it is
    returned, once every worker has ended, beside the outcomes.
    """
    lib = _library.library()
    token = lib.ov_cancel_token_create()
    reports: queue.SimpleQueue[_Report] = queue.SimpleQueue()
    outcomes: list[Outcome | None] = [None] * len(updates)
    pending = iter(range(len(updates)))
    pending_lock = threading.Lock()

    def work() -> None:
        while True:
            with pending_lock:
                job = next(pending, None)
            if job is None:
                return
            if lib.ov_cancel_token_is_cancelled(token):
                reports.put(_Report(job, Outcome(_CANCELLED, "Not started", 0, started=False)))
                continue
            reports.put(_Report(job, _run_one(lib, updates[job], job, token, reports, deliver is not None)))

    workers = [
        threading.Thread(target=work, name="ov_api update", daemon=True)
        for _ in range(max(1, min(parallel, len(updates))))
    ]
    raised: BaseException | None = None
    left = len(updates)

    def handle_next() -> None:
        """Waits briefly for one report and handles it; raises what the
        progress callable raises, or a signal's exception."""
        nonlocal left
        try:
            report = reports.get(timeout=_WAKE_SECONDS)
        except queue.Empty:
            return
        if isinstance(report.event, Outcome):
            outcomes[report.job] = report.event
            left -= 1
            return
        try:
            if raised is None and deliver is not None:
                deliver(report.job, report.event)
        finally:
            if report.handled is not None:
                report.handled.set()

    try:
        # A report an exception interrupted may be lost; then the workers'
        # end, with nothing left to read, ends the wait.
        while True:
            # A signal's exception comes at any bytecode, the inner loop's
            # own jumps included: the whole inner loop is inside the try.
            try:
                while True:
                    # Started in here too: starting waits for the thread, and
                    # a loaded machine may take long enough for a signal.
                    for worker in workers:
                        if worker.ident is None and raised is None:
                            worker.start()
                    if not left or (reports.empty() and not any(worker.is_alive() for worker in workers)):
                        break
                    handle_next()
                break
            except BaseException as exception:  # noqa: B036 - carried out after the workers end
                if raised is None:
                    raised = exception
                lib.ov_cancel_token_cancel(token)
    finally:
        # Left early (an exception between the catches above): stop the
        # workers before waiting for them.
        if left:
            lib.ov_cancel_token_cancel(token)
        for worker in workers:
            _join(worker, token, lib)
        lib.ov_cancel_token_destroy(token)
    return [outcome or Outcome(_CANCELLED) for outcome in outcomes], raised


def _join(worker: threading.Thread, token: Any, lib: Any) -> None:
    """Waits for a worker even through further interrupts: it ends at its
    update's next chunk, and must not outlive the token."""
    while worker.is_alive():
        try:
            worker.join(_WAKE_SECONDS)
        except BaseException:  # noqa: B036 - the first exception is the one raised
            lib.ov_cancel_token_cancel(token)


def _run_one(
    lib: Any,
    update: UpdateCall,
    job: int,
    token: Any,
    reports: queue.SimpleQueue[_Report],
    with_progress: bool,
) -> Outcome:
    """One update on this worker thread, its progress queued for the
    waiting thread."""
    record: Any = None
    if with_progress:

        def tell(event: ProgressEvent) -> None:
            handled = threading.Event()
            reports.put(_Report(job, event, handled))
            # Once cancelled, the update must not wait on a waiting thread
            # that may be busy raising.
            while not handled.wait(_WAKE_SECONDS):
                if lib.ov_cancel_token_is_cancelled(token):
                    return

        # The ctypes function objects live until the call returns.
        functions = (
            _library.STARTED_CALLBACK(lambda _, total: tell(UpdateStarted(total))),
            _library.PROGRESS_CALLBACK(lambda _, sent: tell(UpdateProgress(sent))),
            _library.FINALIZING_CALLBACK(lambda _: tell(StartFinalizing())),
            _library.FINISHED_CALLBACK(lambda _, result: tell(UpdateFinished(_result(result)))),
        )
        record = ctypes.byref(_library.CallbacksRecord(None, *functions))
    try:
        status = update(record, token)
    except BaseException as exception:  # noqa: B036 - reported, never lost on a worker
        return Outcome(_UNSPECIFIED, f"{type(exception).__name__}: {exception}")
    if status == 0:
        return Outcome(0)
    # Read on this thread: the library keeps the last error per thread.
    return Outcome(status, *last_error())


def _result(number: int) -> UpdateResult | int:
    try:
        return UpdateResult(number)
    except ValueError:
        return number
