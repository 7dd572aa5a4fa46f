"""Real runs from Python: a definition file with stored queries, a program and
a script procedure against an SQLite file; callbacks that cancel, excuse,
raise or let go of the Application; the outcome of zepproc.run."""
from __future__ import annotations

import gc
import os
import time
from pathlib import Path
from typing import Any, Dict, List

import pytest

import zepproc
from conftest import Work, sql_task


def program(path: str) -> str:
    """A program task's command line: programs are found relative to the
    folder of libzepproc.so."""
    return os.path.relpath(path, os.path.dirname(zepproc.library_path))


def wait_for(path: Path) -> bool:
    deadline = time.monotonic() + 10
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    return path.exists()


SCRIPT = """
    function Main() {
      Application.Database.Execute("INSERT INTO t VALUES ('script')");
      return true;
    }
    function Refuse() { return false; }
"""


def mixed_run(work: Work) -> Path:
    """SQL, program, script and SQL again."""
    return work.definition([
        sql_task("first", "INSERT INTO t VALUES ('first')", work),
        {"EXEName": "%s %s" % (program("/usr/bin/touch"), work.folder / "program-ran"),
         "Description": "a program"},
        {"ScriptName": "Main", "Description": "a script"},
        sql_task("last", "INSERT INTO t VALUES ('last')", work),
    ], script=SCRIPT)


def test_a_run_of_every_task_kind_commits_and_raises_its_events(work: Work) -> None:
    ini = mixed_run(work)
    seen: List[Any] = []
    with zepproc.Application(ini) as app:
        app.on("OpeningDatabase", lambda e: seen.append("open"))
        tasks = app.tasks
        tasks.on("StartTasks", lambda e: seen.append(("start", e.task_count)))

        @tasks.on("process_task")
        def step(e: zepproc.Event) -> None:
            assert isinstance(e.task, zepproc.Task)
            seen.append((e.task_number, e.description, e.percent_complete,
                         e.task.value("Description")))

        tasks.on("EndTasks", lambda e: seen.append(("end", e.task_count)))
        assert app.start() is True
        assert app.description == "Test run"
        assert app.has_log_file
    assert work.steps() == ["first", "script", "last"]
    assert wait_for(work.folder / "program-ran")
    assert seen == [
        "open", ("start", 4),
        (1, "query first", 0.25, "query first"), (2, "a program", 0.5, "a program"),
        (3, "a script", 0.75, "a script"), (4, "query last", 1.0, "query last"),
        ("end", 4), ("start", 0), ("end", 0),
    ]
    assert "Finished !" in work.log


@pytest.mark.parametrize("cancel_at, expected", [
    (0, []),                          # in StartTasks: nothing runs
    (2, ["first"]),                   # task 2 does not run; task 1 is committed
])
def test_cancel_from_a_callback(work: Work, cancel_at: int, expected: List[str]) -> None:
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work),
                           sql_task("second", "INSERT INTO t VALUES ('second')", work),
                           sql_task("third", "INSERT INTO t VALUES ('third')", work)])

    def setup(app: zepproc.Application) -> None:
        if cancel_at == 0:
            app.tasks.on("StartTasks", lambda e: setattr(e, "cancel", True))
        else:
            @app.tasks.on("ProcessTask")
            def cancel(e: zepproc.Event) -> None:
                if e.task_number == cancel_at:
                    e.cancel = True

    result = zepproc.run(ini, setup=setup, after_commit=False)
    assert work.steps() == expected
    assert result.outcome == "cancelled"
    assert result.exit_status == 4


def test_skip_from_a_callback_excuses_a_failing_task(work: Work) -> None:
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work),
                           {"ScriptName": "Refuse", "Description": "refuses"},
                           sql_task("last", "INSERT INTO t VALUES ('last')", work)],
                          script=SCRIPT)
    # Without Skip the refusing script rolls the list back.
    plain = zepproc.run(ini, after_commit=False)
    assert work.steps() == []
    assert plain.outcome == "rolled back" and plain.exit_status == 3

    def setup(app: zepproc.Application) -> None:
        @app.tasks.on("ProcessTask")
        def excuse(e: zepproc.Event) -> None:
            e.skip = e.description == "refuses"

    skipped = zepproc.run(ini, setup=setup, after_commit=False)
    assert work.steps() == ["first", "last"]
    assert skipped.outcome == "committed" and skipped.exit_status == 0


