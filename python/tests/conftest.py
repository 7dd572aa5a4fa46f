"""Shared fixtures: a real working database (an SQLite file made with Python's
sqlite3 module) and definition files beside it, in a fresh temporary folder.

The package under test is the one in this checkout; the library is the one
ZEPPROC_LIBRARY names (scripts/test.sh points it at the library it has just
built).
"""
from __future__ import annotations

import gc
import sqlite3
import sys
import textwrap
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import zepproc  # noqa: E402


class Work:
    """A folder with a working database and the definition files of a test."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.db = folder / "work.db"
        with self.connect() as c:
            c.executescript("""
                CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE,
                                           sql TEXT NOT NULL);
                CREATE TABLE t(step TEXT);
            """)

    def connect(self) -> sqlite3.Connection:
        return sqlite3.connect(str(self.db), isolation_level=None)

    def query(self, name: str, sql: str) -> None:
        """Stores a query in the working database."""
        with self.connect() as c:
            c.execute("INSERT INTO zep_querydefs VALUES (?, ?)", (name, sql))

    def rows(self, sql: str = "SELECT step FROM t ORDER BY rowid") -> List[tuple]:
        c = self.connect()
        try:
            return list(c.execute(sql))
        finally:
            c.close()

    def steps(self) -> List[str]:
        return [r[0] for r in self.rows()]

    def definition(self, tasks: List[Dict[str, str]], name: str = "run.ini",
                   script: Optional[str] = None, after: Optional[List[Dict[str, str]]] = None,
                   log: bool = True) -> Path:
        """Writes a definition file with these task sections (and a JScript
        script file beside it when `script` is given)."""
        lines = ["[Define]", "Database=%s" % self.db, "Description=Test run"]
        if log:
            lines.append("LogFile=%s" % (self.folder / "run.log"))
        if script is not None:
            lines.append("ScriptLanguage=JScript")
            (self.folder / (Path(name).stem + ".js")).write_text(textwrap.dedent(script))
        for stem, items in (("Task", tasks), ("AfterCommitTask", after or [])):
            for i, keys in enumerate(items, 1):
                lines.append("[%s_%d]" % (stem, i))
                lines.extend("%s=%s" % kv for kv in keys.items())
        path = self.folder / name
        path.write_text("\n".join(lines) + "\n")
        return path

    @property
    def log(self) -> str:
        p = self.folder / "run.log"
        return p.read_text() if p.exists() else ""


@pytest.fixture
def work(tmp_path: Path) -> Work:
    return Work(tmp_path)


@pytest.fixture(autouse=True)
def nothing_left_alive() -> Iterator[None]:
    """Every test leaves no object of the library alive."""
    yield
    gc.collect()
    assert zepproc.can_unload_now(), "objects of the library are still alive after the test"


def sql_task(name: str, sql: str, work: Work, **more: str) -> Dict[str, str]:
    work.query(name, sql)
    return {"Name": name, "Description": "query " + name, **more}


