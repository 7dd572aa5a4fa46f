"""The object model under Python names: Application, its three collections
and their elements. Everything not named here is still reached late-bound
(`app.velquor_db`, `app.database.execute(...)`).
"""
from __future__ import annotations

import os

from ._core import MISSING, NOTHING, ByRef, Dispatch, create_object
from ._events import PARAMETER_CLASSES, EventSource

# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Iterator, List, Optional, Type, TypeVar, Union, overload

    PathLike = Union[str, "os.PathLike[str]"]
    E = TypeVar("E", bound=Dispatch)


def _check(value: Any, kind: type, what: str) -> None:
    if kind is int and isinstance(value, bool) or not isinstance(value, kind):
        raise TypeError("zepproc: %s takes %s, not %s"
                        % (what, kind.__name__, type(value).__name__))


def _property(member: str, kind: Optional[type], doc: str, writable: bool = False) -> Any:
    """A property read (and, when writable, written) through `member`; `kind`
    is the Python type a written value must have (None for an object)."""

    def get(self: Dispatch) -> Any:
        return self._get(member)

    def put(self: Dispatch, value: Any) -> None:
        if kind is None:
            if value is not None and not isinstance(value, Dispatch):
                raise TypeError("zepproc: %s takes a zepproc object or None" % member)
            self._put(member, NOTHING if value is None else value)
        else:
            _check(value, kind, member)
            self._put(member, value)

    return property(get, put if writable else None, doc=doc)


def _times(start: Optional[ByRef[Any]], finish: Optional[ByRef[Any]]) -> List[Any]:
    """The optional by-reference start and finish times of a list operation."""
    out: List[Any] = []
    for t in (start, finish):
        if t is not None:
            _check(t, ByRef, "a start or finish time")
        out.append(MISSING if t is None else t)
    while out and out[-1] is MISSING:
        out.pop()
    return out


class _FieldRecord(Dispatch):
    """An element with a field record: `value(name)`, `set_value(name, v)`,
    and `element["name"]` for `value`."""

    __slots__ = ()

    def value(self, field_name: str) -> Any:
        """The field's value; None for a field never stored."""
        _check(field_name, str, "value")
        return self._get("Value", field_name)

    def set_value(self, field_name: str, value: Any) -> None:
        """Stores a copy of `value` under the field name (any letter case)."""
        _check(field_name, str, "set_value")
        self._call("SetValue", field_name, value)

    def __getitem__(self, field_name: str) -> Any:
        return self.value(field_name)

    application = _property("Application", None, "The Application (None once it is gone).",
                            True)


class Task(_FieldRecord, EventSource):
    """One task of a list; events BeforeProcess and AfterProcess."""

    __slots__ = ()
    _event_interface = "__Task"

    def process(self) -> bool:
        """Runs the task (its failures raise zepproc.TaskError)."""
        return bool(self._call("Process"))

    def run_script(self) -> Any:
        return self._call("RunScript")

    parent = _property("Parent", None, "The Tasks collection that built this task.", True)


class ExternalLink(_FieldRecord):
    """One linked table of the definition file."""

    __slots__ = ()

    def update(self) -> bool:
        return bool(self._call("Update"))

    changed = _property("Changed", bool, "True when the link's connection differs.")


class AutoCompact(_FieldRecord):
    """One database to compact."""

    __slots__ = ()

    def compact(self) -> bool:
        return bool(self._call("Compact"))

    def get_file_name(self) -> str:
        return str(self._call("GetFileName"))


class _Collection(EventSource):
    """A collection built from the definition file: iterable (each iteration
    builds it anew from the file, as enumerating does in the library),
    indexable by position, and `len()` is its Count."""

    __slots__ = ()
    _element: Type[Dispatch] = Dispatch

    def __iter__(self) -> Iterator[Any]:
        session = self._session
        element = self._element

        def adopt(item: Any) -> Any:
            if isinstance(item, Dispatch) and type(item) is not element:
                # Re-wrap under the element's class: the reference moves over.
                address, item._ptr = item._ptr, 0
                return element(address, session)
            return item

        return self._elements(adopt)

    def __len__(self) -> int:
        return int(self._get("Count"))

    if TYPE_CHECKING:
        @overload
        def __getitem__(self, index: int) -> Any: ...

        @overload
        def __getitem__(self, index: slice) -> List[Any]: ...

    def __getitem__(self, index: Union[int, slice]) -> Any:
        if not isinstance(index, (int, slice)) or isinstance(index, bool):
            raise TypeError("zepproc: collections are indexed by position (int or slice)")
        return list(self)[index]

    @property
    def count(self) -> int:
        return len(self)

    application = _property("Application", None, "The Application (None once it is gone).",
                            True)


class Tasks(_Collection):
    """The task list; events ProcessTask, StartTasks, EndTasks, TasksBuilt."""

    __slots__ = ()
    _event_interface = "__Tasks"
    _element = Task

    def process(self, section: str = "Task", start_time: Optional[ByRef[Any]] = None,
                finish_time: Optional[ByRef[Any]] = None) -> bool:
        """Runs the list of `section` inside one transaction."""
        _check(section, str, "process")
        return bool(self._call("Process", section, *_times(start_time, finish_time)))

    has_scripts = _property("HasScripts", bool, "True when the list has script tasks.")


class ExternalLinks(_Collection):
    """The linked tables; events StartLinks, ChangeLink, EndLinks."""

    __slots__ = ()
    _event_interface = "__ExternalLinks"
    _element = ExternalLink

    def update(self, start_time: Optional[ByRef[Any]] = None,
               finish_time: Optional[ByRef[Any]] = None) -> bool:
        """Re-points the linked tables whose connection changed."""
        return bool(self._call("Update", *_times(start_time, finish_time)))


