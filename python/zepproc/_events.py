"""Events as Python callbacks.

An object that raises events gets one sink (a zep_dispatch written in Python)
when the first callback is registered on it. The library calls the sink's
Invoke synchronously on the run's thread; the sink hands each registered
callback an Event whose attributes are the event's parameters. Writing
`cancel` or `skip` (or any by-reference parameter) writes through to the
raiser, exactly as a handler in C would.

No exception leaves a callback into the library: it is logged on the
"zepproc" logger, kept in the Application's `callback_errors`, and the sink
answers the raiser with an exception record, which the library ignores (a
failing sink does not stop the other sinks nor the raiser). What the callback
set on the event before it raised stands. A KeyboardInterrupt also sets
`cancel` when the event has one, and is raised again when the call that
raised the event (`start()`, say) returns.
"""
from __future__ import annotations

import ctypes
import weakref
from ctypes import byref, c_uint32
# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Dict, List, Optional, Tuple, overload

    Handler = Callable[["Event"], Any]

from . import _lib, errors
from ._core import Dispatch, Session, store_ref, unpack
from ._lib import VT_BYREF, ExcepInfo, Variant, lib


# Parameters of every event, as Python names, by event interface. Checked
# against the library's type library when the package loads.
_PARAMETERS: Dict[str, Dict[str, Tuple[str, ...]]] = {
    "__Application": {
        "BeforeCompact": ("compact_count", "cancel"),
        "CompactProgress": ("percent_complete", "cancel"),
        "AfterCompact": ("compact_count",),
        "OpeningDatabase": (),
    },
    "__Tasks": {
        "ProcessTask": ("task", "task_number", "description", "percent_complete", "cancel",
                        "skip"),
        "StartTasks": ("task_count", "cancel"),
        "EndTasks": ("task_count",),
        "TasksBuilt": ("count",),
    },
    "__Task": {"BeforeProcess": (), "AfterProcess": ("result",)},
    "__ExternalLinks": {
        "StartLinks": ("link_count", "cancel"),
        "EndLinks": ("task_count",),
        "ChangeLink": ("link_number", "table_name", "percent_complete", "cancel"),
    },
    "__AutoCompacts": {
        "AutoCompact": ("compact_number", "description", "percent_complete", "cancel"),
        "StartCompacts": ("compact_count", "cancel"),
        "EndCompacts": ("compact_count",),
    },
}


# Typed wrappers for object parameters, by parameter name (the application
# module fills it in: "task" is a Task).
PARAMETER_CLASSES: Dict[str, type] = {}


class EventInfo:
    __slots__ = ("name", "dispid", "params", "index", "event_class")

    def __init__(self, name: str, dispid: int, params: Tuple[str, ...]) -> None:
        self.name, self.dispid, self.params = name, dispid, params
        self.index = {p: i for i, p in enumerate(params)}
        # One class per event, its parameters as properties: an event costs
        # three slot writes, and a parameter only what reading it costs.
        members: Dict[str, Any] = {"__slots__": (), "name": name, "_info": self}
        for i, p in enumerate(params):
            members[p] = _parameter(i, p)
        self.event_class = type(name + "Event", (Event,), members)


_VARIANT_SIZE = ctypes.sizeof(Variant)


def _parameter(i: int, param: str) -> property:
    def get(self: "Event") -> Any:
        value = unpack(self._arg(i), self._session)
        cls = PARAMETER_CLASSES.get(param)
        if cls is not None and type(value) is Dispatch:
            address, value._ptr = value._ptr, 0
            value = cls(address, self._session)
        return value

    def put(self: "Event", value: Any) -> None:
        arg = self._arg(i)
        if not arg.vt & VT_BYREF:
            raise AttributeError("zepproc: %s of the event %s is passed by value and cannot "
                                 "be changed" % (param, self.name))
        store_ref(arg, value)

    return property(get, put)


def _load_event_tables() -> Dict[str, Dict[str, EventInfo]]:
    tables: Dict[str, Dict[str, EventInfo]] = {}
    for interface, events in _PARAMETERS.items():
        members = {name: (dispid, count) for name, dispid, _, count in
                   _lib.typelib_members(interface)}
        table: Dict[str, EventInfo] = {}
        for name, params in events.items():
            found = members.get(name)
            if found is None or found[1] != len(params):
                raise ImportError("zepproc: the library %s does not raise %s.%s as this package "
                                  "expects (another version?)"
                                  % (_lib.library_path, interface, name), name="zepproc")
            info = EventInfo(name, found[0], params)
            table[name.lower()] = info
        tables[interface] = table
    return tables


