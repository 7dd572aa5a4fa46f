// Conversion and inspection functions.
#include <cmath>

#include <fmt/format.h>

#include "platform/script/vbscript/builtins.h"
#include "platform/script/vbscript/obj.h"

namespace zep::vbs {

namespace {

// Null raises invalid use of Null before any conversion is tried.
Value CStr(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  return Value::Str(ToStr(a[0]));
}
Value CInt(Frame&, std::vector<Value>& a) { return Value::Integer(ToInteger(a[0])); }
Value CLng(Frame&, std::vector<Value>& a) { return Value::Long(ToLong(a[0])); }
Value CDbl(Frame&, std::vector<Value>& a) { return Value::Dbl(ToDouble(a[0])); }
// The magnitude is checked against the largest Single before narrowing, so only values in Single
// range are converted. The Single is kept in the double field d, rounded to float precision.
Value CSng(Frame&, std::vector<Value>& a) {
  double d = ToDouble(a[0]);
  if (std::fabs(d) > 3.402823466e38) Raise(rt::kOverflow);
  Value v;
  v.t = VT::kSingle;
  v.d = static_cast<float>(d);
  return v;
}
Value CBool(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  return Value::Bool(ToBool(a[0]));
}
// Converts through Long, so rounding follows ToLong. Anything outside 0..255 overflows; the byte
// is held in the integer field.
Value CByte(Frame&, std::vector<Value>& a) {
  int32_t n = ToLong(a[0]);
  if (n < 0 || n > 255) Raise(rt::kOverflow);
  Value v;
  v.t = VT::kByte;
  v.i = n;
  return v;
}
Value CCur(Frame&, std::vector<Value>& a) {
  Value v;
  v.t = VT::kCurrency;
  v.i = ToCurrency(a[0]);
  return v;
}
Value CDate(Frame&, std::vector<Value>& a) { return Value::Date(ToDate(a[0])); }

// Width 16 masks to the low 16 bits and width 32 to 32 bits. So -1 gives FFFF at width 16 and
// FFFFFFFF at width 32, and Oct of -1 at width 16 gives 177777.
std::string Radix(int64_t n, int base, int16_t width) {
  uint32_t u = width == 16 ? static_cast<uint16_t>(n) : static_cast<uint32_t>(n);
  return base == 16 ? fmt::format("{:X}", u) : fmt::format("{:o}", u);
}

// Null passes through and Empty gives "0". Only negative values of the Integer, Byte and Boolean
// subtypes use 16 bits, so Hex(CInt(-1)) is "FFFF" while Hex(CLng(-1)) is "FFFFFFFF".
Value HexOct(std::vector<Value>& a, int base) {
  if (a[0].t == VT::kNull) return Value::Null();
  if (a[0].t == VT::kEmpty) return Value::Str("0");
  int32_t n = ToLong(a[0]);
  bool small = (a[0].t == VT::kInteger || a[0].t == VT::kByte || a[0].t == VT::kBoolean) && n < 0;
  return Value::Str(Radix(n, base, small ? 16 : 32));
}
Value Hex(Frame&, std::vector<Value>& a) { return HexOct(a, 16); }
Value Oct(Frame&, std::vector<Value>& a) { return HexOct(a, 8); }

// Int and Fix keep the subtype of a number; text becomes Double.
Value Truncate(const Value& v, bool floor) {
  // `floor` true is Int (toward minus infinity) and false is Fix (toward zero): for -2.5, Int
  // gives -3 and Fix gives -2. Whole-number subtypes come back unchanged; Boolean becomes an
  // Integer of its value.
  switch (v.t) {
    case VT::kNull:
      return Value::Null();
    case VT::kEmpty:
      return Value::Integer(0);
    case VT::kInteger:
    case VT::kLong:
    case VT::kByte:
      return v;
    case VT::kBoolean:
      return Value::Integer(static_cast<int16_t>(v.i));
    // Currency is held in i as a count of ten-thousandths. For -2.5 (-25000), division gives -2;
    // Int lowers that to -3 because a remainder is left, so the result is -30000.
    case VT::kCurrency: {
      Value r = v;
      int64_t whole = v.i / 10000;
      if (floor && v.i < 0 && v.i % 10000 != 0) --whole;
      r.i = whole * 10000;
      return r;
    }
    case VT::kSingle:
    case VT::kDouble:
    case VT::kDate: {
      Value r = v;
      r.d = floor ? std::floor(v.d) : std::trunc(v.d);
      return r;
    }
    default: {
      double d = ToDouble(v);
      return Value::Dbl(floor ? std::floor(d) : std::trunc(d));
    }
  }
}
Value Int(Frame&, std::vector<Value>& a) { return Truncate(a[0], true); }
Value Fix(Frame&, std::vector<Value>& a) { return Truncate(a[0], false); }

// std::nearbyint under the default rounding mode rounds halves to the even neighbour, so
// Round(2.5) is 2 and Round(3.5) is 4. Places outside 0..15 raise invalid call. Whole-number
// subtypes other than Boolean return unchanged; Boolean takes the double path and comes back as
// Double.
Value Round(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  int32_t places = ArgLong(a, 1, 0);
  if (places < 0 || places > 15) Raise(rt::kInvalidCall, "Round takes 0 to 15 decimal places");
  if (a[0].IsIntegral() && a[0].t != VT::kBoolean) return a[0];
  double d = ToDouble(a[0]);
  double scale = std::pow(10.0, places);
  double r = std::nearbyint(d * scale) / scale;
  // Currency and Single keep their subtype; Currency is scaled back to ten-thousandths.
  if (a[0].t == VT::kCurrency) {
    Value v = a[0];
    v.i = static_cast<int64_t>(std::llround(r * 10000));
    return v;
  }
  if (a[0].t == VT::kSingle) {
    Value v = a[0];
    v.d = static_cast<float>(r);
    return v;
  }
  return Value::Dbl(r);
}

Value Abs(Frame&, std::vector<Value>& a) {
  const Value& v = a[0];
  switch (v.t) {
    case VT::kNull:
      return Value::Null();
    case VT::kEmpty:
      return Value::Integer(0);
    case VT::kInteger:
    case VT::kLong:
    case VT::kBoolean:
      // Integer, Long and Boolean all return Value::Int of the magnitude, so True (-1) gives 1.
      return Value::Int(v.i < 0 ? -v.i : v.i);
    case VT::kByte:
      return v;
    case VT::kCurrency: {
      Value r = v;
      r.i = v.i < 0 ? -v.i : v.i;
      return r;
    }
    case VT::kSingle:
    case VT::kDouble: {
      Value r = v;
      r.d = std::fabs(v.d);
      return r;
    }
    default:
      return Value::Dbl(std::fabs(ToDouble(v)));
  }
}

// Any convertible value is read as a double, and its sign comes back as Integer -1, 0 or 1; Null
// gives Null.
Value Sgn(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  double d = ToDouble(a[0]);
  return Value::Integer(static_cast<int16_t>(d > 0 ? 1 : d < 0 ? -1 : 0));
}

// Text is numeric when ParseNumberText accepts it. Other values count only for numeric subtypes
// other than Date, and for Empty, so IsNumeric(Empty) is True and IsNumeric(Null) is False.
Value IsNumeric(Frame&, std::vector<Value>& a) {
  const Value& v = a[0];
  if (v.t == VT::kString) {
    double d;
    return Value::Bool(ParseNumberText(v.s, &d));
  }
  return Value::Bool(v.IsNumericType() && v.t != VT::kDate ? true : v.t == VT::kEmpty);
}

// Text is a date only when ToDate accepts it and it does not also parse as a number, so "12" is
// not a date. When ToDate fails the answer is False instead of an error.
Value IsDate(Frame&, std::vector<Value>& a) {
  const Value& v = a[0];
  if (v.t == VT::kDate) return Value::Bool(true);
  if (v.t != VT::kString) return Value::Bool(false);
  try {
    ToDate(v);
    double d;
    return Value::Bool(!ParseNumberText(v.s, &d));
  } catch (const VbError&) {
    return Value::Bool(false);
  }
}

Value IsEmpty(Frame&, std::vector<Value>& a) { return Value::Bool(a[0].t == VT::kEmpty); }
Value IsNull(Frame&, std::vector<Value>& a) { return Value::Bool(a[0].t == VT::kNull); }
Value IsObject(Frame&, std::vector<Value>& a) { return Value::Bool(a[0].t == VT::kObject); }
Value IsArray(Frame&, std::vector<Value>& a) { return Value::Bool(a[0].t == VT::kArray); }

// Objects report their own type name. A null object reference falls through to TypeNameOf like any
// other value.
Value TypeName(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kObject && a[0].o) return Value::Str(a[0].o->TypeName());
  return Value::Str(TypeNameOf(a[0]));
}

Value VarType(Frame&, std::vector<Value>& a) {
  return Value::Integer(static_cast<int16_t>(VarTypeOf(a[0])));
}

}  // namespace

