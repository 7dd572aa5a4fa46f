// Value conversion of the bridge: automation values to script values and
// back (dates, text, objects as wrappers), and the safe calls that push and
// read them from C++ frames.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/automation/dates.h"
#include "platform/script/bridge.h"

namespace zep::script {
namespace bridge {

namespace {
// Automation dates hold local time; script Dates hold milliseconds since
// 1970 UTC. Whole seconds cross.
bool MsFromAutomation(double days, double* ms) {
  // The automation value is turned into local calendar fields first, so that mktime can read them
  // as local time and give seconds since 1970 UTC.
  std::tm tm = date::LocalTm(days);
  std::time_t t = std::mktime(&tm);
  // mktime answers -1 both on failure and for the second just before 1970 UTC, so -1 is taken as a
  // real time only when the local date it normalised to lies in December 1969.
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11)) return false;
  *ms = static_cast<double>(t) * 1000.0;
  return true;
}

bool AutomationFromMs(double ms, double* days) {
  if (!std::isfinite(ms)) return false;
  // Rounds to the nearest whole second: 1499 ms gives 1 s, 1500 ms gives 2 s, and -1500 ms gives
  // -1 s.
  double secs = std::floor(ms / 1000.0 + 0.5);
  // Refuses seconds too far out for the conversion to time_t and for localtime_r.
  if (secs < -1e15 || secs > 1e15) return false;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // localtime_r gives null when the year does not fit its fields; the Date then cannot cross.
  if (localtime_r(&t, &tm) == nullptr) return false;
  *days = date::FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
  return true;
}

// A byte of 0xF0 or more leads a four-byte UTF-8 sequence, a code point above U+FFFF, which the
// script side's strings hold as a surrogate pair instead.
bool NeedsCesu8(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0xF0) return true;
  }
  return false;
}

// duk_safe_call hands its body a single pointer, so the arguments travel in this struct.
struct PushJob {
  Engine* engine;
  const Variant* value;
};

// Runs under duk_safe_call, so a Duktape error raised while pushing unwinds to that call and not
// through the C++ frame of PushSafe; the one pushed value is the result.
duk_ret_t PushBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<PushJob*>(udata);
  PushVariantUnsafe(ctx, *job->engine, *job->value);
  return 1;
}

struct ReadArgsJob {
  Engine* engine;
  duk_idx_t first;
  duk_idx_t count;
  std::vector<Variant>* out;
};

duk_ret_t ReadArgsBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<ReadArgsJob*>(udata);
  CxxUnsafe(ctx, [&] { job->out->reserve(static_cast<size_t>(job->count)); });
  for (duk_idx_t i = 0; i < job->count; ++i) {
    duk_idx_t idx = job->first + i;
    // An argument passed as undefined counts as left out: the member uses
    // its default.
    CxxUnsafe(ctx, [&] { job->out->push_back(Variant::Missing()); });
    // The slot starts as Missing and is overwritten only for a defined value; indexes run from
    // first, so SetTrap reads just the assigned value at 2 and a method call reads all its
    // arguments from 0.
    if (!duk_is_undefined(ctx, idx)) ReadVariantUnsafe(ctx, *job->engine, idx, &job->out->back());
  }
  // Nothing is returned, so duk_safe_call leaves undefined as its one result; ReadArgsSafe pops
  // it.
  return 0;
}

}  // namespace

void PushWrapperUnsafe(duk_context* ctx, Engine& engine, zep_dispatch* object) {
  duk_push_object(ctx);  // the target; Object.prototype answers toString and the like
  double id = 0;
  // The engine keeps its own reference to the object under the new id; the finalizer set next
  // drops that entry when the collector frees the target.
  CxxUnsafe(ctx, [&] { id = engine.AddWrapped(DispatchPtr(object)); });
  duk_push_number(ctx, id);
  duk_put_prop_string(ctx, -2, kIdKey);
  duk_push_heapptr(ctx, engine.finalizer);
  duk_set_finalizer(ctx, -2);
  duk_push_heapptr(ctx, engine.proxy_handler);
  // Takes the target and the handler off the stack and leaves the proxy in their place.
  duk_push_proxy(ctx, 0);
}