def find_event(interface: str, event: str) -> EventInfo:
    """The event of this interface named `event` ("ProcessTask" or "process_task")."""
    if not isinstance(event, str):
        raise TypeError("zepproc: an event name must be a str, not %s" % type(event).__name__)
    info = EVENT_TABLES[interface].get(event.replace("_", "").lower())
    if info is None:
        known = sorted(s.name for s in EVENT_TABLES[interface].values())
        raise ValueError("zepproc: no event %r here; the events are %s"
                         % (event, ", ".join(known)))
    return info


class Event:
    """One raising of an event: its parameters as attributes (`task`,
    `task_number`, `percent_complete`, ...). By-reference ones (`cancel`,
    `skip`) can be set. Valid only while the callbacks run."""

    __slots__ = ("_args", "_session", "_live")
    name = ""
    _info: EventInfo

    def __init__(self, args: int, session: Session) -> None:
        self._args = args
        self._session = session
        self._live = True

    def _arg(self, i: int) -> Variant:
        if not self._live:
            raise RuntimeError("zepproc: the event %s is over; read its parameters inside "
                               "the callback" % self.name)
        return Variant.from_address(self._args + i * _VARIANT_SIZE)

    def __getattr__(self, name: str) -> Any:
        raise AttributeError("zepproc: the event %s has no parameter %r (it has %s)"
                             % (self.name, name, ", ".join(self._info.params) or "none"))

    def __dir__(self) -> List[str]:
        return ["name", *self._info.params]

    if TYPE_CHECKING:
        # Parameters are properties of each event's own class.
        def __setattr__(self, name: str, value: Any) -> None: ...

    def __repr__(self) -> str:
        if not self._live:
            return "<zepproc event %s (over)>" % self.name
        shown = ", ".join("%s=%r" % (p, getattr(self, p)) for p in self._info.params)
        return "<zepproc event %s(%s)>" % (self.name, shown)


EVENT_TABLES = _load_event_tables()


# ---- the sink ----------------------------------------------------------------------

# Every sink by the address of its C view, while it may be called.
_sinks: Dict[int, "_Sink"] = {}


class _Sink:
    __slots__ = ("view", "address", "refs", "connection")

    def __init__(self, connection: "Connection") -> None:
        self.view = _SinkView(ctypes.pointer(_VTBL))
        self.address = ctypes.addressof(self.view)
        self.refs = 0
        # Weak: a sink the library holds must not keep the Python objects (and
        # the callbacks, which may refer to them) alive.
        self.connection = weakref.ref(connection)
        _sinks[self.address] = self


def _add_ref(this: int) -> int:
    sink = _sinks.get(this)
    if sink is None:
        return 0
    sink.refs += 1
    return sink.refs


def _release(this: int) -> int:
    sink = _sinks.get(this)
    if sink is None:
        return 0
    sink.refs -= 1
    if sink.refs <= 0:
        conn = sink.connection()
        if conn is None or conn.sink is not sink:
            del _sinks[this]
    return max(sink.refs, 0)


def _ids_of_names(this: int, name: bytes, dispid: Any) -> int:
    return _lib.DISP_E_UNKNOWNNAME


def _invoke(this: int, dispid: int, flags: int, args: int, nargs: int, result: int,
            excepinfo: int) -> int:
    try:
        return _deliver(this, dispid, args, nargs, excepinfo)
    except BaseException as e:  # noqa: BLE001 - a Ctrl-C between two callbacks, say
        sink = _sinks.get(this)
        conn = sink.connection() if sink is not None else None
        if conn is not None:
            conn.session.callback_errors.append(e)
            if isinstance(e, (KeyboardInterrupt, SystemExit)) and conn.session.interrupt is None:
                conn.session.interrupt = e
        return _lib.DISP_E_EXCEPTION


def _deliver(this: int, dispid: int, args: int, nargs: int, excepinfo: int) -> int:
    """Hands one event to the callbacks registered for it."""
    sink = _sinks.get(this)
    conn = sink.connection() if sink is not None else None
    if conn is None:
        return _lib.S_OK
    handlers = conn.handlers.get(dispid)
    if not handlers:
        return _lib.S_OK
    info = conn.by_dispid[dispid]
    session = conn.session
    if nargs != len(info.params) or session.closed or (nargs and not args):
        return _lib.S_OK
    event = info.event_class(args, session)
    failure: Optional[BaseException] = None
    try:
        for handler in tuple(handlers):
            try:
                handler(event)
            except BaseException as e:  # noqa: BLE001 - never into the library
                failure = e
                _report(event, e, session)
    finally:
        event._live = False
    if failure is None:
        return _lib.S_OK
    if excepinfo:
        ex = ExcepInfo.from_address(excepinfo)
        ex.scode = _lib.E_FAIL
        ex.source = _lib.new_text("Python callback of " + info.name)
        ex.description = _lib.new_text("%s: %s" % (type(failure).__name__, failure))
    return _lib.DISP_E_EXCEPTION


