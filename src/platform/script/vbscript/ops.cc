/*
 * Evaluates the script's operators on Values. Binary first reduces object operands to their
 * default member and rejects arrays (Plain). Arithmetic then takes the wider rank of the two
 * operands and works in one of three ways: in int64 for Byte/Integer/Long, in scaled int64 for
 * Currency, or otherwise in double. FromInt and FromReal then choose the narrowest subtype the
 * rank allows that can hold the result. Logical implements the three-valued rules for Null.
 * Compare serves both the relational operators and callers that need text comparison.
 */
#include "platform/script/vbscript/ops.h"

#include <cmath>
#include <strings.h>

#include "platform/script/vbscript/obj.h"
#include "platform/script/vbscript/text_limit.h"

namespace zep::vbs {

namespace {

// Order of widening among numeric subtypes; a result takes the wider one.
enum Rank { kRByte = 1, kRInt = 2, kRLong = 3, kRSingle = 4, kRDouble = 5, kRCur = 6, kRDate = 7 };

// Empty and Boolean rank as Integer, so Empty + True yields an Integer. Any subtype not listed,
// including String, ranks as Double.
int RankOf(const Value& v) {
  switch (v.t) {
    case VT::kByte:
      return kRByte;
    case VT::kEmpty:
    case VT::kInteger:
    case VT::kBoolean:
      return kRInt;
    case VT::kLong:
      return kRLong;
    case VT::kSingle:
      return kRSingle;
    case VT::kCurrency:
      return kRCur;
    case VT::kDate:
      return kRDate;
    default:
      return kRDouble;  // Double, String (read as a number)
  }
}

// Picks the narrowest subtype the rank allows that can hold r. For example, Integer 30000 + 30000
// = 60000 falls outside 16 bits and becomes a Long, and Byte 200 + 100 = 300 becomes an Integer.
// Anything beyond 32 bits becomes a Double.
Value FromInt(int64_t r, int rank) {
  Value v;
  if (rank == kRByte && r >= 0 && r <= 255) {
    v.t = VT::kByte;
    v.i = r;
    return v;
  }
  if (rank <= kRInt && r >= -32768 && r <= 32767) {
    v.t = VT::kInteger;
    v.i = r;
    return v;
  }
  if (r >= INT32_MIN && r <= INT32_MAX) {
    v.t = VT::kLong;
    v.i = r;
    return v;
  }
  return Value::Dbl(static_cast<double>(r));
}

// An infinite or NaN result raises overflow. Single is kept only while the value fits in a float.
// A Date result outside the accepted range raises overflow instead of widening.
Value FromReal(double r, int rank) {
  if (!std::isfinite(r)) Raise(rt::kOverflow);
  Value v;
  if (rank == kRSingle && std::fabs(r) <= 3.402823466e38) {
    v.t = VT::kSingle;
    v.d = static_cast<float>(r);
    return v;
  }
  if (rank == kRDate) {
    if (r < -657434.0 || r >= 2958466.0) Raise(rt::kOverflow);
    return Value::Date(r);
  }
  return Value::Dbl(r);
}

// The returned reference may point into `tmp`, so the caller's `tmp` must outlive the reference.
const Value& Plain(const Value& v, Value& tmp) {
  if (v.t == VT::kObject) {
    tmp = DefaultOf(v);
    return tmp;
  }
  if (v.t == VT::kArray) Raise(rt::kTypeMismatch);
  return v;
}

Value Arith(Op op, const Value& a, const Value& b) {
  if (a.t == VT::kNull || b.t == VT::kNull) return Value::Null();
  int ra = RankOf(a), rb = RankOf(b);
  int rank = ra > rb ? ra : rb;
  // All ranks up to Long fit in 32 bits, so their sum, difference or product cannot overflow int64
  // before FromInt chooses the subtype.
  if (rank <= kRLong) {
    int64_t x = a.i, y = b.i, r = 0;
    switch (op) {
      case Op::kAdd:
        r = x + y;
        break;
      case Op::kSub:
        r = x - y;
        break;
      default:
        r = x * y;
        break;
    }
    return FromInt(r, rank);
  }
  // Currency arithmetic is used only when no operand is Single or Double. Multiplying two scaled
  // values applies the scale twice, so the product is divided by 10000 to restore it.
  if (rank == kRCur && ra != kRDouble && rb != kRDouble && ra != kRSingle && rb != kRSingle) {
    int64_t x = ToCurrency(a), y = ToCurrency(b);
    long double r = 0;
    switch (op) {
      case Op::kAdd:
        r = static_cast<long double>(x) + y;
        break;
      case Op::kSub:
        r = static_cast<long double>(x) - y;
        break;
      default:
        r = static_cast<long double>(x) * y / 10000.0L;
        break;
    }
    // The range is checked in long double, before llround converts the value, so an out-of-range
    // result raises overflow.
    if (r > 9.2233720368547748e18L || r < -9.2233720368547758e18L) Raise(rt::kOverflow);
    Value v;
    v.t = VT::kCurrency;
    v.i = static_cast<int64_t>(std::llround(r));
    return v;
  }
  double x = ToDouble(a), y = ToDouble(b), r = 0;
  switch (op) {
    case Op::kAdd:
      r = x + y;
      break;
    case Op::kSub:
      r = x - y;
      break;
    default:
      r = x * y;
      break;
  }
  // Date * n and Date - Date give a Double, while Date ± number stays a Date and is range-checked
  // in FromReal. Currency mixed with Single or Double ends up as Double.
  if (rank == kRDate) {
    if (op == Op::kMul) rank = kRDouble;
    if (op == Op::kSub && a.t == VT::kDate && b.t == VT::kDate) rank = kRDouble;
  }
  if (rank == kRCur) rank = kRDouble;
  return FromReal(r, rank);
}

// Null & Null is Null. A single Null side counts as empty text. The length is checked before the
// text grows.
Value Concat(const Value& a, const Value& b) {
  if (a.t == VT::kNull && b.t == VT::kNull) return Value::Null();
  Value r;
  r.t = VT::kString;
  if (a.t != VT::kNull) r.s = ToStr(a);
  if (b.t != VT::kNull) {
    if (b.t == VT::kString) {
      CheckTextLength(r.s.size() + b.s.size());
      r.s += b.s;
    } else {
      std::string t = ToStr(b);
      CheckTextLength(r.s.size() + t.size());
      r.s += t;
    }
  }
  return r;
}

int64_t ToBits(const Value& v) { return ToLong(v); }

Value Logical(Op op, const Value& a, const Value& b) {
  bool an = a.t == VT::kNull, bn = b.t == VT::kNull;
  // The result is Boolean only when both sides are Boolean or Null. Otherwise the result is
  // truncated to 32 bits: Integer if both ranks are at most Integer, else Long. For example, 5 And
  // 3 gives Integer 1.
  bool booleans = (a.t == VT::kBoolean || an) && (b.t == VT::kBoolean || bn);
  auto wrap = [&](int64_t r) {
    if (booleans) return Value::Bool(r != 0);
    int rank = std::max(RankOf(a), RankOf(b));
    return FromInt(static_cast<int32_t>(r), rank <= kRInt ? kRInt : kRLong);
  };
  if (an || bn) {
    // Null is "unknown": False And Null is False, True Or Null is True.
    if (op == Op::kAnd) {
      if (!an && ToBits(a) == 0) return wrap(0);
      if (!bn && ToBits(b) == 0) return wrap(0);
    } else if (op == Op::kOr) {
      // The Or shortcut needs Boolean operands, so 7 Or Null still gives Null. Xor and Eqv with
      // Null always give Null.
      if (!an && ToBits(a) == -1 && booleans) return wrap(-1);
      if (!bn && ToBits(b) == -1 && booleans) return wrap(-1);
    } else if (op == Op::kImp) {
      // False Imp x is True, and x Imp True is True, whatever the other side is.
      if (!an && ToBits(a) == 0) return wrap(-1);
      if (!bn && ToBits(b) == -1) return wrap(-1);
    }
    return Value::Null();
  }
  int64_t x = ToBits(a), y = ToBits(b);
  switch (op) {
    case Op::kAnd:
      return wrap(x & y);
    case Op::kOr:
      return wrap(x | y);
    case Op::kXor:
      return wrap(x ^ y);
    case Op::kEqv:
      return wrap(~(x ^ y));
    default:
      // Imp as the bitwise form ~x | y.
      return wrap(~x | y);
  }
}

}  // namespace

// Two texts are compared byte by byte, or case-insensitively with strcasecmp when text_compare is
// set. When text meets a number, the text is read as a number. Text that cannot be read as a
// number sorts after the number, so "abc" > 5 gives 1.
int Compare(const Value& a0, const Value& b0, bool text_compare, bool* null) {
  Value ta, tb;
  const Value& a = Plain(a0, ta);
  const Value& b = Plain(b0, tb);
  *null = a.t == VT::kNull || b.t == VT::kNull;
  if (*null) return 0;
  bool as = a.t == VT::kString, bs = b.t == VT::kString;
  if (as && bs) {
    int c = text_compare ? strcasecmp(a.s.c_str(), b.s.c_str()) : a.s.compare(b.s);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (as || bs) {
    const Value& text = as ? a : b;
    const Value& other = as ? b : a;
    if (other.t == VT::kEmpty) {
      // Empty equals "" and is less than any non-empty text.
      int c = as ? (a.s.empty() ? 0 : 1) : (b.s.empty() ? 0 : -1);
      return c;
    }
    double n;
    if (!ParseNumberText(text.s, &n)) return as ? 1 : -1;  // a number sorts before a text
    double o = ToDouble(other);
    double x = as ? n : o, y = as ? o : n;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Comparing the i fields directly avoids the rounding that converting large integers to double
  // could introduce.
  if (a.IsIntegral() && b.IsIntegral()) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  double x = ToDouble(a), y = ToDouble(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

Value Binary(Op op, const Value& a0, const Value& b0) {
  if (op == Op::kIs) {
    if (a0.t != VT::kObject || b0.t != VT::kObject) Raise(rt::kObjectRequired);
    // Nothing Is Nothing is True, and Nothing Is an object is False. Two different wrappers count
    // as the same object when their dispatch views share one pointer.
    if (!a0.o || !b0.o) return Value::Bool(a0.o == b0.o);
    if (a0.o == b0.o) return Value::Bool(true);
    DispatchPtr x = a0.o->AsDispatch(), y = b0.o->AsDispatch();
    return Value::Bool(x && y && x.get() == y.get());
  }
  if (op == Op::kConcat) {
    if (a0.t == VT::kArray || b0.t == VT::kArray) Raise(rt::kTypeMismatch);
    return Concat(a0, b0);
  }
  Value ta, tb;
  const Value& a = Plain(a0, ta);
  const Value& b = Plain(b0, tb);
  switch (op) {
    case Op::kAdd:
      // + concatenates when both sides are text, or when one is text and the other Empty. Any
      // other text operand is read as a Double, so "2" + 3 gives Double 5.
      if (a.t == VT::kString && b.t == VT::kString) return Concat(a, b);
      if ((a.t == VT::kString && b.t == VT::kEmpty) || (a.t == VT::kEmpty && b.t == VT::kString)) {
        return Concat(a, b);
      }
      [[fallthrough]];
    case Op::kSub:
    case Op::kMul: {
      if (a.t == VT::kString || b.t == VT::kString) {
        if (a.t == VT::kNull || b.t == VT::kNull) return Value::Null();
        Value x = Value::Dbl(ToDouble(a)), y = Value::Dbl(ToDouble(b));
        return Arith(op, a.t == VT::kString ? x : a, b.t == VT::kString ? y : b);
      }
      return Arith(op, a, b);
    }
    case Op::kDiv: {
      if (a.t == VT::kNull || b.t == VT::kNull) return Value::Null();
      double y = ToDouble(b);
      double x = ToDouble(a);
      // 0/0 raises overflow and x/0 raises division by zero. The result is Single only when one
      // side is Single and neither side ranks above it.
      if (y == 0) Raise(x == 0 ? rt::kOverflow : rt::kDivByZero);
      return FromReal(x / y, (RankOf(a) <= kRSingle && RankOf(b) <= kRSingle &&
                              (a.t == VT::kSingle || b.t == VT::kSingle))
                                 ? kRSingle
                                 : kRDouble);
    }
    case Op::kIntDiv:
    case Op::kMod: {
      if (a.t == VT::kNull || b.t == VT::kNull) return Value::Null();
      int64_t x = ToLong(a), y = ToLong(b);
      if (y == 0) Raise(rt::kDivByZero);
      int64_t r = op == Op::kIntDiv ? x / y : x % y;
      int rank = std::max(RankOf(a), RankOf(b));
      return FromInt(r, rank <= kRLong ? rank : kRLong);
    }
    case Op::kPow: {
      if (a.t == VT::kNull || b.t == VT::kNull) return Value::Null();
      double x = ToDouble(a), y = ToDouble(b);
      // A negative base with a fractional exponent has no real result, and 0 to a negative power
      // would divide by zero.
      if (x < 0 && y != std::floor(y)) Raise(rt::kInvalidCall);
      if (x == 0 && y < 0) Raise(rt::kDivByZero);
      return FromReal(std::pow(x, y), kRDouble);
    }
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kLe:
    case Op::kGt:
    case Op::kGe: {
      bool null = false;
      // The operators always compare text as binary (case-sensitive); text comparison is only for
      // callers that pass it.
      int c = Compare(a, b, false, &null);
      if (null) return Value::Null();
      bool r = false;
      switch (op) {
        case Op::kEq:
          r = c == 0;
          break;
        case Op::kNe:
          r = c != 0;
          break;
        case Op::kLt:
          r = c < 0;
          break;
        case Op::kLe:
          r = c <= 0;
          break;
        case Op::kGt:
          r = c > 0;
          break;
        default:
          r = c >= 0;
          break;
      }
      return Value::Bool(r);
    }
    default:
      return Logical(op, a, b);
  }
}

Value Negate(const Value& a0) {
  Value t;
  const Value& a = Plain(a0, t);
  switch (a.t) {
    case VT::kNull:
      return Value::Null();
    case VT::kEmpty:
      return Value::Integer(0);
    case VT::kInteger:
    case VT::kBoolean:
      // Integer -32768 negated gives 32768, which FromInt widens to Long. Byte also negates at
      // Integer rank, because -5 is not a Byte.
      return FromInt(-a.i, kRInt);
    case VT::kByte:
      return FromInt(-a.i, kRInt);
    case VT::kLong:
      return FromInt(-a.i, kRLong);
    case VT::kCurrency: {
      // Currency, Single, Double and Date keep their subtype and only flip sign.
      Value r = a;
      r.i = -a.i;
      return r;
    }
    case VT::kSingle:
    case VT::kDouble:
    case VT::kDate: {
      Value r = a;
      r.d = -a.d;
      return r;
    }
    default:
      return Value::Dbl(-ToDouble(a));
  }
}

Value Not(const Value& a0) {
  Value t;
  const Value& a = Plain(a0, t);
  if (a.t == VT::kNull) return Value::Null();
  if (a.t == VT::kBoolean) return Value::Bool(a.i == 0);
  // Not on a non-Boolean is the bitwise complement of its 32-bit value, so Not 0 = -1. The result
  // is Long for Long, Double and String operands, and Integer for the others.
  int32_t x = ToLong(a);
  return FromInt(~x, a.t == VT::kLong || a.t == VT::kDouble || a.t == VT::kString ? kRLong : kRInt);
}

void AppendInPlace(Value& a, const Value& b) {
  // Fast path: text plus text or plus an integral value is appended to a.s directly. Anything else
  // (Null, objects, arrays, reals) goes through the full & operator.
  if (a.t == VT::kString && (b.t == VT::kString || b.IsIntegral())) {
    if (b.t == VT::kString) {
      CheckTextLength(a.s.size() + b.s.size());
      a.s += b.s;
    } else {
      std::string t = ToStr(b);
      CheckTextLength(a.s.size() + t.size());
      a.s += t;
    }
    return;
  }
  a = Binary(Op::kConcat, a, b);
}

}  // namespace zep::vbs