// The wrapped object of the value at idx (a wrapper proxy, or the target of
// one), with a reference of its own: a call on it may run scripts that drop
// the wrapper. A null object when there is none. Cannot fail.
Wrapped WrappedAt(duk_context* ctx, Engine& engine, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return {};
  Wrapped w;
  // Through a proxy the symbol key reaches GetTrap, which passes symbols on to the target, so a
  // wrapper and its target both give the id.
  if (duk_get_prop_string(ctx, idx, kIdKey)) {
    // The entry is copied, so w holds a reference of its own even if the entry is dropped
    // meanwhile.
    if (Wrapped* found = engine.FindWrapped(duk_get_number(ctx, -1))) w = *found;
  }
  // duk_get_prop_string pushes a value whether or not the key exists, so the pop is needed in both
  // cases.
  duk_pop(ctx);
  return w;
}

// Pushes `v`: returns 1, or kThrow with the failure at the top.
duk_ret_t PushSafe(duk_context* ctx, Engine& engine, const Variant& v) {
  PushJob job{&engine, &v};
  return duk_safe_call(ctx, PushBody, &job, 0, 1) == DUK_EXEC_SUCCESS ? 1 : kThrow;
}

// Reads `count` values from `first` on into *out: returns 0, or kThrow.
duk_ret_t ReadArgsSafe(duk_context* ctx, Engine& engine, duk_idx_t first, duk_idx_t count,
                       std::vector<Variant>* out) {
  ReadArgsJob job{&engine, first, count, out};
  if (duk_safe_call(ctx, ReadArgsBody, &job, 0, 1) != DUK_EXEC_SUCCESS) return kThrow;
  // On success only the undefined result of ReadArgsBody is left; on failure the error stays on
  // top for the caller to throw.
  duk_pop(ctx);
  return 0;
}

}  // namespace bridge

using namespace bridge;

void PushVariantUnsafe(duk_context* ctx, Engine& engine, const Variant& v) {
  const zep_variant& r = v.raw();
  switch (r.vt) {
    case ZEP_VT_EMPTY:
      duk_push_undefined(ctx);
      return;
    case ZEP_VT_NULL:
      duk_push_null(ctx);
      return;
    case ZEP_VT_I2:
      duk_push_int(ctx, r.iVal);
      return;
    case ZEP_VT_I4:
      duk_push_int(ctx, r.lVal);
      return;
    case ZEP_VT_R4:
      duk_push_number(ctx, r.fltVal);
      return;
    case ZEP_VT_R8:
      duk_push_number(ctx, r.dblVal);
      return;
    case ZEP_VT_BOOL:
      duk_push_boolean(ctx, r.boolVal != 0);
      return;
    case ZEP_VT_BSTR: {
      // A null string pushes as an empty one.
      const char* p = r.bstrVal != nullptr ? r.bstrVal : "";
      size_t n = r.bstrVal != nullptr ? zep_string_len(r.bstrVal) : 0;
      if (NeedsCesu8(p, n)) {
        // The converted text lives in engine.scratch only until the push right after copies it
        // into the heap.
        CxxUnsafe(ctx, [&] { engine.scratch = ToCesu8(std::string_view(p, n)); });
        duk_push_lstring(ctx, engine.scratch.data(), engine.scratch.size());
      } else {
        duk_push_lstring(ctx, p, n);
      }
      return;
    }
    case ZEP_VT_DATE: {
      double ms = 0;
      // A date that cannot be converted becomes NaN, which makes an invalid Date.
      if (!MsFromAutomation(r.date, &ms)) ms = std::nan("");
      duk_push_heapptr(ctx, engine.date_ctor);
      duk_push_number(ctx, ms);
      duk_new(ctx, 1);
      return;
    }
    case ZEP_VT_DISPATCH:
      if (r.pdispVal == nullptr) {
        duk_push_null(ctx);
      } else {
        PushWrapperUnsafe(ctx, engine, r.pdispVal);
      }
      return;
    case ZEP_VT_ERROR:
      // An error value of kParamNotFound stands for a left-out argument and reads as undefined;
      // any other error code crosses as its number.
      if (r.scode == zep::err::kParamNotFound) {
        duk_push_undefined(ctx);
      } else {
        duk_push_int(ctx, r.scode);
      }
      return;
    default: {
      char what[64];
      std::snprintf(what, sizeof what, "a value of variant type %u", r.vt);
      char text[128];
      std::snprintf(text, sizeof text, "Type mismatch: %s cannot be passed to a script", what);
      ThrowRawUnsafe(ctx, zep::err::kTypeMismatch, text);
    }
  }
}

