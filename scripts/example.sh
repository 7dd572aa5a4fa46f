#!/usr/bin/env bash
# Builds the zepproc command and runs the bundled nightly example
# (examples/nightly) in <build>/example/: a fresh database from nightly.sql,
# the definition file and its script file beside it, the run, its log and the
# tables it changed.
# Works from a fresh clone. ZEP_BUILD_DIR picks another build folder (default
# build).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZEP_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
example="$top/examples/nightly"
work="$build/example"

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target zepproc_cli
zepproc="$build/zepproc"

echo
echo "== $("$zepproc" version)"

# Relative paths in the definition file (the database, the log) are taken
# from the current folder, so the run starts where they live.
mkdir -p "$work"
cd "$work"
rm -f nightly.db nightly.log
cp "$example/nightly.ini" "$example/nightly.vbs" .
sqlite3 nightly.db < "$example/nightly.sql"

echo
echo "== Stored queries of $work/nightly.db"
"$zepproc" querydef list nightly.db

echo
echo "== zepproc run nightly.ini --progress none   (in $work)"
status=0
"$zepproc" run nightly.ini --progress none || status=$?
echo "exit status: $status"

if [ -f nightly.log ]; then
  echo
  echo "== nightly.log"
  tr -d '\r' < nightly.log
fi

echo
echo "== Orders and region totals after the run"
sqlite3 -header -column nightly.db \
  "SELECT id, customer, amount, due, status, flagged FROM orders ORDER BY id;" \
  "SELECT region, orders, amount FROM region_totals ORDER BY region;" \
  "SELECT finished, note FROM run_history ORDER BY id;"

exit "$status"
