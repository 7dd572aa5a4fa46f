#!/usr/bin/env bash
# Checks zepproc as a library user meets it: installs a built tree into a
# temporary prefix, builds and runs a small C host against it through
# find_package and through pkg-config, builds one inside a parent project
# that takes zepproc's sources with FetchContent, and runs a definition file
# with the installed command.
# Usage: scripts/install-test.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: install-test.sh BUILD_DIR}" && pwd)
# Inside the build folder, under a fixed name: the compiler cache then finds
# the parent project's objects again on the next run.
work="$build/install-test"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

step() { echo "-- $*"; }
fail() { echo "install test: $*" >&2; exit 1; }

step "install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name 'libzepproc.so' | head -1)")
[ -n "$libdir" ] || fail "no libzepproc.so under $prefix"
for f in "$prefix/bin/zepproc" "$prefix/include/zepproc/zepproc.h" \
         "$prefix/$libdir/cmake/zepproc/zepprocConfig.cmake" \
         "$prefix/$libdir/cmake/zepproc/zepprocConfigVersion.cmake" \
         "$prefix/$libdir/pkgconfig/zepproc.pc" "$prefix/share/doc/zepproc/README.md"; do
  [ -e "$f" ] || fail "$f was not installed"
done
"$top/scripts/check-exports.sh" "$prefix/$libdir/libzepproc.so" >/dev/null ||
  fail "the installed library exports more than the C interface and the C++ API"
readelf -d "$prefix/$libdir/libzepproc.so" | grep -q 'SONAME.*libzepproc\.so\.[0-9]' ||
  fail "the installed library has no versioned SONAME"
runpath=$(readelf -d "$prefix/bin/zepproc" | sed -n 's/.*\(RUNPATH\|RPATH\).*\[\(.*\)\]/\2/p')
case "$runpath" in
  '$ORIGIN'*) ;;
  *) fail "the installed command's RUNPATH is '$runpath', not relative to its own folder" ;;
esac

step "a C host through find_package"
cmake -S "$top/tests/install/find_package" -B "$work/fp" -DCMAKE_PREFIX_PATH="$prefix" \
  "${launcher[@]}" >/dev/null
cmake --build "$work/fp" >/dev/null
LD_LIBRARY_PATH="$prefix/$libdir" "$work/fp/consumer"

step "a C host through pkg-config"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" \
  cc -o "$work/pc-consumer" "$top/tests/install/consumer.c" \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zepproc)
LD_LIBRARY_PATH="$prefix/$libdir" "$work/pc-consumer"

step "a C host in a parent project that builds zepproc with FetchContent"
cmake -S "$top/tests/install/subproject" -B "$work/sub" -G Ninja \
  -DZEPPROC_SOURCE_DIR="$top" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$work/sub" --target consumer >/dev/null
"$work/sub/consumer"

step "a definition file run by the installed command"
mkdir "$work/run"
cd "$work/run"
sqlite3 data.db "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);
  CREATE TABLE t(x); INSERT INTO zep_querydefs VALUES('AddRow', 'INSERT INTO t VALUES (42)');"
printf '[Define]\r\nDatabase=data.db\r\nLogFile=run.log\r\n[Task_1]\r\nName=AddRow\r\n' > run.ini
env -u LD_LIBRARY_PATH "$prefix/bin/zepproc" run run.ini --progress none
[ "$(sqlite3 data.db 'SELECT x FROM t')" = 42 ] || fail "the installed command's run changed nothing"
ZEPPROC_CLASS_PATH="$work/classes" "$prefix/bin/zepproc" register >/dev/null
grep -q "^Library=$(cd "$prefix/$libdir" && pwd -P)/libzepproc.so.[0-9]*\s*$" \
  "$work/classes/ZEPPROC.Application.ini" ||
  fail "zepproc register did not write the installed library's path: $(cat "$work/classes/ZEPPROC.Application.ini")"
echo "install test passed"