def test_a_callback_replaces_the_task_that_runs(work: Work) -> None:
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work)])
    work.query("other", "INSERT INTO t VALUES ('other')")

    def setup(app: zepproc.Application) -> None:
        @app.tasks.on("ProcessTask")
        def swap(e: zepproc.Event) -> None:
            other = e.task
            other.set_value("Name", "other")
            e.task = other

    assert zepproc.run(ini, setup=setup).outcome == "committed"
    assert work.steps() == ["other"]


def test_a_callback_that_raises_is_reported_and_the_run_goes_on(
        work: Work, caplog: pytest.LogCaptureFixture) -> None:
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work),
                           sql_task("second", "INSERT INTO t VALUES ('second')", work)])
    calls: List[int] = []

    def setup(app: zepproc.Application) -> None:
        @app.tasks.on("ProcessTask")
        def broken(e: zepproc.Event) -> None:
            calls.append(e.task_number)
            if e.task_number == 1:
                e.skip = True                     # what was set before the raise stands
                raise ValueError("broken callback")

        @app.tasks.on("ProcessTask")
        def after(e: zepproc.Event) -> None:      # later callbacks still run
            calls.append(-e.task_number)
            assert e.skip

    result = zepproc.run(ini, setup=setup)
    assert result.outcome == "committed"
    assert work.steps() == ["first", "second"]
    assert calls == [1, -1, 2, -2]
    assert [str(e) for e in result.callback_errors] == ["broken callback"]
    assert "broken callback" in caplog.text and "ProcessTask" in caplog.text


def test_keyboard_interrupt_in_a_callback_cancels_and_is_raised_after_the_run(
        work: Work) -> None:
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work),
                           sql_task("second", "INSERT INTO t VALUES ('second')", work)])
    with zepproc.Application(ini) as app:
        @app.tasks.on("ProcessTask")
        def interrupted(e: zepproc.Event) -> None:
            if e.task_number == 2:
                raise KeyboardInterrupt

        with pytest.raises(KeyboardInterrupt):
            app.start(after_commit=False)
    assert work.steps() == ["first"]


@pytest.mark.parametrize("how", ["close", "del"])
def test_a_callback_that_lets_go_of_the_application(work: Work, how: str) -> None:
    ini = mixed_run(work)
    holder: Dict[str, zepproc.Application] = {"app": zepproc.Application(ini)}
    calls: List[int] = []

    def let_go(e: zepproc.Event) -> None:
        calls.append(e.task_number)
        if e.task_number == 2:
            if how == "close":
                holder["app"].close()
            holder.clear()          # the host's only reference goes

    holder["app"].tasks.on("ProcessTask", let_go)
    assert holder["app"].start() is True
    # The run finished in the library; only later callbacks were dropped.
    assert work.steps() == ["first", "script", "last"]
    assert not holder
    # A closed application's callbacks are disconnected; a dropped one's run on.
    assert calls == ([1, 2] if how == "close" else [1, 2, 3, 4])
    # Nothing is left to collect: the last reference released everything.
    assert zepproc._lib.lib.DllCanUnloadNow() == 0


def test_an_application_dropped_with_callbacks_in_a_cycle_is_released(work: Work) -> None:
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work)])
    app = zepproc.Application(ini)
    tasks = app.tasks
    # The callback refers to the application: a reference cycle through the sink.
    tasks.on("ProcessTask", lambda e: app.write_log_message("step %d" % e.task_number))
    app.start()
    assert not zepproc.can_unload_now()
    del app, tasks
    gc.collect()
    assert zepproc.can_unload_now()
    assert "step 1" in work.log


