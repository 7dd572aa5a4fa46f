#!/usr/bin/env bash
# Checks what a built or installed libzepproc.so exports: its dynamic symbol
# table may hold the C interface (zep_*, Dll*) and the documented C++ API
# (below), and the standard library's template instantiations that come with
# them; never one of the library's own internal symbols, nor any of Duktape's.
# Usage: scripts/check-exports.sh path/to/libzepproc.so
set -euo pipefail
lib=${1:?usage: check-exports.sh LIBRARY}
[ -f "$lib" ] || { echo "check-exports: no library at $lib" >&2; exit 1; }

# The documented C++ API, as the demangled names begin (docs/embedding.md).
allowed='^(typeinfo|typeinfo name|vtable) for zep::(Object|Error|Application|Tasks|Task|ExternalLinks|ExternalLink|AutoCompacts|AutoCompact|RunReport)$
^zep::(Variant|DispatchPtr|Error)::
^zep::Object::(AddRef|Release|FromDispatch|Unwrap|Advise|Unadvise|LiveCount|weak_anchor|Object|~Object|RaiseEvent)(\[abi:cxx11\])?\(
^zep::(CreateApplication|CreateRunReport)\(
^zep::(ListQueryDefs|QueryDefSQL|SetQueryDef|DeleteQueryDef|ListLinks|SetLink|DeleteLink|CompactFromDefinition|ClassRegistrationFolder|ClassRegistrationFiles|CheckDefinitionFile|SetProgressView|HoldProgressWindows|MaskSecrets)(\[abi:cxx11\])?\(
^zep::check::(Inspect|UnreadableDefinition|FormatJson|Report::problems)(\[abi:cxx11\])?\(
^zep::date::(FromCivil|ToCivil|Now)\(
^zep::convert::(ParseNumber|RoundToI4|FormatNumber)(\[abi:cxx11\])?\(
^zep::shell::(DefaultButton|MessageLine)(\[abi:cxx11\])?\('

symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}')
status=0
report() {
  echo "check-exports: $lib exports $1" >&2
  status=1
}

# Plain C names: the C interface only. Duktape's are never let out.
while IFS= read -r s; do
  case "$s" in
    _Z*) ;;
    zep_* | Dll*) ;;
    duk_*) report "Duktape's $s" ;;
    *) report "$s, which is not part of the C interface" ;;
  esac
done <<<"$symbols"

# C++ names: those of namespace zep itself (not a standard template merely
# instantiated with one of its types) must be on the list above.
while IFS= read -r name; do
  entity=$(sed -E 's/^(typeinfo name for |typeinfo for |vtable for |VTT for |construction vtable for |guard variable for )//' <<<"$name")
  # A template function's name begins with its return type, which may be
  # one of ours: "zep::Variant& std::deque<zep::Variant>::emplace_back<...>(...)"
  # is the standard library's.
  if [[ "$entity" =~ ^zep::[^\ \(]*\ std:: ]]; then continue; fi
  case "$entity" in
    zep::*) grep -qE "$allowed" <<<"$name" || report "the internal symbol $name" ;;
  esac
done < <(grep '^_Z' <<<"$symbols" | c++filt)

[ "$status" -eq 0 ] && echo "check-exports: $lib exports only the C interface and the C++ API"
exit "$status"
