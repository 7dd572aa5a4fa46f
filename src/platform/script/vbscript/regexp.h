// The RegExp object of VBScript (New RegExp, or CreateObject
// ("VBScript.RegExp")): Pattern, Global, IgnoreCase, MultiLine, Test,
// Replace and Execute, whose Matches collection holds Match objects
// (Value, FirstIndex, Length, SubMatches).
//
// Patterns are the language's, which are ECMAScript's: they are compiled by
// std::regex in its ECMAScript grammar, so \d, \w, \s, lazy quantifiers,
// lookahead and back references all mean what scripts expect. The matcher
// of std::regex recurses per character of the subject; a search runs on a
// helper thread with a large stack so that a long subject cannot overflow
// the script's stack.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_REGEXP_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_REGEXP_H_

#include "platform/script/vbscript/obj.h"

namespace zep::vbs {

// A new RegExp object.
Value NewRegExp();

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_REGEXP_H_
