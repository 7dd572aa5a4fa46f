// The operators of the language on Values, with its rules for mixed
// subtypes: Empty counts as 0 or "", Null propagates (except where And, Or
// and & say otherwise), integer results widen Integer → Long → Double on
// overflow, Currency and Date keep their subtype, `/` and `^` give Double.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_OPS_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_OPS_H_

#include "platform/script/vbscript/value.h"

namespace zep::vbs {

enum class Op : uint8_t {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kIntDiv,
  kMod,
  kPow,
  kConcat,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAnd,
  kOr,
  kXor,
  kEqv,
  kImp,
  kIs,
};

Value Binary(Op op, const Value& a, const Value& b);
Value Negate(const Value& a);
Value Not(const Value& a);

// -1, 0, 1 as `<`, `=` and `>` compare; *null set when either side is
// Null (the result is then meaningless). text_compare: case-insensitive.
int Compare(const Value& a, const Value& b, bool text_compare, bool* null);

// a & b into `a` without copying a's text (the loop `s = s & x`).
void AppendInPlace(Value& a, const Value& b);

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_OPS_H_
