// Scripting.Dictionary, which batch scripts use for lookups: created with
// CreateObject("Scripting.Dictionary") (a built-in object of the
// interpreter, allowed under UseSafeSubset like RegExp). Members: Add,
// Exists, Item (the default member; reading a missing key adds it, empty),
// Key (renames), Items, Keys (arrays), Remove, RemoveAll, Count and
// CompareMode (vbBinaryCompare or vbTextCompare, before the first Add).
// For Each walks the keys in the order they were added.
//
// Keys are equal when they are the same text (letter case ignored under
// vbTextCompare), the same number whatever its subtype, or the same object.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_DICTIONARY_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_DICTIONARY_H_

#include "platform/script/vbscript/obj.h"

namespace zep::vbs {

Value NewDictionary();

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_DICTIONARY_H_
