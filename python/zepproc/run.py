"""`zepproc.run`: one run of a definition file, and what became of it.

When the library offers the run report (the class "ZEPPROC.RunReport"), the
outcome and the report's JSON come from it. A library without it answers
"class not registered", and the outcome is then read from the events of the
run: which lists started, whether a callback cancelled, which ones committed.
"""
from __future__ import annotations

import os
# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Dict, List, Optional

from . import errors
from ._core import create_object
from ._events import Event
from .application import Application

if TYPE_CHECKING:
    from .application import PathLike

# Outcomes, as the run report names them.
COMMITTED = "committed"
ROLLED_BACK = "rolled back"
CANCELLED = "cancelled"
STOPPED_BY_LINKS = "stopped by links"
ERROR = "error"

# Exit statuses of `zepproc run` (docs/command.md), by outcome.
_EXIT_STATUS = {COMMITTED: 0, ERROR: 2, ROLLED_BACK: 3, CANCELLED: 4, STOPPED_BY_LINKS: 5}
EXIT_AFTER_COMMIT_FAILED = 6


class ListOutcome:
    """One task list of the run, as its events told it: its section stem, its
    task count, the ProcessTask events seen, whether a callback set Cancel,
    and whether EndTasks came (the list's transaction was committed)."""

    __slots__ = ("section", "task_count", "tasks_started", "cancelled", "committed")

    def __init__(self, section: str, task_count: int = 0, cancelled: bool = False) -> None:
        self.section = section
        self.task_count = task_count
        self.tasks_started = 0
        self.cancelled = cancelled
        self.committed = False

    def __repr__(self) -> str:
        return ("ListOutcome(section=%r, task_count=%d, tasks_started=%d, state=%r)"
                % (self.section, self.task_count, self.tasks_started, self.state))

    @property
    def state(self) -> str:
        if self.cancelled:
            return CANCELLED
        return COMMITTED if self.committed else ROLLED_BACK


class RunResult:
    """What a run came to.

    `outcome` is one of "committed", "rolled back", "cancelled", "stopped by
    links" and "error"; `exit_status` is the status `zepproc run` would exit
    with. `report` is the run report's JSON as Python objects when the library
    offers the report, else None.
    """

    __slots__ = ("outcome", "started", "error", "lists", "report", "callback_errors")

    def __init__(self, outcome: str = "") -> None:
        self.outcome = outcome
        self.started: Optional[bool] = None     # what Start answered; None after an error
        self.error: Optional[errors.Error] = None
        self.lists: List[ListOutcome] = []
        self.report: Optional[Dict[str, Any]] = None
        self.callback_errors: List[BaseException] = []

    def __repr__(self) -> str:
        return ("RunResult(outcome=%r, exit_status=%d, started=%r, error=%r, lists=%r)"
                % (self.outcome, self.exit_status, self.started, self.error, self.lists))

    @property
    def after_commit_failed(self) -> bool:
        return len(self.lists) > 1 and self.lists[1].state == ROLLED_BACK

    @property
    def exit_status(self) -> int:
        # The report calls a failed after-commit list "rolled back", the
        # events alone "committed": either way the main list was committed.
        if (self.outcome in (COMMITTED, ROLLED_BACK) and self.after_commit_failed
                and self.lists[0].state == COMMITTED):
            return EXIT_AFTER_COMMIT_FAILED
        return _EXIT_STATUS.get(self.outcome, 2)


class _Observer:
    """Follows the task lists through their events."""

    def __init__(self, app: Application, section: str, after_commit: bool) -> None:
        self.sections = [section] + (["AfterCommitTask"] if after_commit else [])
        self.lists: List[ListOutcome] = []
        tasks = app.tasks
        tasks.on("StartTasks", self.start)
        tasks.on("ProcessTask", self.task)
        tasks.on("EndTasks", self.end)

    def start(self, e: Event) -> None:
        n = len(self.lists)
        name = self.sections[n] if n < len(self.sections) else "Task"
        self.lists.append(ListOutcome(name, task_count=e.task_count, cancelled=e.cancel))

    def task(self, e: Event) -> None:
        current = self.lists[-1]
        current.tasks_started += 1
        current.cancelled = current.cancelled or bool(e.cancel)

    def end(self, e: Event) -> None:
        self.lists[-1].committed = True

    def outcome(self) -> str:
        if not self.lists:
            return COMMITTED
        return self.lists[0].state


def run(definition: PathLike, *, section: str = "Task", after_commit: bool = True,
        show_progress: bool = False,
        setup: Optional[Callable[[Application], Any]] = None) -> RunResult:
    """Runs the definition file once and returns its outcome.

    `setup`, when given, is called with the Application before the run starts,
    to register callbacks or set properties. Errors of the run come back in
    the result (outcome "error"); a definition file that does not exist raises
    FileNotFoundError, and wrong argument types raise TypeError, before
    anything runs.
    """
    if not isinstance(definition, (str, os.PathLike)):
        raise TypeError("zepproc: definition must be a path, not %s" % type(definition).__name__)
    if not isinstance(section, str) or not isinstance(after_commit, bool):
        raise TypeError("zepproc: section takes a str and after_commit a bool")
    if setup is not None and not callable(setup):
        raise TypeError("zepproc: setup must be callable")
    path = os.fspath(definition)
    if not os.path.isfile(path):
        raise FileNotFoundError(2, "zepproc: the definition file does not exist", path)

    with Application(path, show_progress=show_progress) as app:
        if setup is not None:
            setup(app)
        observer = _Observer(app, section, after_commit)
        report = _attach_report(app)
        result = RunResult()
        try:
            result.started = app.start(section, after_commit)
        except errors.Error as e:
            result.error = e
        if report is not None:
            report._call("Detach")
            text = report._get("Json")
            if text:
                import json  # only a library with the run report needs it
                result.report = json.loads(text)
            result.outcome = str(report._get("Outcome") or "")
        if not result.outcome:
            if result.error is not None:
                result.outcome = ERROR
            elif not result.started:
                result.outcome = STOPPED_BY_LINKS
            else:
                result.outcome = observer.outcome()
        result.lists = observer.lists
        result.callback_errors = list(app.callback_errors)
        return result


def _attach_report(app: Application) -> Any:
    """The run report attached to `app`, or None when the library has none."""
    try:
        report = create_object("ZEPPROC.RunReport", app._session)
    except errors.ClassNotRegisteredError:
        return None
    report._call("Attach", app)
    return report
