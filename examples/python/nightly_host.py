#!/usr/bin/python3
"""A nightly host in Python: runs a definition file with zepproc, logs every
phase and task, cancels the run when it takes too long or when a stop file
appears, and exits with the status `zepproc run` would exit with (0 committed,
2 error, 3 rolled back, 4 cancelled, 5 stopped by links, 6 after-commit list
failed; docs/command.md).

    nightly_host.py nightly.ini --max-seconds 1800 --stop-file /run/nightly.stop

A cancel takes effect at the next task: the tasks already run are committed,
as with Escape in the progress window.
"""
from __future__ import annotations

import argparse
import logging
import os
import sys
import time
from typing import List, Optional

import zepproc

log = logging.getLogger("nightly")


class Watch:
    """Decides when to cancel: past the time limit, or once the stop file exists."""

    def __init__(self, max_seconds: Optional[float], stop_file: Optional[str]) -> None:
        self.deadline = time.monotonic() + max_seconds if max_seconds else None
        self.stop_file = stop_file
        self.reason = ""

    def should_cancel(self) -> bool:
        if self.deadline is not None and time.monotonic() > self.deadline:
            self.reason = "the run took longer than allowed"
        elif self.stop_file and os.path.exists(self.stop_file):
            self.reason = "the stop file %s appeared" % self.stop_file
        return bool(self.reason)


def follow(app: zepproc.Application, watch: Watch) -> None:
    """Registers the callbacks that log progress and cancel."""
    app.on("OpeningDatabase", lambda e: log.info("opening the database"))
    links = app.external_links
    links.on("StartLinks", lambda e: log.info("re-pointing %d linked table(s)", e.link_count))
    links.on("ChangeLink", lambda e: log.info("  link %d: %s", e.link_number, e.table_name))
    tasks = app.tasks

    @tasks.on("StartTasks")
    def start(e: zepproc.Event) -> None:
        log.info("starting a list of %d task(s)", e.task_count)

    @tasks.on("ProcessTask")
    def task(e: zepproc.Event) -> None:
        if watch.should_cancel():
            log.warning("cancelling before task %d: %s", e.task_number, watch.reason)
            e.cancel = True
            return
        log.info("task %d (%3.0f%%): %s", e.task_number, e.percent_complete * 100,
                 e.description or e.task.value("Name"))

    tasks.on("EndTasks", lambda e: log.info("list committed (%d task(s))", e.task_count))


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("definition", help="the definition file to run")
    parser.add_argument("--max-seconds", type=float, help="cancel a run that takes longer")
    parser.add_argument("--stop-file", help="cancel once this file exists")
    parser.add_argument("--no-after-commit", action="store_true",
                        help="do not run the AfterCommitTask list")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(levelname)s %(message)s")

    watch = Watch(args.max_seconds, args.stop_file)
    try:
        result = zepproc.run(args.definition, after_commit=not args.no_after_commit,
                             setup=lambda app: follow(app, watch))
    except FileNotFoundError as e:
        log.error("%s: %s", e.strerror, e.filename)
        return 64
    error = result.error
    if error is not None:
        log.error("error %d (0x%08X): %s", error.number, error.number & 0xFFFFFFFF,
                  error.description)
        for line in error.source:
            log.error("  at %s", line)
    for failure in result.callback_errors:
        log.error("a callback failed: %r", failure)
    log.info("outcome: %s (exit status %d)", result.outcome, result.exit_status)
    return result.exit_status


if __name__ == "__main__":
    sys.exit(main())