class AutoCompacts(_Collection):
    """The databases to compact; events AutoCompact, StartCompacts, EndCompacts."""

    __slots__ = ()
    _event_interface = "__AutoCompacts"
    _element = AutoCompact

    def process(self, start_time: Optional[ByRef[Any]] = None,
                finish_time: Optional[ByRef[Any]] = None) -> bool:
        """Compacts every database of the list."""
        return bool(self._call("Process", *_times(start_time, finish_time)))


class Application(EventSource):
    """The root object of a run.

        with zepproc.Application("nightly.ini") as app:
            @app.tasks.on("ProcessTask")
            def step(event): print(event.task_number, event.description)
            app.start()

    Everything it hands out belongs to the thread that created it, and is
    released by `close()` (or at the end of the `with` block) at once.
    """

    __slots__ = ("_held",)
    _event_interface = "__Application"

    def __init__(self, definition: Optional[PathLike] = None, show_progress: bool = False) -> None:
        self._held: Dict[str, Dispatch] = {}
        if definition is not None and not isinstance(definition, (str, os.PathLike)):
            raise TypeError("zepproc: definition must be a path (str or os.PathLike), not %s"
                            % type(definition).__name__)
        _check(show_progress, bool, "show_progress")
        made = create_object("ZEPPROC.Application")
        address, made._ptr = made._ptr, 0
        super().__init__(address, made._session)
        if definition is not None:
            self.definition_file_name = os.fspath(definition)
        self.show_progress_form = show_progress

    def close(self) -> None:
        """Releases the Application and everything reached through it."""
        if not self._session.closed:
            self._session.close()
        self._held.clear()

    def start(self, section: str = "Task", after_commit: bool = True) -> bool:
        """Runs the definition file: True when the run got through all phases,
        False when the link phase stopped it; errors raise zepproc.Error."""
        _check(section, str, "start")
        _check(after_commit, bool, "start")
        return bool(self._call("Start", section, after_commit))

    @property
    def tasks(self) -> Tasks:
        """The task lists (the same object every time)."""
        return self._collection("Tasks", Tasks)

    @property
    def external_links(self) -> ExternalLinks:
        return self._collection("ExternalLinks", ExternalLinks)

    @property
    def auto_compacts(self) -> AutoCompacts:
        return self._collection("AutoCompacts", AutoCompacts)

    def _collection(self, method: str, cls: Type[E]) -> E:
        # Held here so that callbacks registered on it live as long as the
        # Application does.
        held = self._held.get(method)
        if held is not None and held._ptr:
            return held  # type: ignore[return-value]
        item = self._call(method)
        address, item._ptr = item._ptr, 0
        made = cls(address, self._session)
        self._held[method] = made
        return made

    @property
    def callback_errors(self) -> List[BaseException]:
        """Exceptions raised by callbacks, oldest first (they never reach the run)."""
        return self._session.callback_errors

    def get_profile_string(self, section: str, key: str, default: str = "") -> str:
        for v in (section, key, default):
            _check(v, str, "get_profile_string")
        return str(self._call("GetProfileString", section, key, default))

    def get_profile_section(self, section: str) -> str:
        _check(section, str, "get_profile_section")
        return str(self._call("GetProfileSection", section))

    def open_database(self) -> bool:
        return bool(self._call("OpenDatabase"))

    def close_database(self) -> bool:
        return bool(self._call("CloseDatabase"))

    def write_log_message(self, message: str = "") -> None:
        _check(message, str, "write_log_message")
        self._call("WriteLogMessage", message)

    def close_log_file(self) -> None:
        self._call("CloseLogFile")

    definition_file_name = _property("DefinitionFileName", str,
                                     "Path of the definition file.", True)
    show_progress_form = _property("ShowProgressForm", bool,
                                   "Show the progress window during a run.", True)
    auto_close_progress_form = _property("AutoCloseProgressForm", bool,
                                         "Close the progress window when a run ends.", True)
    show_errors = _property("ShowErrors", bool, "Kept for the host; nothing consults it.", True)
    script_time_out = _property("ScriptTimeOut", int, "Script time-out in ms (0: none).", True)
    script_allow_ui = _property("ScriptAllowUI", bool, "Scripts may show messages.", True)
    script_use_safe_subset = _property("ScriptUseSafeSubset", bool,
                                       "Scripts may not create objects.", True)
    script_site_hwnd = _property("ScriptSiteHwnd", bool, "Give scripts a window.", True)
    script_language = _property("ScriptLanguage", str, "Language of the script file.", True)
    description = _property("Description", str, "Description of the run ([Define]).")
    refresh_database_links = _property("RefreshDatabaseLinks", bool, "Relink of [Define].")
    log_file_name = _property("LogFileName", str, "Path of the run log.")
    has_log_file = _property("HasLogFile", bool, "True when the run writes a log.")
    version = _property("Version", str, "The library's version.")
    database = _property("Database", None, "The open working database, or None.")
    workspace = _property("Workspace", None, "The workspace of the open database, or None.")
    velquor_db = _property("VelquorDB", None, "The database helper object.")
    add_in = _property("AddIn", None, "An add-in object the host hands over.", True)
    owner_object = _property("OwnerObject", None, "Any object the host hands over.", True)
    component = _property("Component", None, "A component object the host hands over.", True)


PARAMETER_CLASSES["task"] = Task
