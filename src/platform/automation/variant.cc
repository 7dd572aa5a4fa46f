// Variant and DispatchPtr, with the automation conversions and the counted
// texts of the C interface.
#include "zepproc/variant.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/automation/dates.h"
#include "platform/automation/dispatch.h"

// ---- counted texts ---------------------------------------------------------

extern "C" char* zep_string_alloc_len(const char* utf8, uint32_t len) {
  // One block holds a uint32 length, the bytes and a closing NUL. The caller gets the pointer just
  // past the length, so the text reads as a C string while zep_string_len reads the prefix. For
  // "abc" that is 4 + 3 + 1 = 8 bytes, and the returned pointer is the block start plus 4.
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + len + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &len, sizeof len);
  char* text = block + sizeof(uint32_t);
  if (len > 0 && utf8 != nullptr) std::memcpy(text, utf8, len);
  text[len] = '\0';
  return text;
}

extern "C" char* zep_string_alloc(const char* utf8) {
  // A null `utf8` gives an allocated empty text of length 0, not a null pointer.
  return zep_string_alloc_len(utf8, utf8 ? static_cast<uint32_t>(std::strlen(utf8)) : 0);
}

extern "C" uint32_t zep_string_len(const char* text) {
  if (text == nullptr) return 0;
  uint32_t len;
  // Valid only for pointers returned by zep_string_alloc*, since the length is read from the four
  // bytes in front of the text. Because the length is counted, embedded NULs are kept.
  std::memcpy(&len, text - sizeof(uint32_t), sizeof len);
  return len;
}

extern "C" void zep_string_free(char* text) {
  // Frees from the start of the block, the pointer that malloc returned.
  if (text != nullptr) std::free(text - sizeof(uint32_t));
}

extern "C" void zep_variant_clear(zep_variant* v) {
  if (v == nullptr) return;
  // Only an exact BSTR or DISPATCH tag owns its value; by-reference variants and plain numbers
  // have nothing to free here.
  if (v->vt == ZEP_VT_BSTR) {
    zep_string_free(v->bstrVal);
  } else if (v->vt == ZEP_VT_DISPATCH && v->pdispVal != nullptr) {
    v->pdispVal->vtbl->Release(v->pdispVal);
  }
  // Leaving the variant Empty makes a second clear a no-op.
  v->vt = ZEP_VT_EMPTY;
  v->dblVal = 0;
}