def _report(event: Event, e: BaseException, session: Session) -> None:
    session.callback_errors.append(e)
    if isinstance(e, (KeyboardInterrupt, SystemExit)):
        index = event._info.index.get("cancel")
        if index is not None and event._arg(index).vt & VT_BYREF:
            event.cancel = True
        if session.interrupt is None:
            session.interrupt = e
        return
    import logging  # only when a callback fails
    logging.getLogger("zepproc").error("exception in a callback of %s", event.name, exc_info=e)


# The sink's Invoke takes its pointers as plain addresses: ctypes then makes
# no pointer objects for the calls that nobody handles.
_SINK_INVOKE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint16,
                                ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p,
                                ctypes.c_void_p)


class _SinkVtbl(ctypes.Structure):
    _fields_ = [("AddRef", _lib.ADDREF), ("Release", _lib.RELEASE),
                ("GetIDsOfNames", _lib.GETIDSOFNAMES), ("Invoke", _SINK_INVOKE)]


class _SinkView(ctypes.Structure):
    _fields_ = [("vtbl", ctypes.POINTER(_SinkVtbl))]


_VTBL = _SinkVtbl(_lib.ADDREF(_add_ref), _lib.RELEASE(_release),
                  _lib.GETIDSOFNAMES(_ids_of_names), _SINK_INVOKE(_invoke))


class Connection:
    """The callbacks registered on one source object, and its sink."""

    __slots__ = ("source", "interface", "session", "handlers", "by_dispid", "sink", "cookie",
                 "__weakref__")

    def __init__(self, source: Dispatch, interface: str) -> None:
        self.source = weakref.ref(source)
        self.interface = interface
        self.session = source._session
        self.handlers: Dict[int, List[Handler]] = {}
        self.by_dispid: Dict[int, EventInfo] = {}
        self.sink: Optional[_Sink] = None
        self.cookie = 0

    def add(self, event: str, handler: Handler) -> None:
        if not callable(handler):
            raise TypeError("zepproc: a callback must be callable, not %s"
                            % type(handler).__name__)
        info = find_event(self.interface, event)
        source = self.source()
        if source is None:
            raise ValueError("zepproc: the object was closed")
        if self.sink is None:
            address = source._require()
            sink = _Sink(self)
            cookie = c_uint32()
            hr = lib.zep_advise(address, sink.address, byref(cookie))
            if hr < 0:
                del _sinks[sink.address]
                raise errors.from_result(hr, "connecting to the events of %r" % source)
            self.sink, self.cookie = sink, cookie.value
        self.by_dispid[info.dispid] = info
        self.handlers.setdefault(info.dispid, []).append(handler)

    def remove(self, event: str, handler: Handler) -> None:
        info = find_event(self.interface, event)
        try:
            self.handlers.get(info.dispid, []).remove(handler)
        except ValueError:
            raise ValueError("zepproc: %r is not a callback of %s" % (handler, info.name)) \
                from None

    def disconnect(self, source: int) -> None:
        """Disconnects the sink from the object at address `source` (the library
        lets go of it) and drops the callbacks."""
        self.handlers.clear()
        sink, self.sink = self.sink, None
        if sink is None:
            return
        if source:
            lib.zep_unadvise(source, self.cookie)
        if sink.refs <= 0:
            _sinks.pop(sink.address, None)


class EventSource(Dispatch):
    """An object that raises events; callbacks are registered with `on`."""

    __slots__ = ()
    _event_interface = ""

    if TYPE_CHECKING:
        @overload
        def on(self, event: str) -> Callable[[Handler], Handler]: ...

        @overload
        def on(self, event: str, handler: Handler) -> Handler: ...

    def on(self, event: str, handler: Optional[Handler] = None) -> Any:
        """Registers `handler` for `event` ("ProcessTask" or "process_task");
        without a handler, a decorator that registers the function it decorates.
        Callbacks run in the order registered, on this object's thread."""
        if handler is None:
            def register(fn: Handler) -> Handler:
                self.on(event, fn)
                return fn
            find_event(self._event_interface, event)
            return register
        if self._events is None:
            self._require()
            self._events = Connection(self, self._event_interface)
        self._events.add(event, handler)
        return handler

    def remove_handler(self, event: str, handler: Handler) -> None:
        """Unregisters a callback registered with `on`."""
        if self._events is None:
            raise ValueError("zepproc: no callbacks are registered here")
        self._events.remove(event, handler)