def test_the_library_can_unload_after_close_and_after_a_run(work: Work) -> None:
    ini = mixed_run(work)
    app = zepproc.Application(ini)
    assert not zepproc.can_unload_now()
    app.close()
    assert zepproc.can_unload_now()
    kept: List[zepproc.Task] = []
    with zepproc.Application(ini) as app:
        app.tasks.on("ProcessTask", lambda e: kept.append(e.task))
        app.start(after_commit=False)  # the collection keeps the main list
        assert [t.value("Description") for t in app.tasks] == [
            "query first", "a program", "a script", "query last"]
        assert app.tasks[-1].value("Name") == "last"
    assert len(kept) == 4 and all(t.closed for t in kept)  # released with their Application
    assert zepproc.can_unload_now()


def test_errors_of_a_run_carry_every_source_line(work: Work) -> None:
    ini = work.definition([sql_task("broken", "INSERT INTO nowhere VALUES (1)", work)])
    with zepproc.Application(ini) as app:
        with pytest.raises(zepproc.TaskError) as caught:
            app.start()
    e = caught.value
    assert e.number == zepproc.ERR_TASK == -2147221502
    assert e.source == ["ZEPPROC.Task.Process", "ZEPPROC.Tasks.Process",
                        "ZEPPROC.Application.Start"]
    assert e.description.startswith("Task 'broken'")
    assert "nowhere" in e.description
    assert e.help_file == "" and e.help_context == 0
    # The report tells a failed task from other errors: the list was rolled
    # back, as `zepproc run` says with its status 3.
    result = zepproc.run(ini)
    assert result.outcome == "rolled back" and result.exit_status == 3
    assert isinstance(result.error, zepproc.TaskError)
    assert result.report is not None and result.report["outcome"] == "rolled back"


def test_run_outcome_when_the_after_commit_list_fails(work: Work) -> None:
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work)],
                          script=SCRIPT, after=[{"ScriptName": "Refuse"}])
    result = zepproc.run(ini)
    # The report names the run by its worst list; the lists say which it was.
    assert result.outcome == "rolled back"
    assert [(x.section, x.state) for x in result.lists] == [
        ("Task", "committed"), ("AfterCommitTask", "rolled back")]
    assert result.exit_status == 6


def test_run_without_the_report_class_falls_back_on_the_events(
        work: Work, monkeypatch: pytest.MonkeyPatch) -> None:
    # A library without "ZEPPROC.RunReport" answers "class not registered"
    # to its creation; the outcome then comes from the events.
    with pytest.raises(zepproc.ClassNotRegisteredError) as caught:
        zepproc.create_object("ZEPPROC.NoSuchReport")
    assert caught.value.number == zepproc.CLASS_NOT_REGISTERED
    import sys
    run_module = sys.modules["zepproc.run"]  # the module, not the function of that name
    real_create = run_module.create_object

    def without_report(progid: str, *args: object) -> object:
        return real_create("ZEPPROC.NoSuchReport" if progid == "ZEPPROC.RunReport" else progid,
                           *args)
    monkeypatch.setattr(run_module, "create_object", without_report)
    ini = work.definition([sql_task("first", "INSERT INTO t VALUES ('first')", work)])
    result = zepproc.run(ini)
    assert result.report is None
    assert (result.outcome, result.started, result.exit_status) == ("committed", True, 0)
    assert [(x.section, x.task_count, x.tasks_started) for x in result.lists] == [
        ("Task", 1, 1), ("AfterCommitTask", 0, 0)]


def test_run_refuses_bad_input_before_anything_runs(work: Work, tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError, match="missing.ini"):
        zepproc.run(tmp_path / "missing.ini")
    for bad in ({"definition": 3}, {"definition": "x.ini", "section": 1},
                {"definition": "x.ini", "after_commit": "yes"}):
        with pytest.raises(TypeError):
            zepproc.run(**bad)  # type: ignore[arg-type]
