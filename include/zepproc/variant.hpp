// Automation values for C++ code: Variant, the tagged value of the C interface
// with value semantics, and DispatchPtr, a counted reference to any dispatch
// object (one of ours or a foreign one from a plugin or a host).
//
// Conversions follow the usual automation rules: text that is not a number
// fails with type mismatch (13); Booleans are -1 and 0; dates count days from
// 30 December 1899; Null converts to nothing but text-free checks (94).
// Neither type is thread-safe; objects are used on their creating thread.
#ifndef ZEPPROC_VARIANT_HPP_
#define ZEPPROC_VARIANT_HPP_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zepproc/error.hpp"
#include "zepproc/export.h"
#include "zepproc/zepproc.h"

namespace zep {

class DispatchPtr;

class ZEPPROC_API Variant {
 public:
  Variant() {
    v_.vt = ZEP_VT_EMPTY;
    v_.dblVal = 0;
  }
  Variant(const Variant& o);
  Variant(Variant&& o) noexcept : v_(o.v_) { o.v_.vt = ZEP_VT_EMPTY; }
  Variant& operator=(Variant o) noexcept;
  ~Variant();

  static Variant Null();
  static Variant I2(int16_t v);
  static Variant I4(int32_t v);
  static Variant R4(float v);
  static Variant R8(double v);
  static Variant Date(double days);
  static Variant Bool(bool v);
  static Variant Text(std::string_view s);
  static Variant Object(const DispatchPtr& p);
  static Variant Object(zep_dispatch* p);  // takes a new reference
  static Variant ErrorCode(int32_t scode);
  // An omitted optional argument, as the C interface marks it.
  static Variant Missing() { return ErrorCode(static_cast<int32_t>(0x80020004u)); }

  // A deep copy of a C variant; a by-reference one is read through.
  static Variant CopyOf(const zep_variant& v);
  // Takes ownership of a C variant (which is left empty).
  static Variant Adopt(zep_variant* v);

  uint16_t vt() const { return v_.vt; }
  bool IsEmpty() const { return v_.vt == ZEP_VT_EMPTY; }
  bool IsNull() const { return v_.vt == ZEP_VT_NULL; }
  bool IsMissing() const;
  bool IsObject() const { return v_.vt == ZEP_VT_DISPATCH; }
  bool IsText() const { return v_.vt == ZEP_VT_BSTR; }
  bool IsNumeric() const;

  // Conversions; each throws zep::Error (13 type mismatch, 6 overflow,
  // 94 invalid use of Null) when the value does not convert.
  int16_t ToI2() const;
  int32_t ToI4() const;
  float ToR4() const;
  double ToR8() const;
  double ToDate() const;
  bool ToBool() const;
  std::string ToText() const;
  DispatchPtr ToObject() const;
  // The value converted to another type (ZEP_VT_VARIANT leaves it as it is).
  Variant ChangeType(uint16_t vt) const;

  // Same type and same value (texts byte for byte, objects by identity).
  bool operator==(const Variant& o) const;

  const zep_variant& raw() const { return v_; }
  // Gives the C variant away; this one becomes empty.
  zep_variant Detach() {
    zep_variant r = v_;
    v_.vt = ZEP_VT_EMPTY;
    return r;
  }

 private:
  zep_variant v_;
};

// A counted reference to a zep_dispatch. Null is allowed.
class ZEPPROC_API DispatchPtr {
 public:
  DispatchPtr() = default;
  // Takes a new reference (add_ref) or adopts one the caller owns.
  explicit DispatchPtr(zep_dispatch* p, bool add_ref = true);
  DispatchPtr(const DispatchPtr& o);
  DispatchPtr(DispatchPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  DispatchPtr& operator=(DispatchPtr o) noexcept;
  ~DispatchPtr();

  zep_dispatch* get() const { return p_; }
  // Gives up the reference without releasing it.
  zep_dispatch* Detach() {
    zep_dispatch* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const DispatchPtr& o) const { return p_ == o.p_; }

  // Late-bound use. Every failure is thrown as a zep::Error: an exception
  // raised by the object keeps its number, source and description; an unknown
  // member is 438, a wrong argument count 450, a type mismatch 13.
  int32_t IdOf(std::string_view name) const;
  Variant Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args,
                 std::string_view name_for_errors = {}) const;
  Variant Call(std::string_view name, std::vector<Variant> args = {}) const;
  Variant Get(std::string_view name, std::vector<Variant> args = {}) const;
  void Put(std::string_view name, const Variant& value) const;
  void PutRef(std::string_view name, const Variant& value) const;

 private:
  zep_dispatch* p_ = nullptr;
};

// Automation dates: days since 30 December 1899, the fraction the time of day.
namespace date {
ZEPPROC_API double FromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0);
struct Civil {
  int year, month, day, hour, minute, second;
};
ZEPPROC_API Civil ToCivil(double days);
// The current local date and time.
ZEPPROC_API double Now();
}  // namespace date

// Conversions used by Variant, exposed for callers that hold plain values.
namespace convert {
// Number text as automation parses it (blanks around, sign, decimals, exponent,
// &H hex); throws type mismatch (13) naming the text otherwise.
ZEPPROC_API double ParseNumber(std::string_view text);
// Round half to even, as automation rounds to integers; throws overflow (6).
ZEPPROC_API int32_t RoundToI4(double v);
// Shortest text that reads back as the same number ("0.5", "1E+20").
ZEPPROC_API std::string FormatNumber(double v);
}  // namespace convert

}  // namespace zep

#endif  // ZEPPROC_VARIANT_HPP_