// Every function here takes exactly one argument except Round, whose decimal places are optional.
// CallBuiltin enforces these counts, so the bodies read a[0] without checking.
void AddConversionBuiltins(std::vector<BuiltinDef>& t) {
  t.insert(t.end(), {
                        {"CStr", CStr, 1, 1},
                        {"CInt", CInt, 1, 1},
                        {"CLng", CLng, 1, 1},
                        {"CDbl", CDbl, 1, 1},
                        {"CSng", CSng, 1, 1},
                        {"CBool", CBool, 1, 1},
                        {"CByte", CByte, 1, 1},
                        {"CCur", CCur, 1, 1},
                        {"CDate", CDate, 1, 1},
                        {"Hex", Hex, 1, 1},
                        {"Oct", Oct, 1, 1},
                        {"Int", Int, 1, 1},
                        {"Fix", Fix, 1, 1},
                        {"Round", Round, 1, 2},
                        {"Abs", Abs, 1, 1},
                        {"Sgn", Sgn, 1, 1},
                        {"IsNumeric", IsNumeric, 1, 1},
                        {"IsDate", IsDate, 1, 1},
                        {"IsEmpty", IsEmpty, 1, 1},
                        {"IsNull", IsNull, 1, 1},
                        {"IsObject", IsObject, 1, 1},
                        {"IsArray", IsArray, 1, 1},
                        {"TypeName", TypeName, 1, 1},
                        {"VarType", VarType, 1, 1},
                    });
}

}  // namespace zep::vbs