void ReadVariantUnsafe(duk_context* ctx, Engine& engine, duk_idx_t idx, Variant* out) {
  // Made absolute because the steps below push values, which would shift a relative index such as
  // -1.
  idx = duk_normalize_index(ctx, idx);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
      CxxUnsafe(ctx, [&] { *out = Variant(); });
      return;
    case DUK_TYPE_NULL:
      CxxUnsafe(ctx, [&] { *out = Variant::Null(); });
      return;
    case DUK_TYPE_BOOLEAN: {
      bool b = duk_get_boolean(ctx, idx);
      CxxUnsafe(ctx, [&] { *out = Variant::Bool(b); });
      return;
    }
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, idx);
      // Whole numbers in the 32-bit range cross as I4, others as R8: 3 gives I4 3, 3.5 and
      // 2147483648 give R8, and -0 gives I4 0.
      bool whole =
          std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0;
      CxxUnsafe(ctx, [&] { *out = whole ? Variant::I4(static_cast<int32_t>(d)) : Variant::R8(d); });
      return;
    }
    case DUK_TYPE_STRING: {
      // Symbols are strings to Duktape's type test, so they are refused here.
      if (duk_is_symbol(ctx, idx)) TypeMismatchUnsafe(ctx, "a Symbol");
      size_t n = 0;
      const char* p = duk_get_lstring(ctx, idx, &n);
      CxxUnsafe(ctx, [&] { *out = Variant::Text(ToUtf8(std::string_view(p, n))); });
      return;
    }
    case DUK_TYPE_OBJECT:
      break;
    case DUK_TYPE_LIGHTFUNC:
      TypeMismatchUnsafe(ctx, "a function");
    default:
      TypeMismatchUnsafe(ctx, "a buffer or pointer");
  }

  if (duk_get_prop_string(ctx, idx, kIdKey)) {
    Wrapped* w = engine.FindWrapped(duk_get_number(ctx, -1));
    duk_pop(ctx);
    // The value carries a wrapper id that is no longer registered, so its object has already been
    // released.
    if (w == nullptr) {
      ThrowRawUnsafe(ctx, zep::err::kObjectNotSet, kObjectGoneText);
    }
    CxxUnsafe(ctx, [&] { *out = Variant::Object(w->object); });
    return;
  }
  duk_pop(ctx);
  if (duk_is_function(ctx, idx)) TypeMismatchUnsafe(ctx, "a function");

  // Object.prototype.toString, called with the value as this, gives its class tag, which the
  // object's own toString cannot change.
  duk_push_heapptr(ctx, engine.object_to_string);
  duk_dup(ctx, idx);
  duk_call_method(ctx, 0);
  const char* tag = duk_get_string(ctx, -1);
  std::string_view cls = tag != nullptr ? tag : "";
  if (cls == "[object Date]") {
    duk_pop(ctx);
    duk_push_heapptr(ctx, engine.date_get_time);
    duk_dup(ctx, idx);
    duk_call_method(ctx, 0);
    double ms = duk_get_number(ctx, -1);
    duk_pop(ctx);
    double days = 0;
    if (!AutomationFromMs(ms, &days)) TypeMismatchUnsafe(ctx, "an invalid Date");
    CxxUnsafe(ctx, [&] { *out = Variant::Date(days); });
    return;
  }
  // A boxed Boolean, Number or String is reduced to its primitive and read again; the pop removes
  // that copy.
  if (cls == "[object Boolean]" || cls == "[object Number]" || cls == "[object String]") {
    duk_pop(ctx);
    duk_dup(ctx, idx);
    duk_to_primitive(ctx, -1, DUK_HINT_NONE);
    ReadVariantUnsafe(ctx, engine, -1, out);
    duk_pop(ctx);
    return;
  }
  if (cls == "[object Array]" || cls == "[object Object]" || cls == "[object Arguments]") {
    duk_pop(ctx);
    // Arrays and plain objects cross as their JSON text.
    duk_dup(ctx, idx);
    duk_json_encode(ctx, -1);
    size_t n = 0;
    const char* p = duk_get_lstring(ctx, -1, &n);
    // JSON encoding yields no string when, for instance, a toJSON method returns undefined; the
    // value then crosses as empty.
    if (p == nullptr) {
      CxxUnsafe(ctx, [&] { *out = Variant(); });
    } else {
      CxxUnsafe(ctx, [&] { *out = Variant::Text(ToUtf8(std::string_view(p, n))); });
    }
    duk_pop(ctx);
    return;
  }
  // "[object RegExp]" → "a RegExp object"
  std::string_view name = cls;
  // Strips the "[object " prefix and the closing bracket: "[object RegExp]" has 15 characters, so
  // substr(8, 6) leaves "RegExp".
  if (name.size() > 9 && name.substr(0, 8) == "[object ") name = name.substr(8, name.size() - 9);
  char what[96];
  std::snprintf(what, sizeof what, "a %.*s object", static_cast<int>(name.size()), name.data());
  // name points into the tag string, so the text is copied into what before the tag is popped.
  duk_pop(ctx);
  TypeMismatchUnsafe(ctx, what);
}

