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
   (target: under 5 µs), in wall time and in the thread's CPU time (which a
   busy machine disturbs less).

    ZEPPROC_LIBRARY=build/libzepproc.so bench/python_host_bench.py --build build --pairs 7
"""
from __future__ import annotations

import argparse
import os
import resource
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
        t, c = time.perf_counter(), time.thread_time()
        app.start()
        return time.perf_counter() - t, time.thread_time() - c
for _ in range(pairs):
    (w0, c0), (w1, c1) = timed(False), timed(True)
    print(w0, w1, c0, c1, flush=True)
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


def timed_process(argv: List[str], env: dict) -> Tuple[float, float]:
    """Wall time and CPU time (user + system) of one child process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("benchmark run failed: %s\n%s" % (" ".join(argv), done.stderr.decode()))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, cpu


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(TOP / "build"), help="build folder")
    parser.add_argument("--pairs", type=int, default=7)
    args = parser.parse_args()
    build = Path(args.build).resolve()

    with tempfile.TemporaryDirectory(prefix="zep-python-bench-") as tmp:
        # The package as a host has it: installed, its modules compiled.
        site = Path(tmp) / "site"
        subprocess.run([sys.executable, "-m", "pip", "install", "--quiet",
                        "--root-user-action=ignore", "--no-build-isolation", "--no-deps",
                        "--no-index", "--target", str(site), str(TOP / "python")], check=True)
        env = dict(os.environ, PYTHONPATH=str(site))
        env.setdefault("ZEPPROC_LIBRARY", str(build / "libzepproc.so"))
        base, work, ini = make_fixture(Path(tmp))
        command, python, ratios, cpu_ratios = [], [], [], []
        for _ in range(args.pairs):
            shutil.copyfile(base, work)
            c, c_cpu = timed_process([str(build / "zepproc"), "run", str(ini), "--progress",
                                      "none"], env)
            shutil.copyfile(base, work)
            p, p_cpu = timed_process([sys.executable, "-c", HOST, str(ini), "callback"], env)
            command.append(c)
            python.append(p)
            ratios.append(p / c)
            cpu_ratios.append(p_cpu / c_cpu)
        print("whole run, %d tasks, %d pairs" % (TASKS, args.pairs))
        print("  zepproc run        median %7.1f ms" % (statistics.median(command) * 1e3))
        print("  Python host        median %7.1f ms" % (statistics.median(python) * 1e3))
        print("  ratio python/cmd   median %7.3f  (min %.3f, max %.3f; target <= 2)"
              % (statistics.median(ratios), min(ratios), max(ratios)))
        print("  CPU time ratio     median %7.3f  (user + system of each process)"
              % statistics.median(cpu_ratios))

        done = subprocess.run([sys.executable, "-c", IN_PROCESS, str(ini), str(base), str(work),
                               str(args.pairs)], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("in-process benchmark failed:\n" + done.stderr)
        rows = [list(map(float, line.split())) for line in done.stdout.split("\n") if line]
        wall = [(r[1] - r[0]) / TASKS * 1e6 for r in rows]
        cpu = [(r[3] - r[2]) / TASKS * 1e6 for r in rows]
        print("event dispatch, start() with a no-op ProcessTask callback vs without")
        print("  start() without    median %7.1f ms" % (statistics.median(r[0] for r in rows)
                                                         * 1e3))
        print("  start() with       median %7.1f ms" % (statistics.median(r[1] for r in rows)
                                                         * 1e3))
        print("  per event, wall    median %7.2f us  (min %.2f, max %.2f; target < 5)"
              % (statistics.median(wall), min(wall), max(wall)))
        print("  per event, CPU     median %7.2f us  (the thread's own time, less noisy)"
              % statistics.median(cpu))


if __name__ == "__main__":
    main()
