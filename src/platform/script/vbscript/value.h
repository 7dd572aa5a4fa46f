// The values of the VBScript interpreter: the subtypes of a VBScript
// variant (Empty, Null, Integer, Long, Single, Double, Currency, Date,
// String, Object, Boolean, Byte) plus arrays, with the conversions between
// them and zep::Variant at the edge to the host.
//
// A Value is a plain struct: numbers live in `i` (Integer, Long, Boolean as
// -1/0, Byte, Currency as ten-thousandths) or `d` (Single, Double, Date);
// text in `s` (UTF-8); objects in `o`; arrays in `a`. Arrays have value
// semantics in the language: CopyForAssign() gives the copy an assignment
// makes. Conversion failures throw VbError with the language's numbers.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_VALUE_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/vbscript/vb_error.h"
#include "zepproc/variant.hpp"

namespace zep::vbs {

enum class VT : uint16_t {
  kEmpty = 0,
  kNull = 1,
  kInteger = 2,
  kLong = 3,
  kSingle = 4,
  kDouble = 5,
  kCurrency = 6,
  kDate = 7,
  kString = 8,
  kObject = 9,
  kError = 10,
  kBoolean = 11,
  kByte = 17,
  kArray = 0x200C,  // VarType of a variant array
};

class Obj;
struct Array;
struct Value;

struct Value {
  VT t = VT::kEmpty;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::shared_ptr<Obj> o;    // kObject (null: Nothing)
  std::shared_ptr<Array> a;  // kArray

  static Value Int(int64_t v);  // Integer, Long or Double by size
  static Value Long(int32_t v) {
    Value r;
    r.t = VT::kLong;
    r.i = v;
    return r;
  }
  static Value Integer(int16_t v) {
    Value r;
    r.t = VT::kInteger;
    r.i = v;
    return r;
  }
  static Value Dbl(double v) {
    Value r;
    r.t = VT::kDouble;
    r.d = v;
    return r;
  }
  static Value Str(std::string v) {
    Value r;
    r.t = VT::kString;
    r.s = std::move(v);
    return r;
  }
  static Value Bool(bool v) {
    Value r;
    r.t = VT::kBoolean;
    r.i = v ? -1 : 0;
    return r;
  }
  static Value Date(double v) {
    Value r;
    r.t = VT::kDate;
    r.d = v;
    return r;
  }
  static Value Null() {
    Value r;
    r.t = VT::kNull;
    return r;
  }
  static Value Object(std::shared_ptr<Obj> p) {
    Value r;
    r.t = VT::kObject;
    r.o = std::move(p);
    return r;
  }
  static Value Nothing() {
    Value r;
    r.t = VT::kObject;
    return r;
  }
  // An argument left out of a call (`f(1, , 3)`).
  static Value Missing() {
    Value r;
    r.t = VT::kError;
    r.i = static_cast<int32_t>(0x80020004u);
    return r;
  }
  bool IsMissing() const { return t == VT::kError && i == static_cast<int32_t>(0x80020004u); }

  bool IsNumericType() const;  // Integer..Currency, Boolean, Byte, Date
  bool IsIntegral() const {
    return t == VT::kInteger || t == VT::kLong || t == VT::kByte || t == VT::kBoolean;
  }
};

// A (possibly multi-dimensional) array; elements in row-major order with
// the first subscript varying slowest. Lower bounds are always 0.
struct Array {
  std::vector<int32_t> ubound;  // one per dimension; -1 for an empty one
  std::vector<Value> items;
  bool fixed = false;  // dimensioned by Dim with bounds: ReDim refuses it

  size_t Index(const std::vector<int32_t>& subs) const;  // throws 9
};

// The copy an assignment or ByVal makes: arrays are copied element by
// element, everything else shares.
Value CopyForAssign(const Value& v);

// Conversions with the language's rules and errors (13, 6, 94).
double ToDouble(const Value& v);
int32_t ToLong(const Value& v);  // rounds half to even
int16_t ToInteger(const Value& v);
bool ToBool(const Value& v);
std::string ToStr(const Value& v);
int64_t ToCurrency(const Value& v);  // ten-thousandths
double ToDate(const Value& v);
// Number text: decimal, exponent, &H / &O; false when not a number.
bool ParseNumberText(std::string_view text, double* out);
// Text of a double as the language prints it (up to 15 significant digits).
std::string FormatDouble(double v);

const char* TypeNameOf(const Value& v);  // "Integer", "String", ...
int VarTypeOf(const Value& v);

// To and from the host's variants. Arrays and class objects of scripts do
// not cross (type mismatch); Currency and Byte become Double and Integer.
Value FromVariant(const Variant& v);
Variant ToVariant(const Value& v);

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_VALUE_H_
