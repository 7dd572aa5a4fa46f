/*
 * Implements the interpreter's value conversions and error raising. Each To* function switches on
 * the value's subtype, turns strings into numbers or dates by parsing, and turns objects into
 * their default value before converting. Every failure ends in Raise, which throws VbError with
 * the runtime number and its usual description. FromVariant and ToVariant translate between Value
 * and the host's Variant at the boundary.
 */
#include "platform/script/vbscript/value.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/automation/dates.h"
#include "platform/automation/dispatch.h"
#include "platform/script/vbscript/lexer.h"
#include "platform/script/vbscript/obj.h"

namespace zep::vbs {

// Numbers not listed here get the generic text; VbError uses this when no description is given.
const char* DescriptionOf(int32_t n) {
  switch (n) {
    case rt::kInvalidCall:
      return "Invalid procedure call or argument";
    case rt::kOverflow:
      return "Overflow";
    case rt::kOutOfMemory:
      return "Out of memory";
    case rt::kSubscript:
      return "Subscript out of range";
    case rt::kFixedArray:
      return "This array is fixed or temporarily locked";
    case rt::kDivByZero:
      return "Division by zero";
    case rt::kTypeMismatch:
      return "Type mismatch";
    case rt::kOutOfStack:
      return "Out of stack space";
    case rt::kSubNotDefined:
      return "Sub or Function not defined";
    case rt::kPermission:
      return "Permission denied";
    case rt::kObjectNotSet:
      return "Object variable not set";
    case rt::kForLoopNotInit:
      return "For loop not initialized";
    case rt::kInvalidNull:
      return "Invalid use of Null";
    case rt::kObjectRequired:
      return "Object required";
    case rt::kCannotCreate:
      return "ActiveX component can't create object";
    case rt::kNotSupported:
      return "Object doesn't support this property or method";
    case rt::kNotSupportedFeature:
      return "Object doesn't support this action";
    case rt::kWrongArgs:
      return "Wrong number of arguments or invalid property assignment";
    case rt::kNotCollection:
      return "Object not a collection";
    case rt::kUndefined:
      return "Variable is undefined";
    case rt::kIllegalAssign:
      return "Illegal assignment";
    case rt::kClassNotDefined:
      return "Class not defined";
    case rt::kNameRedefined:
      return "Name redefined";
    case 48:
      return "Error in loading DLL";
    case 53:
      return "File not found";
    case 5017:
      return "Syntax error in regular expression";
    case 5018:
      return "Unexpected quantifier";
    default:
      return "Unknown runtime error";
  }
}

void Raise(int32_t n, const std::string& detail) {
  std::string d = DescriptionOf(n);
  // The detail follows the description after a colon, as in "Type mismatch: 'abc'".
  if (!detail.empty()) d += ": " + detail;
  throw VbError(n, d);
}

// Picks the narrowest subtype that holds `v`: 100 stays Integer, 40000 becomes Long, 3000000000
// becomes Double.
Value Value::Int(int64_t v) {
  Value r;
  if (v >= -32768 && v <= 32767) {
    r.t = VT::kInteger;
    r.i = v;
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    r.t = VT::kLong;
    r.i = v;
  } else {
    r.t = VT::kDouble;
    r.d = static_cast<double>(v);
  }
  return r;
}

bool Value::IsNumericType() const {
  switch (t) {
    case VT::kInteger:
    case VT::kLong:
    case VT::kSingle:
    case VT::kDouble:
    case VT::kCurrency:
    case VT::kDate:
    case VT::kBoolean:
    case VT::kByte:
      return true;
    default:
      return false;
  }
}

// Requires one subscript per dimension, each in 0..ubound. With ubound {2, 3} the subscripts {1,
// 2} give (0*3 + 1)*4 + 2 = 6.
size_t Array::Index(const std::vector<int32_t>& subs) const {
  if (subs.size() != ubound.size()) Raise(rt::kSubscript);
  size_t idx = 0;
  for (size_t k = 0; k < subs.size(); ++k) {
    if (subs[k] < 0 || subs[k] > ubound[k]) Raise(rt::kSubscript);
    idx = idx * static_cast<size_t>(ubound[k] + 1) + static_cast<size_t>(subs[k]);
  }
  return idx;
}

// The item vector is copied, but each element is copied as a Value, so objects and nested arrays
// inside it stay shared. A value with no array pointer is returned as it is.
Value CopyForAssign(const Value& v) {
  if (v.t != VT::kArray || !v.a) return v;
  Value r;
  r.t = VT::kArray;
  r.a = std::make_shared<Array>(*v.a);
  // The copy is not fixed, so it can be ReDimmed even when the source was dimensioned with bounds.
  r.a->fixed = false;
  return r;
}

// The default member is invoked with an empty name, as a property get or a call, and no arguments.
Value DefaultOf(const Value& v) {
  if (!v.o) Raise(rt::kObjectNotSet);
  std::vector<Value*> none;
  Value r = v.o->Invoke("", kGetProp | kCall, none);
  // An object result is refused, so callers that convert the default value cannot recurse without
  // end.
  if (r.t == VT::kObject) Raise(rt::kTypeMismatch, "the object's default value is an object");
  return r;
}

// Overflow during parsing is raised as runtime error 6; any other parse error only returns false.
bool ParseNumberText(std::string_view text, double* out) {
  try {
    *out = convert::ParseNumber(text);
    return true;
  } catch (const Error& e) {
    if (e.number() == rt::kOverflow) throw VbError(rt::kOverflow);
    return false;
  }
}

// Empty counts as 0, Null raises 94, Currency is divided back from ten-thousandths, and an object
// converts through its default value.
double ToDouble(const Value& v) {
  switch (v.t) {
    case VT::kEmpty:
      return 0;
    case VT::kNull:
      Raise(rt::kInvalidNull);
    case VT::kInteger:
    case VT::kLong:
    case VT::kBoolean:
    case VT::kByte:
      return static_cast<double>(v.i);
    case VT::kCurrency:
      return static_cast<double>(v.i) / 10000.0;
    case VT::kSingle:
    case VT::kDouble:
    case VT::kDate:
      return v.d;
    case VT::kString: {
      double d;
      if (!ParseNumberText(v.s, &d)) {
        // Text that is not a number but spells True or False, in any case, converts to -1 or 0.
        if (EqualsNoCase(v.s, "True")) return -1;
        if (EqualsNoCase(v.s, "False")) return 0;
        // Only the first 64 bytes of the text go into the message.
        Raise(rt::kTypeMismatch, "'" + v.s.substr(0, 64) + "'");
      }
      return d;
    }
    case VT::kObject:
      return ToDouble(DefaultOf(v));
    default:
      Raise(rt::kTypeMismatch);
  }
}

namespace {
int64_t RoundEven(double d, double lo, double hi) {
  if (std::isnan(d)) Raise(rt::kOverflow);
  double r = std::nearbyint(d);
  if (r < lo || r > hi) Raise(rt::kOverflow);
  return static_cast<int64_t>(r);
}
}  // namespace

int32_t ToLong(const Value& v) {
  if (v.t == VT::kLong || v.t == VT::kInteger || v.t == VT::kBoolean || v.t == VT::kByte) {
    return static_cast<int32_t>(v.i);
  }
  // Currency is scaled back from ten-thousandths before rounding.
  if (v.t == VT::kCurrency)
    return static_cast<int32_t>(RoundEven(v.i / 10000.0, INT32_MIN, INT32_MAX));
  return static_cast<int32_t>(RoundEven(ToDouble(v), INT32_MIN, INT32_MAX));
}

int16_t ToInteger(const Value& v) {
  int32_t l = ToLong(v);
  // The value is range-checked as a Long first, so 40000 passes ToLong and then raises Overflow
  // here.
  if (l < -32768 || l > 32767) Raise(rt::kOverflow);
  return static_cast<int16_t>(l);
}

bool ToBool(const Value& v) {
  switch (v.t) {
    case VT::kBoolean:
    case VT::kInteger:
    case VT::kLong:
    case VT::kByte:
    case VT::kCurrency:
      return v.i != 0;
    // Text other than True or False must parse as a number, and any nonzero value is true.
    case VT::kString:
      if (EqualsNoCase(v.s, "True")) return true;
      if (EqualsNoCase(v.s, "False")) return false;
      return ToDouble(v) != 0;
    // Empty gives false, Null raises 94, and Single, Double and Date are true when nonzero.
    default:
      return ToDouble(v) != 0;
  }
}

int64_t ToCurrency(const Value& v) {
  if (v.t == VT::kCurrency) return v.i;
  // Scaling to ten-thousandths before rounding keeps four decimals: 1.23456 becomes 12346.
  double d = ToDouble(v) * 10000.0;
  return RoundEven(d, -9.2233720368547758e18, 9.2233720368547748e18);
}

double ToDate(const Value& v) {
  if (v.t == VT::kDate) return v.d;
  // Text is tried as date text first, then as a date literal, then as a plain number; only when
  // all three fail is it a type mismatch.
  if (v.t == VT::kString) {
    double d;
    switch (date::ParseText(v.s, &d)) {
      case date::Parsed::kDate:
        return d;
      case date::Parsed::kImpossible:
        Raise(rt::kTypeMismatch, "'" + v.s.substr(0, 64) + "' is not a possible date or time");
      case date::Parsed::kOutOfRange:
        Raise(rt::kOverflow);
      case date::Parsed::kNotADate:
        break;
    }
    if (ParseDateLiteralText(v.s, &d)) return d;
    if (ParseNumberText(v.s, &d)) return d;
    Raise(rt::kTypeMismatch, "'" + v.s.substr(0, 64) + "' is not a date");
  }
  double d = ToDouble(v);
  // A numeric value must lie inside this range to be a Date, otherwise Overflow is raised.
  if (d < -657434.0 || d >= 2958466.0) Raise(rt::kOverflow);
  return d;
}

std::string FormatDouble(double v) { return convert::FormatNumber(v); }

std::string ToStr(const Value& v) {
  switch (v.t) {
    case VT::kEmpty:
      return {};
    case VT::kNull:
      Raise(rt::kInvalidNull);
    case VT::kString:
      return v.s;
    case VT::kInteger:
    case VT::kLong:
    case VT::kByte:
      return std::to_string(v.i);
    case VT::kBoolean:
      return v.i ? "True" : "False";
    case VT::kCurrency:
      return FormatDouble(static_cast<double>(v.i) / 10000.0);
    // Single prints with up to 7 significant digits, so 0.1f shows as "0.1". When that form would
    // need an exponent, the number is printed like a Double instead.
    case VT::kSingle:
      return fmt::format("{:.7G}", static_cast<float>(v.d)).find('E') == std::string::npos
                 ? fmt::format("{:.7G}", static_cast<float>(v.d))
                 : FormatDouble(static_cast<float>(v.d));
    case VT::kDouble:
      return FormatDouble(v.d);
    case VT::kDate:
      // Date text comes from date::ToText.
      return date::ToText(v.d);
    case VT::kObject:
      return ToStr(DefaultOf(v));
    default:
      Raise(rt::kTypeMismatch);
  }
}

const char* TypeNameOf(const Value& v) {
  switch (v.t) {
    case VT::kEmpty:
      return "Empty";
    case VT::kNull:
      return "Null";
    case VT::kInteger:
      return "Integer";
    case VT::kLong:
      return "Long";
    case VT::kSingle:
      return "Single";
    case VT::kDouble:
      return "Double";
    case VT::kCurrency:
      return "Currency";
    case VT::kDate:
      return "Date";
    case VT::kString:
      return "String";
    case VT::kBoolean:
      return "Boolean";
    case VT::kByte:
      return "Byte";
    case VT::kArray:
      return "Variant()";
    case VT::kError:
      return "Error";
    case VT::kObject:
      // An object with no target reports itself as Nothing.
      return v.o ? "Object" : "Nothing";
  }
  return "Unknown";
}

// Returns the enum's value itself, so VT's numbers must stay equal to the ones VarType reports.
int VarTypeOf(const Value& v) { return static_cast<int>(v.t); }

// Subtypes with no case of their own arrive as their text. A null dispatch pointer becomes
// Nothing.
Value FromVariant(const Variant& v) {
  const zep_variant& r = v.raw();
  switch (v.vt()) {
    case ZEP_VT_EMPTY:
      return Value();
    case ZEP_VT_NULL:
      return Value::Null();
    case ZEP_VT_I2:
      return Value::Integer(r.iVal);
    case ZEP_VT_I4:
      return Value::Long(r.lVal);
    case ZEP_VT_R4: {
      Value x;
      x.t = VT::kSingle;
      x.d = r.fltVal;
      return x;
    }
    case ZEP_VT_R8:
      return Value::Dbl(r.dblVal);
    case ZEP_VT_DATE:
      return Value::Date(r.date);
    case ZEP_VT_BOOL:
      return Value::Bool(r.boolVal != 0);
    case ZEP_VT_BSTR:
      return Value::Str(v.ToText());
    case ZEP_VT_DISPATCH: {
      DispatchPtr p = v.ToObject();
      return p ? Value::Object(std::make_shared<HostObj>(std::move(p))) : Value::Nothing();
    }
    // The code is kept in `i`, so a missing-argument code from the host still satisfies IsMissing.
    case ZEP_VT_ERROR: {
      Value x;
      x.t = VT::kError;
      x.i = r.scode;
      return x;
    }
    default:
      return Value::Str(v.ToText());
  }
}

Variant ToVariant(const Value& v) {
  switch (v.t) {
    case VT::kEmpty:
      return Variant();
    case VT::kNull:
      return Variant::Null();
    case VT::kInteger:
    // Byte has no case of its own and is passed as a 16-bit integer.
    case VT::kByte:
      return Variant::I2(static_cast<int16_t>(v.i));
    case VT::kLong:
      return Variant::I4(static_cast<int32_t>(v.i));
    case VT::kBoolean:
      return Variant::Bool(v.i != 0);
    case VT::kSingle:
      return Variant::R4(static_cast<float>(v.d));
    case VT::kDouble:
      return Variant::R8(v.d);
    // Currency is passed as a double, so it loses its fixed-point form.
    case VT::kCurrency:
      return Variant::R8(static_cast<double>(v.i) / 10000.0);
    case VT::kDate:
      return Variant::Date(v.d);
    case VT::kString:
      return Variant::Text(v.s);
    case VT::kObject: {
      if (!v.o) return Variant::Object(DispatchPtr());
      // Only objects that yield a dispatch pointer can cross; a script's own class objects give
      // none.
      DispatchPtr p = v.o->AsDispatch();
      if (!p) {
        Raise(rt::kTypeMismatch, "an object of class " + v.o->TypeName() +
                                     " made by the script cannot be handed to the host");
      }
      return Variant::Object(p);
    }
    case VT::kError:
      return Variant::ErrorCode(static_cast<int32_t>(v.i));
    case VT::kArray: {
      Raise(rt::kTypeMismatch, "arrays cannot be handed to the host");
    }
  }
  // Reached only for a subtype the switch does not cover.
  return Variant();
}

}  // namespace zep::vbs
