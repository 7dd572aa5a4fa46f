"""Late-bound objects from Python: variants both ways, by-reference
arguments, recordsets as rows, typed properties, errors, threads, and
finding the library."""
from __future__ import annotations

import datetime
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path
from typing import Any, List

import pytest

import zepproc
from conftest import Work, sql_task

PACKAGE_DIR = str(Path(__file__).resolve().parents[1])


@pytest.fixture
def task() -> Any:
    with zepproc.create_object("ZEPPROC.Task") as t:
        yield t


@pytest.mark.parametrize("value", [
    True, False, 0, -7, 2**31 - 1, -(2**31), 1.5, -0.0, 1e300, "", "text",
    "ünïcødé ✓", "with\x00nul", None,
    datetime.datetime(2026, 12, 13, 6, 30, 15, 250000),
    datetime.datetime(1899, 12, 30), datetime.datetime(1899, 12, 29, 6, 0),
    datetime.datetime(1600, 2, 29, 23, 59, 59), datetime.datetime(9999, 12, 31, 23, 59, 59),
], ids=repr)
def test_values_come_back_as_they_went(task: Any, value: Any) -> None:
    task.SetValue("Field", value)
    back = task.Value("FIELD")  # field names ignore case
    assert back == value and type(back) is type(value)


@pytest.mark.parametrize("value, expected", [
    (2**40, float(2**40)),                           # past 32 bits: a double
    (datetime.date(2026, 1, 2), datetime.datetime(2026, 1, 2)),
    (zepproc.NULL, None),                            # Null reads as None too
    (zepproc.ErrorValue(0x80040002), zepproc.ErrorValue(-2147221502)),
], ids=repr)
def test_values_that_change_form(task: Any, value: Any, expected: Any) -> None:
    task.set_value("F", value)
    assert task.value("F") == expected and type(task.value("F")) is type(expected)


def test_objects_go_both_ways_and_keep_their_identity(task: Any) -> None:
    with zepproc.Application() as app:
        task.SetValue("App", app)
        back = task.Value("App")
        assert back == app and back is not app
        task.Application = app                       # a reference property write
        assert task.Application == app
        task.Application = zepproc.NOTHING
        assert task.Application is None
        back.close()


def test_values_without_a_variant_form_fail_before_the_call(task: Any) -> None:
    for bad in (object(), b"bytes", [1], 2**60, 1j):
        with pytest.raises((TypeError, OverflowError)):
            task.SetValue("F", bad)
    assert task.Value("F") is None  # nothing was stored


def test_single_precision_and_by_reference_arrive_from_events(work: Work) -> None:
    ini = work.definition([sql_task(n, "INSERT INTO t VALUES ('%s')" % n, work)
                           for n in "abc"])
    seen: List[Any] = []
    with zepproc.Application(ini) as app:
        @app.tasks.on("ProcessTask")
        def step(e: zepproc.Event) -> None:
            seen.append((e.percent_complete, e.cancel, e.skip))
            with pytest.raises(AttributeError, match="by value"):
                e.task_number = 5
            with pytest.raises(AttributeError, match="no parameter"):
                e.nothing
        app.start()
    # 1/3 in single precision, not double.
    assert seen[0][0] == pytest.approx(1 / 3, rel=1e-7) and seen[0][0] != 1 / 3
    assert [s[0] for s in seen[1:]] == [pytest.approx(2 / 3, rel=1e-7), 1.0]
    assert all(s[1:] == (False, False) for s in seen)


def test_by_reference_arguments_are_written_back(tmp_path: Path) -> None:
    ini = tmp_path / "run.ini"
    ini.write_text("[Define]\n")
    with zepproc.Application(ini) as app:
        start = zepproc.ByRef(datetime.datetime(2000, 1, 1))
        finish = zepproc.ByRef(None)
        before = datetime.datetime.now().replace(microsecond=0)
        assert app.auto_compacts.process(start, finish) is True
        assert isinstance(start.value, datetime.datetime)
        assert start.value >= before - datetime.timedelta(seconds=1)
        # The same through a plain late-bound call.
        again = zepproc.ByRef(datetime.datetime(2000, 1, 1))
        assert app.auto_compacts.Process(again) is True
        assert again.value >= start.value


def test_recordsets_iterate_as_rows(work: Work) -> None:
    with work.connect() as c:
        c.execute("CREATE TABLE m(i INTEGER, r REAL, s TEXT, n)")
        c.execute("INSERT INTO m VALUES (1, 2.5, 'x', NULL), (2, -1.0, '', 7)")
    ini = work.definition([], log=False)
    rows: List[Any] = []
    with zepproc.Application(ini) as app:
        @app.tasks.on("StartTasks")
        def read(e: zepproc.Event) -> None:
            db = app.database                        # open while the run runs
            db.execute("INSERT INTO t VALUES ('direct')")
            rows.extend(db.open_recordset("SELECT i, r, s, n FROM m ORDER BY i"))
            assert db.name == str(work.db)           # a plain property read
            assert callable(db.Close)                # a method named is not called
            assert db.name == str(work.db)
        app.start(after_commit=False)
    assert rows == [(1, 2.5, "x", None), (2, -1.0, "", 7)]
    assert rows[0]["S"] == "x" and rows[1].n == 7 and rows[0].keys() == ("i", "r", "s", "n")
    assert rows[1].asdict() == {"i": 2, "r": -1.0, "s": "", "n": 7}
    assert work.steps() == ["direct"]


