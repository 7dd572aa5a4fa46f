#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a given time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGETs default to all of them
# (fuzz_profile fuzz_connect_text fuzz_variant fuzz_script). Each target
# starts from its seed corpus fuzz/corpus/<target> and keeps what it learns in
# build/fuzz/corpus/<target> for the next run; its dictionary is
# fuzz/dict/<target>.dict. A crash, leak, sanitizer report or time-out stops
# that target, its input is kept in build/fuzz/findings/, and the script
# exits 1 after the others have run. docs/fuzzing.md says more.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_profile fuzz_connect_text fuzz_variant fuzz_script)
fi

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEP_FUZZ=ON -DZEP_TESTS=OFF -DZEP_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/findings/$t-")
  if [ -f "fuzz/dict/$t.dict" ]; then args+=(-dict="fuzz/dict/$t.dict"); fi
  echo "== $t for ${seconds}s"
  if ! "$build/fuzz/$t" "${args[@]}" "$corpus" "fuzz/corpus/$t" 2>"$build/$t.log"; then
    failed+=("$t")
    tail -n 40 "$build/$t.log" >&2
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$t.log" || true
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${failed[*]} found a problem; inputs in $build/findings/" >&2
  exit 1
fi
echo "fuzz: no findings"
