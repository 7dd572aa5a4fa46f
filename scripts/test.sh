#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in an optimised
# build with warnings as errors, and under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
# Compiler cache entries keyed on paths relative to the checkout, so that a
# fresh clone elsewhere reuses them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CTEST_OUTPUT_ON_FAILURE=1

echo "== the tree follows .clang-format"
bash scripts/check-format.sh

echo "== public headers, each alone (g++ and clang++)"
bash scripts/check-headers.sh

echo "== a PostgreSQL server for the tests of that engine (both builds share it)"
# Started as the user postgres in a folder under /tmp, on a Unix socket only;
# stopped however this script ends. When it cannot start, the tests that
# need it fail with the reason (they read ZEP_TEST_PG), they are not skipped.
pg_env=$(bash scripts/pg-test-server.sh start) || {
  echo "the PostgreSQL test server did not start (see above); its tests will fail" >&2
  pg_env=""
}
eval "$pg_env"
stop_pg() { if [ -n "${ZEP_PG_DIR:-}" ]; then bash scripts/pg-test-server.sh stop "$ZEP_PG_DIR"; fi; }
trap stop_pg EXIT

echo "== build (RelWithDebInfo, warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
echo "== tests"
(cd build/ci && ctest -j "$jobs" --timeout 900)

echo "== install, and hosts built against the installed library"
bash scripts/install-test.sh build/ci

echo "== Python package: install with Debian's python3, then its tests on build/ci's library"
# Debian's own interpreter, which has setuptools and wheel; one earlier on
# PATH (pyenv's, say) may lack them. The tests load the library this run
# built, never an installed copy.
zep_library="$PWD/build/ci/libzepproc.so"
py_tmp=$(mktemp -d)
trap 'rm -rf "$py_tmp"; stop_pg' EXIT
/usr/bin/python3 -m pip install --quiet --root-user-action=ignore --no-build-isolation \
  --no-deps --no-index \
  --target "$py_tmp/site" ./python
(cd "$py_tmp" && ZEPPROC_LIBRARY="$zep_library" PYTHONPATH="$py_tmp/site" \
  /usr/bin/python3 -c 'import zepproc; print("installed:", zepproc.__file__, zepproc.library_version)')
# The package's type hints are part of its interface: check them as its users' mypy would.
/usr/bin/python3 -m mypy --strict --cache-dir "$py_tmp/mypy" \
  python/zepproc examples/python
py_status=0
ZEPPROC_LIBRARY="$zep_library" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests || py_status=$?
if [ "$py_status" -ne 0 ]; then
  # 5 is pytest's "no tests were collected": a failure here too.
  echo "Python tests failed (pytest exit status $py_status)" >&2
  exit 1
fi

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEP_SANITIZE=ON -DZEP_WERROR=ON \
  -DZEP_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
echo "== tests under the sanitizers"
(cd build/asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/../../tests/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -j "$jobs" --timeout 1800)

echo "== fuzz targets, a short smoke run of each (clang, sanitizers)"
bash scripts/fuzz.sh 30
