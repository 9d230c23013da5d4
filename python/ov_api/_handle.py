"""Ownership of one C handle: destroyed exactly once, on close(), when the
last Python object using it is collected, or at interpreter exit, and never
while a call on another thread still uses it."""

from __future__ import annotations

import threading
import weakref
from collections.abc import Callable
from typing import Any

from .errors import ClosedError


class _State:
    """What the finalizer needs, kept apart from the Handle so that the
    finalizer does not keep the Handle alive."""

    __slots__ = ("pointer", "destroy", "lock", "users", "closed", "what")

    def __init__(self, pointer: int, destroy: Callable[[int], None], what: str) -> None:
        self.pointer: int | None = pointer
        self.destroy = destroy
        self.lock = threading.Lock()
        self.users = 0
        self.closed = False
        self.what = what

    def close(self) -> None:
        with self.lock:
            self.closed = True
            pointer = self.pointer if self.users == 0 else None
            if pointer is not None:
                self.pointer = None
        if pointer is not None:
            self.destroy(pointer)


class Handle:
    """A C handle in use by Python objects.

    Calls go through ``call``, which counts the call as a user; a handle
    closed during calls is destroyed when the last of them returns.
    """

    __slots__ = ("_state", "_finalizer", "__weakref__")

    def __init__(self, pointer: int, destroy: Callable[[int], None], what: str) -> None:
        self._state = _State(pointer, destroy, what)
        self._finalizer = weakref.finalize(self, self._state.close)

    def acquire(self) -> int:
        """The pointer, counted as in use until ``release``."""
        state = self._state
        # Explicit lock calls: this runs twice per call to a device.
        state.lock.acquire()
        if state.closed:
            state.lock.release()
            raise ClosedError(f"the {state.what} is closed")
        state.users += 1
        pointer = state.pointer
        state.lock.release()
        return pointer  # type: ignore[return-value]

    def release(self) -> None:
        state = self._state
        state.lock.acquire()
        state.users -= 1
        pointer = state.pointer if state.closed and state.users == 0 else None
        if pointer is not None:
            state.pointer = None
        state.lock.release()
        if pointer is not None:
            state.destroy(pointer)

    def call(self, function: Callable[..., Any], *arguments: Any) -> Any:
        """``function(*arguments)`` with the handle held."""
        self.acquire()
        try:
            return function(*arguments)
        finally:
            self.release()

    def close(self) -> None:
        """Destroys the handle now, or when the calls in progress return."""
        self._finalizer()

    @property
    def closed(self) -> bool:
        return self._state.closed
