"""zepproc for Python: drive the zepproc library (libzepproc.so) from Python.

    import zepproc

    with zepproc.Application("nightly.ini") as app:
        @app.tasks.on("ProcessTask")
        def step(event):
            print(event.task_number, event.description)
        app.start()

    result = zepproc.run("nightly.ini")      # or all of it in one call
    print(result.outcome, result.exit_status)

Everything runs on the thread that created the Application; docs/python.md
has the whole story.
"""
from __future__ import annotations

from . import _lib
from ._core import Dispatch, can_unload_now
from ._core import create_object as _create_object
from ._rows import Row
from ._session import Session
from ._values import MISSING, NOTHING, NULL, ByRef, ErrorValue
from ._events import Event
from .application import (Application, AutoCompact, AutoCompacts, ExternalLink, ExternalLinks,
                          Task, Tasks)
from .errors import (BAD_PARAM_COUNT, CLASS_NOT_REGISTERED, ERR_COMPACT, ERR_EXTERNAL_TABLE,
                     ERR_NO_INI, ERR_TASK, MEMBER_NOT_FOUND, TYPE_MISMATCH, UNKNOWN_NAME,
                     WRONG_THREAD, ArgumentError, ClassNotRegisteredError, CompactError, Error,
                     ExternalTableError, NoDefinitionFileError, TaskError, UnknownMemberError,
                     WrongThreadError)
from .run import ListOutcome, RunResult, run

__version__ = "0.2.0"

#: Path of the library this package loaded.
library_path: str = _lib.library_path


def create_object(progid: str) -> Dispatch:
    """A new object of the class registered as `progid` (a plugin's
    identifier, or one of zepproc's own such as "ZEPPROC.Task"), reached
    late-bound. Released by `close()` or when it is dropped."""
    return _create_object(progid)  # type: ignore[no-any-return]


def _check_version() -> str:
    app = _create_object("ZEPPROC.Application")
    try:
        version = str(app._get("Version"))
    finally:
        app.close()
    parts = version.split(".")
    try:
        major, minor = int(parts[0]), int(parts[1])
    except (IndexError, ValueError):
        major, minor = -1, -1
    if major != _lib.LIBRARY_MAJOR or minor < _lib.LIBRARY_MINOR:
        raise ImportError("zepproc: %s is version %s; this package needs %d.%d or a later %d.x"
                          % (_lib.library_path, version, _lib.LIBRARY_MAJOR, _lib.LIBRARY_MINOR,
                             _lib.LIBRARY_MAJOR), name="zepproc")
    return version


#: The library's version.
library_version: str = _check_version()

__all__ = [
    "Application", "Tasks", "Task", "ExternalLinks", "ExternalLink", "AutoCompacts",
    "AutoCompact", "Dispatch", "Event", "Row", "ByRef", "ErrorValue", "MISSING", "NULL",
    "NOTHING", "Error", "TaskError", "ExternalTableError", "CompactError",
    "NoDefinitionFileError", "WrongThreadError", "ClassNotRegisteredError",
    "UnknownMemberError", "ArgumentError", "ERR_TASK", "ERR_EXTERNAL_TABLE", "ERR_COMPACT",
    "ERR_NO_INI", "WRONG_THREAD", "CLASS_NOT_REGISTERED", "MEMBER_NOT_FOUND", "UNKNOWN_NAME",
    "TYPE_MISMATCH", "BAD_PARAM_COUNT", "run", "RunResult", "ListOutcome", "create_object",
    "can_unload_now", "library_path", "library_version", "Session",
]