// ---- text -----------------------------------------------------------------------------

namespace {
// Code points D800 to DFFF come out in the three-byte form too, which is how ToCesu8 writes
// surrogates: 0xD83D gives ED A0 BD.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The surrogate encoded at s[i] (ED A0..BF xx), or 0.
uint32_t SurrogateAt(std::string_view s, size_t i) {
  if (i + 3 > s.size()) return 0;
  auto b0 = static_cast<unsigned char>(s[i]);
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || !IsCont(b2)) return 0;
  // Rebuilds the code point from the low six bits of each trailing byte: ED A0 BD gives 0xD000 |
  // 0x800 | 0x3D = 0xD83D; 0 can never be a surrogate, so it marks no match.
  return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}
}  // namespace

std::string ToCesu8(std::string_view utf8) {
  if (!NeedsCesu8(utf8.data(), utf8.size())) return std::string(utf8);
  std::string out;
  // Each four-byte sequence becomes two three-byte ones, so the output is at most half again as
  // long.
  out.reserve(utf8.size() + utf8.size() / 2);
  for (size_t i = 0; i < utf8.size();) {
    auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 >= 0xF0 && b0 <= 0xF4 && i + 3 < utf8.size() && IsCont(utf8[i + 1]) &&
        IsCont(utf8[i + 2]) && IsCont(utf8[i + 3])) {
      auto cont = [&](size_t k) { return static_cast<unsigned char>(utf8[k]) & 0x3Fu; };
      uint32_t cp = ((b0 & 0x07u) << 18) | (cont(i + 1) << 12) | (cont(i + 2) << 6) | cont(i + 3);
      // Leaves out overlong forms below 0x10000 and values past 0x10FFFF; those bytes are copied
      // unchanged. For U+1F600, cp - 0x10000 is 0xF600, giving surrogates 0xD83D and 0xDE00.
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        AppendUtf8(&out, 0xD800 + (cp >> 10));
        AppendUtf8(&out, 0xDC00 + (cp & 0x3FF));
        i += 4;
        continue;
      }
    }
    // Every other byte, malformed ones included, is copied as it is.
    out.push_back(static_cast<char>(b0));
    ++i;
  }
  return out;
}

std::string ToUtf8(std::string_view cesu8) {
  // Every encoded surrogate starts with byte ED, so text without it needs no work.
  if (cesu8.find('\xED') == std::string_view::npos) return std::string(cesu8);
  std::string out;
  out.reserve(cesu8.size());
  for (size_t i = 0; i < cesu8.size();) {
    uint32_t hi = SurrogateAt(cesu8, i);
    if (hi == 0) {
      out.push_back(cesu8[i]);
      ++i;
      continue;
    }
    uint32_t lo = SurrogateAt(cesu8, i + 3);
    // Only a high surrogate followed by a low one joins: 0xD83D and 0xDE00 give 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (hi <= 0xDBFF && lo >= 0xDC00) {
      AppendUtf8(&out, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
      i += 6;
    } else {
      AppendUtf8(&out, 0xFFFD);  // a lone surrogate has no UTF-8 form
      // Only the three bytes of the lone surrogate are consumed, so a valid pair right after it is
      // still joined.
      i += 3;
    }
  }
  return out;
}

}  // namespace zep::script
