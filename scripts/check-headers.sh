#!/usr/bin/env bash
# Compiles every public header alone, with g++ and with clang++ (and the C
# interface also as C with gcc and clang), warnings as errors: a header must
# include what it uses and hold only what both compilers take.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for header in include/zepproc/*; do
  for cxx in g++ clang++; do
    if ! echo "#include \"${header#include/}\"" |
        "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -Iinclude -x c++ -; then
      echo "check-headers: $header does not compile alone with $cxx" >&2
      status=1
    fi
  done
done
for cc in gcc clang; do
  if ! echo '#include "zepproc/zepproc.h"' |
      "$cc" -std=c11 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -Iinclude -x c -; then
    echo "check-headers: include/zepproc/zepproc.h does not compile as C with $cc" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-headers: every public header compiles alone with g++ and clang++"
exit "$status"