namespace zep {

namespace {

constexpr uint16_t kByref = ZEP_VT_BYREF;

// Uses the counted length rather than strlen, so text holding NUL bytes is read in full; a null
// text gives an empty view.
std::string_view TextOf(const zep_variant& v) {
  return std::string_view(v.bstrVal, zep_string_len(v.bstrVal));
}

Error NullError() { return Error(err::kInvalidUseOfNull, "ZEPPROC", "Invalid use of Null"); }

Error OverflowError() { return Error(err::kOverflow, "ZEPPROC", "Overflow"); }

// Reads a by-reference variant into a plain copy of the value it points at.
zep_variant Deref(const zep_variant& v) {
  zep_variant r{};
  uint16_t base = v.vt & ~kByref;
  // A by-reference variant with a null pointer reads as Empty rather than being dereferenced.
  if (v.byref == nullptr) {
    r.vt = ZEP_VT_EMPTY;
    return r;
  }
  // Each case reads the pointed-at storage as its base type. The text and object pointers are
  // borrowed, not duplicated; CopyOf duplicates them afterwards. An unknown base type yields
  // Empty.
  switch (base) {
    case ZEP_VT_I2:
      r.iVal = *static_cast<int16_t*>(v.byref);
      break;
    case ZEP_VT_I4:
      r.lVal = *static_cast<int32_t*>(v.byref);
      break;
    case ZEP_VT_R4:
      r.fltVal = *static_cast<float*>(v.byref);
      break;
    case ZEP_VT_R8:
      r.dblVal = *static_cast<double*>(v.byref);
      break;
    case ZEP_VT_DATE:
      r.date = *static_cast<double*>(v.byref);
      break;
    case ZEP_VT_BOOL:
      r.boolVal = *static_cast<int16_t*>(v.byref);
      break;
    case ZEP_VT_ERROR:
      r.scode = *static_cast<int32_t*>(v.byref);
      break;
    case ZEP_VT_BSTR:
      r.bstrVal = *static_cast<char**>(v.byref);
      break;
    case ZEP_VT_DISPATCH:
      r.pdispVal = *static_cast<zep_dispatch**>(v.byref);
      break;
    case ZEP_VT_VARIANT: {
      // The variant pointed at holds its value directly unless it is a reference itself.
      const zep_variant& inner = *static_cast<const zep_variant*>(v.byref);
      return (inner.vt & kByref) ? Deref(inner) : inner;
    }
    default:
      base = ZEP_VT_EMPTY;
      break;
  }
  r.vt = base;
  return r;
}

// The value of an object's default member, as automation reads an object
// where a plain value is wanted.
Variant DefaultValue(const zep_variant& v) {
  // Reading an object that is Nothing as a value throws ObjectNotSet. Otherwise dispatch id 0 is
  // invoked with no arguments as a property get or method.
  if (v.pdispVal == nullptr) throw Error::ObjectNotSet();
  std::vector<Variant> none;
  return DispatchPtr(v.pdispVal).Invoke(0, kGet | kMethod, none, "(default member)");
}

}  // namespace

// ---- conversions -------------------------------------------------------------

namespace convert {

// Trims spaces and tabs only and accepts one sign, then reads either a &H or &O literal or a plain
// decimal. Every rejected text throws a type mismatch naming it.
double ParseNumber(std::string_view text) {
  auto fail = [&]() {
    return Error(err::kTypeMismatch, "ZEPPROC",
                 "Type mismatch: '" + std::string(text) + "' is not a number");
  };
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  std::string s(text.substr(b, e - b));
  if (s.empty()) throw fail();
  bool negative = false;
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  // The prefix must be followed by at least one more character, so "&H" alone falls through to the
  // decimal grammar and fails there.
  if (s.size() > i + 2 && s[i] == '&' &&
      (s[i + 1] == 'H' || s[i + 1] == 'h' || s[i + 1] == 'O' || s[i + 1] == 'o')) {
    int base = (s[i + 1] == 'H' || s[i + 1] == 'h') ? 16 : 8;
    // strtoull would also take blanks and a sign after the prefix.
    if (!std::isxdigit(static_cast<unsigned char>(s[i + 2]))) throw fail();
    errno = 0;
    char* end = nullptr;
    unsigned long long u = std::strtoull(s.c_str() + i + 2, &end, base);
    // A literal above 0xFFFFFFFF is a type mismatch here, not an overflow.
    if (errno != 0 || end == nullptr || *end != '\0' || u > 0xFFFFFFFFull) throw fail();
    // Hex literals are 32-bit two's complement, as the automation parser reads them.
    double value = u > 0x7FFFFFFFull ? static_cast<double>(static_cast<int32_t>(u)) : u;
    return negative ? -value : value;
  }
  // Only digits, one point and an exponent: no "inf", "nan" or hex floats.
  bool digits = false;
  size_t j = i;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
    ++j;
    digits = true;
  }
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      ++j;
      digits = true;
    }
  }
  // "5." and ".5" are accepted; "." and "e5" have no digit and are refused.
  if (!digits) throw fail();
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    bool exp_digits = false;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      ++j;
      exp_digits = true;
    }
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (!exp_digits) throw fail();
  }
  // Any trailing character, as in "12abc" or "1.2.3", refuses the whole text.
  if (j != s.size()) throw fail();
  errno = 0;
  // strtod starts after the sign, which is applied afterwards. "1e400" comes back infinite and is
  // reported as Overflow rather than a type mismatch; an underflow to 0 is accepted.
  double value = std::strtod(s.c_str() + i, nullptr);
  if (!std::isfinite(value)) throw OverflowError();
  return negative ? -value : value;
}

int32_t RoundToI4(double v) {
  // NaN has no integer value, so it counts as an overflow.
  if (std::isnan(v)) throw OverflowError();
  // Ties go to even: 2.5 gives 2, 3.5 gives 4, -0.5 gives 0.
  double r = std::nearbyint(v);  // the default rounding mode rounds half to even
  // The range is checked after rounding, so 2147483647.4 still fits, while 2147483647.5 rounds to
  // 2147483648 and overflows.
  if (r < -2147483648.0 || r > 2147483647.0) throw OverflowError();
  return static_cast<int32_t>(r);
}

