#!/usr/bin/python3
"""The Python host against the command, on the 10,000-task list of
tasks_bench.cc (each task a stored query that updates one row by key, the
run log on).

1. Whole processes, pair by pair on fresh copies of the database:
   `zepproc run run.ini --progress none` against a Python process that
   imports zepproc, registers a ProcessTask callback that does nothing and
   runs the same file. The figure is the median of python/command ratios
   (target: at most 2).
2. Event dispatch into Python, inside one process: `start()` with that
   callback against `start()` without any, pair by pair; the median
   difference over 10,000 ProcessTask events is the cost of one event
   (target: under 5 µs).

    ZEPPROC_LIBRARY=build/libzepproc.so bench/python_host_bench.py --build build --pairs 7
"""
from __future__ import annotations

import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Tuple

TASKS = 10_000
TOP = Path(__file__).resolve().parents[1]

HOST = """
import sys, zepproc
with zepproc.Application(sys.argv[1]) as app:
    if sys.argv[2] == "callback":
        app.tasks.on("ProcessTask", lambda e: None)
    ok = app.start()
sys.exit(0 if ok else 1)
"""

IN_PROCESS = """
import shutil, sys, time, zepproc
ini, base, work, pairs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def timed(callback):
    shutil.copyfile(base, work)
    with zepproc.Application(ini) as app:
        if callback:
            app.tasks.on("ProcessTask", lambda e: None)
        t = time.perf_counter()
        app.start()
        return time.perf_counter() - t
for _ in range(pairs):
    print(timed(False), timed(True), flush=True)
"""


def make_fixture(folder: Path) -> Tuple[Path, Path, Path]:
    base, work, ini = folder / "base.db", folder / "work.db", folder / "run.ini"
    db = sqlite3.connect(str(base))
    db.executescript("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER);"
                     "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, "
                     "sql TEXT NOT NULL);")
    with db:
        db.executemany("INSERT INTO t VALUES (?, 0)", ((i,) for i in range(1, TASKS + 1)))
        db.executemany("INSERT INTO zep_querydefs VALUES (?, ?)",
                       (("q%d" % i, "UPDATE t SET v = v + 1 WHERE id = %d" % i)
                        for i in range(1, TASKS + 1)))
    db.close()
    lines = ["[Define]", "LogFile=%s" % (folder / "run.log"), "Database=%s" % work]
    for i in range(1, TASKS + 1):
        lines += ["[Task_%d]" % i, "Name=q%d" % i]
    ini.write_text("\n".join(lines) + "\n")
    return base, work, ini


def timed_process(argv: List[str], env: dict) -> float:
    t = time.perf_counter()
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - t
    if done.returncode != 0:
        sys.exit("benchmark run failed: %s\n%s" % (" ".join(argv), done.stderr.decode()))
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(TOP / "build"), help="build folder")
    parser.add_argument("--pairs", type=int, default=7)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    env = dict(os.environ, PYTHONPATH=str(TOP / "python"))
    env.setdefault("ZEPPROC_LIBRARY", str(build / "libzepproc.so"))

    with tempfile.TemporaryDirectory(prefix="zep-python-bench-") as tmp:
        base, work, ini = make_fixture(Path(tmp))
        command, python, ratios = [], [], []
        for _ in range(args.pairs):
            shutil.copyfile(base, work)
            c = timed_process([str(build / "zepproc"), "run", str(ini), "--progress", "none"],
                              env)
            shutil.copyfile(base, work)
            p = timed_process([sys.executable, "-c", HOST, str(ini), "callback"], env)
            command.append(c)
            python.append(p)
            ratios.append(p / c)
        print("whole run, %d tasks, %d pairs" % (TASKS, args.pairs))
        print("  zepproc run        median %7.1f ms" % (statistics.median(command) * 1e3))
        print("  Python host        median %7.1f ms" % (statistics.median(python) * 1e3))
        print("  ratio python/cmd   median %7.3f  (min %.3f, max %.3f; target <= 2)"
              % (statistics.median(ratios), min(ratios), max(ratios)))

        done = subprocess.run([sys.executable, "-c", IN_PROCESS, str(ini), str(base), str(work),
                               str(args.pairs)], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("in-process benchmark failed:\n" + done.stderr)
        pairs = [tuple(map(float, line.split())) for line in done.stdout.split("\n") if line]
        per_event = [(with_cb - without) / TASKS * 1e6 for without, with_cb in pairs]
        print("event dispatch, start() with a no-op ProcessTask callback vs without")
        print("  start() without    median %7.1f ms" % (statistics.median(p[0] for p in pairs)
                                                         * 1e3))
        print("  start() with       median %7.1f ms" % (statistics.median(p[1] for p in pairs)
                                                         * 1e3))
        print("  per event          median %7.2f us  (min %.2f, max %.2f; target < 5)"
              % (statistics.median(per_event), min(per_event), max(per_event)))


if __name__ == "__main__":
    main()
