"""The example nightly host (examples/python) run end to end on the bundled
nightly example: a committed run, and a run cancelled by its stop file."""
from __future__ import annotations

import os
import shutil
import sqlite3
import subprocess
import sys
from pathlib import Path
from typing import Tuple

import pytest

TOP = Path(__file__).resolve().parents[2]
HOST = TOP / "examples" / "python" / "nightly_host.py"


@pytest.fixture
def nightly(tmp_path: Path) -> Path:
    for name in ("nightly.ini", "nightly.vbs"):
        shutil.copy(TOP / "examples" / "nightly" / name, tmp_path)
    db = sqlite3.connect(str(tmp_path / "nightly.db"))
    db.executescript((TOP / "examples" / "nightly" / "nightly.sql").read_text())
    db.close()
    return tmp_path


def host(folder: Path, *args: str) -> Tuple[int, str]:
    env = dict(os.environ, PYTHONPATH=str(TOP / "python"))
    done = subprocess.run([sys.executable, str(HOST), "nightly.ini", *args], cwd=str(folder),
                          env=env, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stderr


def count(folder: Path, sql: str) -> int:
    db = sqlite3.connect(str(folder / "nightly.db"))
    try:
        return int(db.execute(sql).fetchone()[0])
    finally:
        db.close()


def test_the_nightly_host_commits_and_logs_every_task(nightly: Path) -> None:
    status, output = host(nightly)
    assert status == 0, output
    assert "starting a list of 5 task(s)" in output
    assert "task 4 ( 80%): Flag open and late orders" in output
    assert "task 5 (100%): Check the region totals" in output
    assert "outcome: committed (exit status 0)" in output
    assert count(nightly, "SELECT count(*) FROM region_totals") > 0
    assert count(nightly, "SELECT count(*) FROM run_history") == 1
    assert "Finished !" in (nightly / "nightly.log").read_text()


def test_the_nightly_host_cancels_when_its_stop_file_appears(nightly: Path) -> None:
    (nightly / "stop").touch()
    status, output = host(nightly, "--stop-file", "stop")
    assert status == 4, output
    assert "cancelling before task 1: the stop file stop appeared" in output
    assert count(nightly, "SELECT count(*) FROM region_totals") == 0
    assert count(nightly, "SELECT count(*) FROM run_history") == 0


def test_the_nightly_host_refuses_a_missing_definition_file(tmp_path: Path) -> None:
    status, output = host(tmp_path)
    assert status == 64 and "nightly.ini" in output