// `v` with the fewest significant digits from `least` up to `most` whose
// text reads back as `v` in type T (float or double), in the form "1.5E+20".
template <class T>
std::string ShortestText(T v, int least, int most) {
  std::string s;
  // Stops at the first digit count that reads back exactly; if none does, the text with `most`
  // digits is returned. An infinite value stops after the first try.
  for (int digits = least; digits <= most; ++digits) {
    s = fmt::format("{:.{}G}", v, digits);
    T back{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
    if (!std::isfinite(v) || (ec == std::errc() && back == v)) break;
  }
  return s;
}

std::string FormatNumber(double v) {
  // Catches -0.0 too, since it compares equal to 0, so negative zero is written as "0" rather than
  // "-0".
  if (v == 0) return "0";
  // Fifteen significant digits, as automation writes numbers, unless they
  // would read back as another number (0.1 + 0.2, DBL_MAX).
  std::string s = ShortestText(v, 15, 17);
  // "1.5E+20" as automation writes it; fmt writes at least two exponent digits.
  auto epos = s.find('E');
  if (epos != std::string::npos) {
    std::string mant = s.substr(0, epos);
    std::string exp = s.substr(epos + 1);
    char sign = exp[0];
    exp = exp.substr(1);
    while (exp.size() > 2 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + sign + exp;
  }
  return s;
}

}  // namespace convert

// ---- Variant -------------------------------------------------------------------

Variant::Variant(const Variant& o) : Variant() { *this = CopyOf(o.v_); }

// Copy-and-swap: the old value ends up in `o`, and o's destructor releases it.
Variant& Variant::operator=(Variant o) noexcept {
  std::swap(v_, o.v_);
  return *this;
}

Variant::~Variant() { zep_variant_clear(&v_); }

Variant Variant::Null() {
  Variant r;
  r.v_.vt = ZEP_VT_NULL;
  return r;
}
Variant Variant::I2(int16_t v) {
  Variant r;
  r.v_.vt = ZEP_VT_I2;
  r.v_.iVal = v;
  return r;
}
Variant Variant::I4(int32_t v) {
  Variant r;
  r.v_.vt = ZEP_VT_I4;
  r.v_.lVal = v;
  return r;
}
Variant Variant::R4(float v) {
  Variant r;
  r.v_.vt = ZEP_VT_R4;
  r.v_.fltVal = v;
  return r;
}
Variant Variant::R8(double v) {
  Variant r;
  r.v_.vt = ZEP_VT_R8;
  r.v_.dblVal = v;
  return r;
}
Variant Variant::Date(double d) {
  Variant r;
  r.v_.vt = ZEP_VT_DATE;
  r.v_.date = d;
  return r;
}
Variant Variant::Bool(bool v) {
  Variant r;
  r.v_.vt = ZEP_VT_BOOL;
  // True is stored as -1, so ToR8 of True gives -1 and ToText gives "True".
  r.v_.boolVal = v ? -1 : 0;
  return r;
}
Variant Variant::Text(std::string_view s) {
  Variant r;
  r.v_.bstrVal = zep_string_alloc_len(s.data(), static_cast<uint32_t>(s.size()));
  // The tag is set only after the allocation succeeds, so a throw leaves `r` Empty and its
  // destructor frees nothing.
  if (r.v_.bstrVal == nullptr) throw Error(err::kOutOfMemory, "ZEPPROC", "Out of memory");
  r.v_.vt = ZEP_VT_BSTR;
  return r;
}
Variant Variant::Object(const DispatchPtr& p) {
  Variant r;
  r.v_.vt = ZEP_VT_DISPATCH;
  // The temporary copy takes a reference, and Detach hands that reference to the variant, so `p`
  // keeps its own.
  r.v_.pdispVal = DispatchPtr(p).Detach();
  return r;
}
Variant Variant::Object(zep_dispatch* p) { return Object(DispatchPtr(p)); }
Variant Variant::ErrorCode(int32_t scode) {
  Variant r;
  r.v_.vt = ZEP_VT_ERROR;
  r.v_.scode = scode;
  return r;
}

bool Variant::IsMissing() const {
  // Only an Error variant with exactly this code counts as missing; any other error code is an
  // ordinary value.
  return v_.vt == ZEP_VT_ERROR && v_.scode == static_cast<int32_t>(0x80020004u);
}

// Bool counts as numeric; Date, text and Empty do not.
bool Variant::IsNumeric() const {
  switch (v_.vt) {
    case ZEP_VT_I2:
    case ZEP_VT_I4:
    case ZEP_VT_R4:
    case ZEP_VT_R8:
    case ZEP_VT_BOOL:
      return true;
    default:
      return false;
  }
}

// By-reference sources are dereferenced first. Text is then copied into a new block and an object
// gets its own reference through Object; every other type is copied bit for bit.
Variant Variant::CopyOf(const zep_variant& src) {
  zep_variant v = (src.vt & kByref) ? Deref(src) : src;
  Variant r;
  switch (v.vt) {
    case ZEP_VT_BSTR:
      return Text(v.bstrVal ? TextOf(v) : std::string_view());
    case ZEP_VT_DISPATCH:
      return Object(v.pdispVal);
    case ZEP_VT_VARIANT:
      return r;  // a bare VARIANT tag carries no value
    default:
      r.v_ = v;
      return r;
  }
}

// A plain variant is moved in without copying, and its tag is set to Empty so that clearing the
// source does not free what `r` now owns. A by-reference variant owns nothing, so it is copied
// instead.
Variant Variant::Adopt(zep_variant* v) {
  Variant r;
  if (v == nullptr) return r;
  if (v->vt & kByref) {
    r = CopyOf(*v);
  } else {
    r.v_ = *v;
  }
  v->vt = ZEP_VT_EMPTY;
  return r;
}

// Empty reads as 0 and Null throws. Text is parsed with ParseNumber, and an object is read through
// its default member. Error and unknown types are a type mismatch.
double Variant::ToR8() const {
  switch (v_.vt) {
    case ZEP_VT_EMPTY:
      return 0;
    case ZEP_VT_NULL:
      throw NullError();
    case ZEP_VT_I2:
      return v_.iVal;
    case ZEP_VT_I4:
      return v_.lVal;
    case ZEP_VT_R4:
      return v_.fltVal;
    case ZEP_VT_R8:
      return v_.dblVal;
    case ZEP_VT_DATE:
      return v_.date;
    case ZEP_VT_BOOL:
      return v_.boolVal ? -1 : 0;
    case ZEP_VT_BSTR:
      return convert::ParseNumber(v_.bstrVal ? TextOf(v_) : "");
    case ZEP_VT_DISPATCH:
      return DefaultValue(v_).ToR8();
    default:
      throw Error::TypeMismatch();
  }
}

int32_t Variant::ToI4() const {
  switch (v_.vt) {
    case ZEP_VT_I2:
      return v_.iVal;
    case ZEP_VT_I4:
      return v_.lVal;
    case ZEP_VT_BOOL:
      return v_.boolVal ? -1 : 0;
    default:
      // Everything else goes through the double and RoundToI4: the text "2.5" gives 2, and "1e10"
      // overflows.
      return convert::RoundToI4(ToR8());
  }
}

int16_t Variant::ToI2() const {
  int32_t v = ToI4();
  // The range is checked after the I4 conversion, so 40000 and the text "-32769" overflow.
  if (v < -32768 || v > 32767) throw OverflowError();
  return static_cast<int16_t>(v);
}

float Variant::ToR4() const {
  double d = ToR8();
  // What rounds to the largest float is still a float (the text of FLT_MAX
  // reads as a double a little above it); half a unit beyond it is not.
  constexpr double kFloatLimit = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
  if (!(std::fabs(d) < kFloatLimit) && !std::isnan(d)) throw OverflowError();
  return static_cast<float>(d);
}

double Variant::ToDate() const {
  switch (v_.vt) {
    case ZEP_VT_DATE:
      return date::CheckRange(v_.date);
    case ZEP_VT_BSTR:
      // Text is parsed as a date; numbers are range-checked as day values.
      return date::DateFromText(v_.bstrVal ? TextOf(v_) : "");
    default:
      return date::CheckRange(ToR8());
  }
}

bool Variant::ToBool() const {
  switch (v_.vt) {
    case ZEP_VT_BOOL:
      return v_.boolVal != 0;
    case ZEP_VT_BSTR: {
      std::string_view t = v_.bstrVal ? TextOf(v_) : "";
      size_t b = 0, e = t.size();
      while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
      while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
      std::string_view s = t.substr(b, e - b);
      // Surrounding spaces or tabs and any ASCII case are allowed, so " TRUE " gives true. Other
      // text must parse as a number, and empty text throws a type mismatch.
      if (EqualsNoCase(s, "true")) return true;
      if (EqualsNoCase(s, "false")) return false;
      return convert::ParseNumber(t) != 0;
    }
    default:
      // Empty gives false and Null throws, by way of ToR8.
      return ToR8() != 0;
  }
}

std::string Variant::ToText() const {
  switch (v_.vt) {
    case ZEP_VT_EMPTY:
      return {};
    case ZEP_VT_NULL:
      throw NullError();
    case ZEP_VT_I2:
      return std::to_string(v_.iVal);
    case ZEP_VT_I4:
      return std::to_string(v_.lVal);
    case ZEP_VT_R4: {
      if (v_.fltVal == 0) return "0";
      // The float's own digits, carried as the double they spell.
      std::string s = convert::ShortestText(v_.fltVal, 7, 9);
      double d = v_.fltVal;
      std::from_chars(s.data(), s.data() + s.size(), d);
      return convert::FormatNumber(d);
    }
    case ZEP_VT_R8:
      return convert::FormatNumber(v_.dblVal);
    case ZEP_VT_DATE:
      return date::ToText(v_.date);
    case ZEP_VT_BOOL:
      // Capitalised, unlike std::to_string or iostream bool output.
      return v_.boolVal ? "True" : "False";
    case ZEP_VT_BSTR:
      return v_.bstrVal ? std::string(TextOf(v_)) : std::string();
    case ZEP_VT_ERROR:
      // For example scode 5 gives "Error 5".
      return "Error " + std::to_string(v_.scode);
    case ZEP_VT_DISPATCH:
      return DefaultValue(v_).ToText();
    default:
      throw Error::TypeMismatch();
  }
}

DispatchPtr Variant::ToObject() const {
  // Only an object variant converts; one holding Nothing gives an empty DispatchPtr rather than an
  // error.
  if (v_.vt == ZEP_VT_DISPATCH) return DispatchPtr(v_.pdispVal);
  throw Error::TypeMismatch("an object is required");
}

Variant Variant::ChangeType(uint16_t vt) const {
  // Asking for the same type or for VARIANT returns a copy unchanged. Empty and Null targets
  // ignore the value, and Error or unknown targets are a type mismatch.
  if (vt == v_.vt || vt == ZEP_VT_VARIANT) return *this;
  switch (vt) {
    case ZEP_VT_EMPTY:
      return Variant();
    case ZEP_VT_NULL:
      return Null();
    case ZEP_VT_I2:
      return I2(ToI2());
    case ZEP_VT_I4:
      return I4(ToI4());
    case ZEP_VT_R4:
      return R4(ToR4());
    case ZEP_VT_R8:
      return R8(ToR8());
    case ZEP_VT_DATE:
      return Date(ToDate());
    case ZEP_VT_BOOL:
      return Bool(ToBool());
    case ZEP_VT_BSTR:
      return Text(ToText());
    case ZEP_VT_DISPATCH:
      return Object(ToObject());
    default:
      throw Error::TypeMismatch();
  }
}

bool Variant::operator==(const Variant& o) const {
  // Equality is strict on type: I2 1 and I4 1 differ, and an R8 NaN never equals itself.
  if (v_.vt != o.v_.vt) return false;
  switch (v_.vt) {
    case ZEP_VT_EMPTY:
    case ZEP_VT_NULL:
      return true;
    case ZEP_VT_I2:
      return v_.iVal == o.v_.iVal;
    case ZEP_VT_I4:
      return v_.lVal == o.v_.lVal;
    case ZEP_VT_R4:
      return v_.fltVal == o.v_.fltVal;
    case ZEP_VT_R8:
      return v_.dblVal == o.v_.dblVal;
    case ZEP_VT_DATE:
      return v_.date == o.v_.date;
    case ZEP_VT_BOOL:
      return v_.boolVal == o.v_.boolVal;
    case ZEP_VT_ERROR:
      return v_.scode == o.v_.scode;
    case ZEP_VT_BSTR:
      // Compares the counted bytes, so texts that differ only after an embedded NUL are not equal.
      return TextOf(v_) == TextOf(o.v_);
    case ZEP_VT_DISPATCH:
      // Objects are equal only when they are the same pointer.
      return v_.pdispVal == o.v_.pdispVal;
    default:
      return false;
  }
}

// ---- DispatchPtr -----------------------------------------------------------------

DispatchPtr::DispatchPtr(zep_dispatch* p, bool add_ref) : p_(p) {
  // With `add_ref` false the pointer adopts a reference the caller already holds.
  if (p_ && add_ref) p_->vtbl->AddRef(p_);
}
DispatchPtr::DispatchPtr(const DispatchPtr& o) : p_(o.p_) {
  if (p_) p_->vtbl->AddRef(p_);
}
// Copy-and-swap: the old pointer is released by o's destructor.
DispatchPtr& DispatchPtr::operator=(DispatchPtr o) noexcept {
  std::swap(p_, o.p_);
  return *this;
}
DispatchPtr::~DispatchPtr() {
  if (p_) p_->vtbl->Release(p_);
}

namespace {

Error ErrorFromResult(int32_t hr, zep_excepinfo* ex, std::string_view name) {
  std::string member = name.empty() ? std::string("member") : "'" + std::string(name) + "'";
  switch (hr) {
    case err::kException: {
      // A record without a number still reports a failure.
      Error e(ex->scode != 0 ? ex->scode : hr, ex->source ? ex->source : "",
              ex->description ? ex->description : "Automation error",
              ex->helpfile ? ex->helpfile : "", ex->helpcontext);
      return e;
    }
    // An unknown member name is reported as not supported, quoting the name or "member" when there
    // is none.
    case err::kMemberNotFound:
    case err::kUnknownName:
      return Error(err::kNotSupported, "ZEPPROC",
                   "Object doesn't support this property or method: " + member);
    case err::kBadParamCount:
      return Error(err::kWrongArgCount, "ZEPPROC",
                   "Wrong number of arguments or invalid property assignment: " + member);
    case err::kDispTypeMismatch:
      return Error(err::kTypeMismatch, "ZEPPROC", "Type mismatch in an argument of " + member);
    case err::kWrongThread:
      return Error(hr, "ZEPPROC",
                   "The object was called from a thread other than the one that created it");
    default:
      return Error(
          hr, "ZEPPROC",
          fmt::format("Automation error 0x{:08X} calling {}", static_cast<uint32_t>(hr), member));
  }
}

}  // namespace

int32_t DispatchPtr::IdOf(std::string_view name) const {
  if (!p_) throw Error::ObjectNotSet();
  std::string n(name);
  int32_t id = 0;
  // The name is copied so the C call gets a NUL-terminated string.
  int32_t hr = p_->vtbl->GetIDsOfNames(p_, n.c_str(), &id);
  if (hr < 0) {
    // The exception record passed on is empty, so a kException result here reports hr with
    // "Automation error".
    zep_excepinfo ex{};
    throw ErrorFromResult(hr, &ex, name);
  }
  return id;
}

Variant DispatchPtr::Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args,
                            std::string_view name_for_errors) const {
  if (!p_) throw Error::ObjectNotSet(std::string(name_for_errors));
  std::vector<zep_variant> raw(args.size());
  // The raw copies are not cleared here; `args` still owns their texts and objects.
  for (size_t i = 0; i < args.size(); ++i) raw[i] = args[i].raw();  // borrowed, not owned
  zep_variant result{};
  result.vt = ZEP_VT_EMPTY;
  zep_excepinfo ex{};
  int32_t hr = p_->vtbl->Invoke(p_, dispid, flags, raw.data(), static_cast<uint32_t>(raw.size()),
                                &result, &ex);
  if (hr < 0) {
    // On failure, any partial result is freed. The record's strings are freed only after the Error
    // has been built from them.
    zep_variant_clear(&result);
    Error e = ErrorFromResult(hr, &ex, name_for_errors);
    zep_excepinfo_clear(&ex);
    throw e;
  }
  // On success the record is still cleared, since the callee may have filled it.
  zep_excepinfo_clear(&ex);
  // The result is owned by nothing else, so it is adopted without copying.
  return Variant::Adopt(&result);
}

Variant DispatchPtr::Call(std::string_view name, std::vector<Variant> args) const {
  // Call and Get pass the same flags, so a name works whether the object made it a method or a
  // property.
  return Invoke(IdOf(name), kMethod | kGet, args, name);
}

Variant DispatchPtr::Get(std::string_view name, std::vector<Variant> args) const {
  return Invoke(IdOf(name), kGet | kMethod, args, name);
}

void DispatchPtr::Put(std::string_view name, const Variant& value) const {
  std::vector<Variant> args{value};
  // Put assigns a value (kLet), while PutRef assigns an object reference (kSet).
  Invoke(IdOf(name), kLet, args, name);
}

void DispatchPtr::PutRef(std::string_view name, const Variant& value) const {
  std::vector<Variant> args{value};
  Invoke(IdOf(name), kSet, args, name);
}

}  // namespace zep