def test_typed_properties_check_their_types_first() -> None:
    with zepproc.Application() as app:
        app.script_time_out = 250
        app.show_errors = True
        app.script_language = "JScript"
        assert (app.script_time_out, app.show_errors, app.script_language) == (250, True,
                                                                               "JScript")
        for name, bad in (("script_time_out", "250"), ("script_time_out", True),
                          ("show_errors", 1), ("definition_file_name", 3),
                          ("owner_object", "x")):
            with pytest.raises(TypeError, match="zepproc"):
                setattr(app, name, bad)
        with pytest.raises(AttributeError):
            app.version = "9"                        # read-only
        # The type hints say the same; these check the run-time checks.
        for bad_call in (lambda: app.start(3),  # type: ignore[arg-type]
                         lambda: app.start("Task", "yes"),  # type: ignore[arg-type]
                         lambda: app.get_profile_string("Define", None),  # type: ignore
                         lambda: app.tasks.on("ProcessTask", "x"),  # type: ignore
                         lambda: app.tasks["first"]):  # type: ignore[call-overload]
            with pytest.raises(TypeError):
                bad_call()
        with pytest.raises(ValueError, match="ProcessTask"):
            app.tasks.on("NoSuchEvent", lambda e: None)
        with pytest.raises(TypeError):
            zepproc.Application(definition=5)  # type: ignore[arg-type]


def test_collections_are_the_same_objects_and_point_back(tmp_path: Path) -> None:
    ini = tmp_path / "run.ini"
    ini.write_text("[Define]\n[AutoCompact_1]\nFile=/tmp/none.db\n")
    with zepproc.Application(ini) as app:
        assert app.tasks is app.tasks
        for coll in (app.tasks, app.external_links, app.auto_compacts):
            assert coll.application == app
        compacts = list(app.auto_compacts)             # enumerated by name, not by id -4
        assert len(compacts) == 1 and isinstance(compacts[0], zepproc.AutoCompact)
        assert compacts[0]["Name"] == "/tmp/none.db"
        assert len(app.external_links) == 0 and list(app.external_links) == []


def test_late_bound_errors(task: Any) -> None:
    with pytest.raises(zepproc.UnknownMemberError) as unknown:
        task.no_such_member
    assert isinstance(unknown.value, AttributeError)
    assert unknown.value.number == zepproc.UNKNOWN_NAME
    assert "no_such_member" in unknown.value.description
    with pytest.raises(zepproc.ArgumentError) as count:
        task.SetValue("only one")
    assert count.value.number == zepproc.BAD_PARAM_COUNT and isinstance(count.value, TypeError)
    with zepproc.Application() as app:
        with pytest.raises(zepproc.Error) as not_set:
            app.write_log_message("no log is open")
    e = not_set.value
    assert e.number == 91 and e.source and "not set" in e.description
    assert type(e) is zepproc.Error


def test_calls_from_another_thread_get_the_wrong_thread_error() -> None:
    caught: List[BaseException] = []
    with zepproc.Application() as app:
        def other() -> None:
            for call in (lambda: app.version, lambda: app.tasks,
                         lambda: app.on("OpeningDatabase", print), app.close):
                try:
                    call()
                except BaseException as e:  # noqa: BLE001
                    caught.append(e)
        t = threading.Thread(target=other)
        t.start()
        t.join()
        assert app.version  # still usable on its own thread
    assert len(caught) == 4
    assert all(isinstance(e, zepproc.WrongThreadError) and e.number == zepproc.WRONG_THREAD
               for e in caught), caught


def test_a_reference_dropped_on_another_thread_is_released_on_its_own() -> None:
    box = [zepproc.create_object("ZEPPROC.Task")]
    t = threading.Thread(target=box.clear)   # the last reference goes there
    t.start()
    t.join()
    assert zepproc._lib.lib.DllCanUnloadNow() == 1   # not released on the wrong thread...
    assert zepproc.can_unload_now()                   # ...but at this thread's next call


def run_python(code: str, **env: str) -> subprocess.CompletedProcess:
    environment = dict(os.environ, PYTHONPATH=PACKAGE_DIR, **env)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True,
                          text=True, timeout=60, cwd="/")


@pytest.mark.parametrize("library, message", [
    ("/nonexistent/libzepproc.so", "/nonexistent/libzepproc.so (no such file)"),
    ("libsqlite3.so.0", "not a zepproc library"),
])
def test_a_library_that_cannot_be_used_is_an_import_error(library: str, message: str) -> None:
    done = run_python("import zepproc", ZEPPROC_LIBRARY=library)
    assert done.returncode != 0
    assert "ImportError" in done.stderr and message in done.stderr
    assert "ZEPPROC_LIBRARY" in done.stderr


def test_the_library_is_found_beside_the_package(tmp_path: Path) -> None:
    package = tmp_path / "zepproc"
    shutil.copytree(Path(PACKAGE_DIR) / "zepproc", package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    (package / "libzepproc.so").symlink_to(zepproc.library_path)
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    env.pop("ZEPPROC_LIBRARY", None)
    code = "import zepproc; print(zepproc.library_path)"
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=60, cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(package / "libzepproc.so")


@pytest.mark.parametrize("major, minor", [(1, 0), (0, 99)])
def test_a_library_of_another_version_is_an_import_error(
        monkeypatch: pytest.MonkeyPatch, major: int, minor: int) -> None:
    monkeypatch.setattr(zepproc._lib, "LIBRARY_MAJOR", major)
    monkeypatch.setattr(zepproc._lib, "LIBRARY_MINOR", minor)
    with pytest.raises(ImportError) as caught:
        zepproc._check_version()
    message = str(caught.value)
    assert zepproc.library_path in message and zepproc.library_version in message
    assert "%d.%d" % (major, minor) in message
