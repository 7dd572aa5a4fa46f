#!/usr/bin/env bash
# Builds the VBScript fuzz harnesses with clang, libFuzzer, ASan and UBSan:
#   vbscript_parser_fuzz   the lexer and parser
#   vbscript_interp_fuzz   the interpreter, as ScriptControl calls it
# into the folder given (default build-fuzz-vbscript at the top of the
# repository).
#
# The sources are compiled as C++17: clang 14 with libstdc++ 12 refuses the
# public header variant.hpp in C++20 (a default argument std::vector<Variant>
# = {} while Variant is incomplete, which C++20's constexpr vector makes
# clang instantiate), and the files compiled here need nothing of C++20.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${1:-$top/build-fuzz-vbscript}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
san=(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
flags=(-std=c++17 -O1 -g "${san[@]}" -I"$top/src" -I"$top/include")
mkdir -p "$out/obj"
objs=()
for src in "$top"/src/platform/script/vbscript/*.cc "$top"/src/platform/automation/*.cc \
           "$top"/src/platform/shell/user_interface.cc; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "${src%.cc}").o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done
for name in parser interp; do
  clang++ "${flags[@]}" -fsanitize=fuzzer "$top/fuzz/vbscript/${name}_fuzz.cc" "${objs[@]}" \
    -lfmt -ldl -lpthread -o "$out/vbscript_${name}_fuzz"
  echo "built $out/vbscript_${name}_fuzz"
done
