"""The handles a client made, directly or through its devices, so that
closing the client closes them all; collected handles drop out by themselves."""

from __future__ import annotations

import threading
import weakref

from ._handle import Handle
from .errors import ClosedError


class Registry:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._handles: weakref.WeakSet[Handle] = weakref.WeakSet()
        self._closed = False

    def adopt(self, handle: Handle) -> None:
        """Takes in a new handle; one made after the close is closed at once."""
        with self._lock:
            if not self._closed:
                self._handles.add(handle)
                return
        handle.close()
        raise ClosedError("the client is closed")

    def close(self) -> None:
        """Closes every handle still alive."""
        with self._lock:
            self._closed = True
            handles = list(self._handles)
            self._handles.clear()
        for handle in handles:
            handle.close()
