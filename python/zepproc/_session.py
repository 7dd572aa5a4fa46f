"""Sessions: the references one root object (an Application, or an object
made with `create_object`) handed to Python, with the thread they belong to.

Closing a session releases every one of them at once. A reference dropped by
the garbage collector on another thread is released later on its own thread,
at its next call, never on the wrong one.
"""
from __future__ import annotations

# _thread rather than threading: the same two functions, without the import
# cost that every host pays at start-up.
import _thread
import weakref
from ctypes import c_void_p

from . import _lib, errors

# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, List, Optional, Tuple

    from ._core import Dispatch

# References dropped on a thread that does not own them, by owning thread:
# (address, release function). Released at that thread's next call.
_pending: Dict[int, List[Tuple[int, Any]]] = {}
_pending_lock = _thread.allocate_lock()


def defer_release(thread: int, address: int, release: Any) -> None:
    """Releases `address` at `thread`'s next call (from another thread)."""
    with _pending_lock:
        _pending.setdefault(thread, []).append((address, release))


def has_pending() -> bool:
    return bool(_pending)


def drain_pending() -> None:
    ident = _thread.get_ident()
    with _pending_lock:
        due = _pending.pop(ident, None)
    for address, release in due or ():
        release(address)


class Session:
    """The references one root object handed out, and their thread."""

    __slots__ = ("thread", "objects", "callback_errors", "interrupt", "closed", "__weakref__")

    def __init__(self) -> None:
        self.thread = _thread.get_ident()
        self.objects: "weakref.WeakSet[Dispatch]" = weakref.WeakSet()
        self.callback_errors: List[BaseException] = []
        self.interrupt: Optional[BaseException] = None
        self.closed = False

    def on_own_thread(self) -> bool:
        return _thread.get_ident() == self.thread

    def check_thread(self, what: str) -> None:
        if not self.on_own_thread():
            raise errors.from_result(_lib.RPC_E_WRONG_THREAD, what)

    def close(self) -> None:
        """Releases every reference of the session (on its own thread)."""
        self.check_thread("close")
        self.closed = True
        for obj in list(self.objects):
            obj._release()
        drain_pending()


# The function tables of objects, by the address of the table.
_tables: Dict[int, Tuple[Any, Any, Any, Any]] = {}


def functions(address: int) -> Tuple[Any, Any, Any, Any]:
    """AddRef, Release, GetIDsOfNames and Invoke of an object."""
    vtbl = c_void_p.from_address(address).value or 0
    fns = _tables.get(vtbl)
    if fns is None:
        t = _lib.DispatchVtbl.from_address(vtbl)
        fns = (t.AddRef, t.Release, t.GetIDsOfNames, t.Invoke)
        _tables[vtbl] = fns
    return fns
