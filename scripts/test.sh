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

echo "== public headers, each alone (g++ and clang++)"
bash scripts/check-headers.sh

echo "== build (RelWithDebInfo, warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
echo "== tests"
(cd build/ci && ctest -j "$jobs" --timeout 900)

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
