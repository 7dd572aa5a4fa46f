// The bridge between scripts and automation: values both ways, dispatch
// objects as Proxy wrappers, and the globals scripts get from us
// (ActiveXObject, Enumerator, alert, confirm, prompt).
//
// Layout of every function Duktape calls here (see duktape_env.h): a thin C
// entry that holds no C++ objects and does the throwing, and an "Impl" that
// does the C++ work and touches the heap only through calls that cannot
// fail or through nested safe calls. An Impl returns the count of values it
// leaves as the result, kThrow when the value at the top is to be thrown,
// or kFallback when the entry is to answer the plain JavaScript way.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "platform/automation/dates.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/registry.h"
#include "platform/script/engine.h"
#include "platform/script/script_control.h"
#include "platform/shell/user_interface.h"

namespace zep::script {

namespace {

constexpr duk_ret_t kThrow = -1000;
constexpr duk_ret_t kFallback = -1001;

// Hidden keys (Duktape's hidden symbols start with 0xFF): scripts cannot
// name them, and Proxy traps never see them.
#define ZEP_HIDDEN(name) "\xFF" name
constexpr const char* kIdKey = ZEP_HIDDEN("zepId");          // wrapper target: its id
constexpr const char* kTargetKey = ZEP_HIDDEN("zepTarget");  // method: the target
constexpr const char* kDispidKey = ZEP_HIDDEN("zepDispid");  // method: member id
constexpr const char* kFlagsKey = ZEP_HIDDEN("zepFlags");    // method: call flags
constexpr const char* kNameKey = ZEP_HIDDEN("zepName");      // method: member name
constexpr const char* kEnumKey = ZEP_HIDDEN("zepEnum");      // Enumerator: the enumerator
constexpr const char* kItemKey = ZEP_HIDDEN("zepItem");      // Enumerator: current element
constexpr const char* kEndKey = ZEP_HIDDEN("zepEnd");        // Enumerator: past the end
#undef ZEP_HIDDEN

constexpr const char* kSource = "ZEPPROC.ScriptControl";
constexpr int32_t kDispidNewEnum = -4;
constexpr int32_t kDispidNext = 1;
constexpr int32_t kDispidReset = 3;

// ---- errors -------------------------------------------------------------------

// Pushes an Error whose lineNumber is that of the innermost script line
// running (not of our C++ code).
void PushErrorRawUnsafe(duk_context* ctx, int32_t number, const char* description,
                        const char* source) {
  duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", description);
  duk_idx_t err = duk_get_top_index(ctx);
  duk_push_int(ctx, number);
  duk_put_prop_string(ctx, err, "number");
  duk_push_string(ctx, description);
  duk_put_prop_string(ctx, err, "description");
  duk_push_string(ctx, source);
  duk_put_prop_string(ctx, err, "source");
}

[[noreturn]] void ThrowRawUnsafe(duk_context* ctx, int32_t number, const char* description,
                                 const char* source = kSource) {
  PushErrorRawUnsafe(ctx, number, description, source);
  (void)duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

// Runs C++ code `f` from a frame that may raise Duktape errors: a C++
// exception becomes a script error once it is out of scope.
template <class F>
void CxxUnsafe(duk_context* ctx, F&& f) {
  int32_t number = 0;
  char text[512];
  try {
    f();
    return;
  } catch (const Error& e) {
    number = e.number();
    std::snprintf(text, sizeof text, "%s", e.description().c_str());
  } catch (const std::bad_alloc&) {
    number = zep::err::kOutOfMemory;
    std::snprintf(text, sizeof text, "Out of memory");
  } catch (const std::exception& e) {
    number = zep::err::kFail;
    std::snprintf(text, sizeof text, "%s", e.what());
  } catch (...) {
    number = zep::err::kFail;
    std::snprintf(text, sizeof text, "Unexpected failure");
  }
  ThrowRawUnsafe(ctx, number, text);
}

[[noreturn]] void TypeMismatchUnsafe(duk_context* ctx, const char* what) {
  char text[256];
  std::snprintf(text, sizeof text, "Type mismatch: %s has no automation value", what);
  ThrowRawUnsafe(ctx, zep::err::kTypeMismatch, text);
}

duk_ret_t PushErrorBody(duk_context* ctx, void* udata) {
  const auto* e = static_cast<const Error*>(udata);
  PushErrorRawUnsafe(ctx, e->number(), e->description().c_str(), e->source().c_str());
  return 1;
}

// Leaves a script Error made from `e` at the top; returns kThrow.
duk_ret_t ThrowError(duk_context* ctx, const Error& e) {
  // On failure the safe call leaves its own error at the top: thrown too.
  duk_safe_call(ctx, PushErrorBody, const_cast<Error*>(&e), 0, 1);
  return kThrow;
}

// The error of a failed raw call on a dispatch object.
Error ErrorOfResult(int32_t hr, zep_excepinfo* ex, const char* what) {
  if (hr == zep::err::kException) {
    return Error(ex->scode, ex->source ? ex->source : "",
                 ex->description ? ex->description : "Automation error");
  }
  return Error(
      hr, "ZEPPROC",
      fmt::format("Automation error 0x{:08X} calling {}", static_cast<uint32_t>(hr), what));
}

// Runs `f` (C++ work on the host's side) and turns what it throws into a
// script error at the top of the stack.
template <class F>
duk_ret_t Guarded(duk_context* ctx, F&& f) noexcept {
  std::optional<Error> failure;
  try {
    return f();
  } catch (const Error& e) {
    failure = e;
  } catch (const std::bad_alloc&) {
    failure.emplace(zep::err::kOutOfMemory, kSource, "Out of memory");
  } catch (const std::exception& e) {
    failure.emplace(zep::err::kFail, kSource, e.what());
  } catch (...) {
    failure.emplace(zep::err::kFail, kSource, "Unexpected failure");
  }
  return ThrowError(ctx, *failure);
}

// ---- values ---------------------------------------------------------------------

// Automation dates hold local time; script Dates hold milliseconds since
// 1970 UTC. Whole seconds cross.
bool MsFromAutomation(double days, double* ms) {
  std::tm tm = date::LocalTm(days);
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11)) return false;
  *ms = static_cast<double>(t) * 1000.0;
  return true;
}

bool AutomationFromMs(double ms, double* days) {
  if (!std::isfinite(ms)) return false;
  double secs = std::floor(ms / 1000.0 + 0.5);
  if (secs < -1e15 || secs > 1e15) return false;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return false;
  *days = date::FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
  return true;
}

bool NeedsCesu8(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0xF0) return true;
  }
  return false;
}

void PushWrapperUnsafe(duk_context* ctx, Engine& engine, zep_dispatch* object) {
  duk_push_object(ctx);  // the target; Object.prototype answers toString and the like
  double id = 0;
  CxxUnsafe(ctx, [&] { id = engine.AddWrapped(DispatchPtr(object)); });
  duk_push_number(ctx, id);
  duk_put_prop_string(ctx, -2, kIdKey);
  duk_push_heapptr(ctx, engine.finalizer);
  duk_set_finalizer(ctx, -2);
  duk_push_heapptr(ctx, engine.proxy_handler);
  duk_push_proxy(ctx, 0);
}

// The wrapped object of the value at idx (a wrapper proxy, or the target of
// one), with a reference of its own: a call on it may run scripts that drop
// the wrapper. A null object when there is none. Cannot fail.
Wrapped WrappedAt(duk_context* ctx, Engine& engine, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return {};
  Wrapped w;
  if (duk_get_prop_string(ctx, idx, kIdKey)) {
    if (Wrapped* found = engine.FindWrapped(duk_get_number(ctx, -1))) w = *found;
  }
  duk_pop(ctx);
  return w;
}

Error ObjectGone() {
  return Error(zep::err::kObjectNotSet, kSource,
               "The object is no longer available: the script engine released it");
}

struct PushJob {
  Engine* engine;
  const Variant* value;
};

duk_ret_t PushBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<PushJob*>(udata);
  PushVariantUnsafe(ctx, *job->engine, *job->value);
  return 1;
}

// Pushes `v`: returns 1, or kThrow with the failure at the top.
duk_ret_t PushSafe(duk_context* ctx, Engine& engine, const Variant& v) {
  PushJob job{&engine, &v};
  return duk_safe_call(ctx, PushBody, &job, 0, 1) == DUK_EXEC_SUCCESS ? 1 : kThrow;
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
    if (!duk_is_undefined(ctx, idx)) ReadVariantUnsafe(ctx, *job->engine, idx, &job->out->back());
  }
  return 0;
}

// Reads `count` values from `first` on into *out: returns 0, or kThrow.
duk_ret_t ReadArgsSafe(duk_context* ctx, Engine& engine, duk_idx_t first, duk_idx_t count,
                       std::vector<Variant>* out) {
  ReadArgsJob job{&engine, first, count, out};
  if (duk_safe_call(ctx, ReadArgsBody, &job, 0, 1) != DUK_EXEC_SUCCESS) return kThrow;
  duk_pop(ctx);
  return 0;
}

// ---- dispatch objects: member lookup ------------------------------------------------

enum class MemberKind {
  kUnknown,    // no such member
  kValue,      // a property read without arguments: read at once
  kFunction,   // a method, or a property read that takes arguments
  kWriteOnly,  // only written
  kProbe,      // a member of a foreign object: read it, or call it if it is a method
};

struct Member {
  MemberKind kind = MemberKind::kUnknown;
  int32_t dispid = 0;
  bool object_property = false;  // written by reference (our objects only)
};

Member Resolve(const Wrapped& w, const char* name, size_t len) {
  if (w.cls != nullptr) {
    const InterfaceInfo* iface = w.cls->iface;
    int32_t id = iface ? iface->IdOfName(std::string_view(name, len)) : -1;
    if (id == -1) return {};
    bool method = false, get_now = false, get_args = false, let = false, set = false;
    for (const auto& m : iface->members) {
      if (m.dispid != id) continue;
      if (m.kind == kMethod) method = true;
      if (m.kind == kGet) (m.required_count() > 0 ? get_args : get_now) = true;
      if (m.kind == kLet) let = true;
      if (m.kind == kSet) set = true;
    }
    bool object_property = set && !let;
    if (method || get_args) return {MemberKind::kFunction, id, object_property};
    if (get_now) return {MemberKind::kValue, id, object_property};
    if (let || set) return {MemberKind::kWriteOnly, id, object_property};
    return {};
  }
  zep_dispatch* p = w.object.get();
  int32_t id = 0;
  if (p->vtbl->GetIDsOfNames(p, name, &id) < 0) return {};
  return {MemberKind::kProbe, id};
}

// Names that JavaScript itself asks objects for (conversions, JSON); when
// the object has no member of the name, they answer as for a plain object.
bool IsProtocolName(std::string_view name) {
  static constexpr const char* kNames[] = {
      "toString",       "valueOf",       "toLocaleString",       "toJSON",    "constructor",
      "hasOwnProperty", "isPrototypeOf", "propertyIsEnumerable", "__proto__", "then"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

std::string MemberText(const Wrapped& w, std::string_view name) {
  if (w.cls != nullptr) return fmt::format("{}.{}", w.cls->name, name);
  return fmt::format("'{}'", name);
}

Error NotSupported(const Wrapped& w, std::string_view name) {
  return Error(zep::err::kNotSupported, "ZEPPROC",
               "Object doesn't support this property or method: " + MemberText(w, name));
}

struct MethodJob {
  int32_t dispid;
  uint16_t flags;
  const char* name;
  size_t len;
};

duk_ret_t MethodCall(duk_context* ctx);

duk_ret_t PushMethodBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<MethodJob*>(udata);
  duk_push_c_function(ctx, MethodCall, DUK_VARARGS);
  duk_dup(ctx, 0);  // the target of the trap that asked
  duk_put_prop_string(ctx, -2, kTargetKey);
  duk_push_int(ctx, job->dispid);
  duk_put_prop_string(ctx, -2, kDispidKey);
  duk_push_uint(ctx, job->flags);
  duk_put_prop_string(ctx, -2, kFlagsKey);
  duk_push_lstring(ctx, job->name, job->len);
  duk_put_prop_string(ctx, -2, kNameKey);
  return 1;
}

// Pushes a function that calls member `dispid` of the target at index 0.
duk_ret_t PushMethodSafe(duk_context* ctx, int32_t dispid, uint16_t flags, const char* name,
                         size_t len) {
  MethodJob job{dispid, flags, name, len};
  return duk_safe_call(ctx, PushMethodBody, &job, 0, 1) == DUK_EXEC_SUCCESS ? 1 : kThrow;
}

// ---- dispatch objects: the traps ----------------------------------------------------

// get(target, key, receiver)
duk_ret_t GetTrapImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  Wrapped w = WrappedAt(ctx, engine, 0);
  if (!w.object) return ThrowError(ctx, ObjectGone());
  size_t len = 0;
  const char* key = duk_get_lstring(ctx, 1, &len);
  return Guarded(ctx, [&]() -> duk_ret_t {
    std::string_view name(key, len);
    Member m = Resolve(w, key, len);
    switch (m.kind) {
      case MemberKind::kUnknown:
        if (IsProtocolName(name)) return kFallback;
        throw NotSupported(w, name);
      case MemberKind::kFunction:
        return PushMethodSafe(ctx, m.dispid, kMethod, key, len);
      case MemberKind::kWriteOnly:
        throw Error(zep::err::kNotSupported, "ZEPPROC",
                    "Property " + MemberText(w, name) + " can be written but not read");
      case MemberKind::kValue: {
        std::vector<Variant> none;
        Variant v = w.object.Invoke(m.dispid, kGet, none, name);
        return PushSafe(ctx, engine, v);
      }
      case MemberKind::kProbe: {
        // No type information: read it; a member that is not a property
        // read answers "not found" or "wrong argument count" and is called.
        std::vector<Variant> none;
        Variant v;
        try {
          v = w.object.Invoke(m.dispid, kGet, none, name);
        } catch (const Error& e) {
          if (e.number() != zep::err::kNotSupported && e.number() != zep::err::kWrongArgCount) {
            throw;
          }
          return PushMethodSafe(ctx, m.dispid, kMethod, key, len);
        }
        return PushSafe(ctx, engine, v);
      }
    }
    return kFallback;
  });
}

duk_ret_t GetTrap(duk_context* ctx) {
  duk_ret_t rc = kFallback;
  if (!duk_is_symbol(ctx, 1) && duk_is_string(ctx, 1)) rc = GetTrapImpl(ctx);
  if (rc == kThrow) return duk_throw(ctx);
  if (rc == kFallback) {
    duk_dup(ctx, 1);
    duk_get_prop(ctx, 0);
  }
  return 1;
}

// set(target, key, value, receiver)
duk_ret_t SetTrapImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  Wrapped w = WrappedAt(ctx, engine, 0);
  if (!w.object) return ThrowError(ctx, ObjectGone());
  size_t len = 0;
  const char* key = duk_get_lstring(ctx, 1, &len);
  std::vector<Variant> args;
  if (ReadArgsSafe(ctx, engine, 2, 1, &args) == kThrow) return kThrow;
  return Guarded(ctx, [&]() -> duk_ret_t {
    std::string_view name(key, len);
    if (args[0].IsMissing()) args[0] = Variant();  // undefined assigned: empty
    Member m = Resolve(w, key, len);
    if (m.kind == MemberKind::kUnknown) throw NotSupported(w, name);
    // An object is assigned by reference, other values by value; each falls
    // back on the other (our own objects do so by themselves). null given to
    // an object property is "no object".
    Variant value = args[0];
    bool by_ref = value.IsObject();
    if (value.IsNull() && (m.object_property || w.cls == nullptr)) {
      args[0] = Variant::Object(DispatchPtr());
      by_ref = true;
    }
    if (w.cls == nullptr && by_ref) {
      try {
        w.object.Invoke(m.dispid, kSet, args, name);
        return 0;
      } catch (const Error& e) {
        if (e.number() != zep::err::kNotSupported) throw;
      }
      args[0] = value;
      by_ref = false;
    }
    w.object.Invoke(m.dispid, by_ref ? kSet : kLet, args, name);
    return 0;
  });
}

duk_ret_t SetTrap(duk_context* ctx) {
  duk_ret_t rc = kFallback;
  if (!duk_is_symbol(ctx, 1) && duk_is_string(ctx, 1)) rc = SetTrapImpl(ctx);
  if (rc == kThrow) return duk_throw(ctx);
  if (rc == kFallback) {
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    duk_put_prop(ctx, 0);
  }
  duk_push_true(ctx);
  return 1;
}

// The function that a member read gives for a method: calls it with the
// arguments it gets.
duk_ret_t MethodCallImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  duk_idx_t nargs = duk_get_top(ctx);
  duk_push_current_function(ctx);
  duk_idx_t fn = duk_get_top_index(ctx);
  duk_get_prop_string(ctx, fn, kTargetKey);
  Wrapped w = WrappedAt(ctx, engine, -1);
  duk_get_prop_string(ctx, fn, kDispidKey);
  int32_t dispid = duk_get_int(ctx, -1);
  duk_get_prop_string(ctx, fn, kFlagsKey);
  auto flags = static_cast<uint16_t>(duk_get_uint(ctx, -1));
  duk_get_prop_string(ctx, fn, kNameKey);
  size_t len = 0;
  const char* name = duk_get_lstring(ctx, -1, &len);
  if (!w.object) return ThrowError(ctx, ObjectGone());

  std::vector<Variant> args;
  if (ReadArgsSafe(ctx, engine, 0, nargs, &args) == kThrow) return kThrow;
  return Guarded(ctx, [&]() -> duk_ret_t {
    while (!args.empty() && args.back().IsMissing()) args.pop_back();
    Variant r = w.object.Invoke(dispid, flags, args, std::string_view(name ? name : "", len));
    return PushSafe(ctx, engine, r);
  });
}

duk_ret_t MethodCall(duk_context* ctx) {
  duk_ret_t rc = MethodCallImpl(ctx);
  if (rc == kThrow) return duk_throw(ctx);
  return rc;
}

// Releases the reference of a wrapper whose target the collector frees.
duk_ret_t FinalizeWrapper(duk_context* ctx) {
  Engine& engine = Engine::Of(ctx);
  if (duk_get_prop_string(ctx, 0, kIdKey)) {
    double id = duk_get_number(ctx, -1);
    try {
      engine.DropWrapped(id);
    } catch (...) {
    }
  }
  return 0;
}

// ---- Enumerator -------------------------------------------------------------------

struct StoreJob {
  Engine* engine;
  duk_idx_t self;
  const Variant* item;
  bool end;
};

duk_ret_t StoreItemBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<StoreJob*>(udata);
  PushVariantUnsafe(ctx, *job->engine, *job->item);
  duk_put_prop_string(ctx, job->self, kItemKey);
  duk_push_boolean(ctx, job->end);
  duk_put_prop_string(ctx, job->self, kEndKey);
  return 0;
}

duk_ret_t StoreEnumBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<StoreJob*>(udata);
  PushVariantUnsafe(ctx, *job->engine, *job->item);
  duk_put_prop_string(ctx, job->self, kEnumKey);
  return 0;
}

// The enumerator behind Enumerator object `self`, or null for an empty one.
Wrapped EnumOf(duk_context* ctx, Engine& engine, duk_idx_t self) {
  duk_get_prop_string(ctx, self, kEnumKey);
  Wrapped w = WrappedAt(ctx, engine, -1);
  duk_pop(ctx);
  return w;
}

// Fetches the next element into `self`: returns 0 or kThrow.
duk_ret_t Advance(duk_context* ctx, Engine& engine, duk_idx_t self) noexcept {
  Wrapped w = EnumOf(ctx, engine, self);
  return Guarded(ctx, [&]() -> duk_ret_t {
    Variant item;
    bool end = true;
    if (w.object) {
      zep_dispatch* p = w.object.get();
      zep_variant result{};
      zep_excepinfo ex{};
      int32_t hr = p->vtbl->Invoke(p, kDispidNext, kMethod, nullptr, 0, &result, &ex);
      item = Variant::Adopt(&result);
      if (hr < 0) {
        Error e = ErrorOfResult(hr, &ex, "Next of an enumerator");
        zep_excepinfo_clear(&ex);
        throw e;
      }
      zep_excepinfo_clear(&ex);
      end = hr != 0;
      if (end) item = Variant();
    }
    StoreJob job{&engine, self, &item, end};
    if (duk_safe_call(ctx, StoreItemBody, &job, 0, 1) != DUK_EXEC_SUCCESS) return kThrow;
    duk_pop(ctx);
    return 0;
  });
}

// new Enumerator(collection): [collection this]
duk_ret_t EnumeratorStartImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  Wrapped coll = WrappedAt(ctx, engine, 0);
  if (!coll.object) {
    return ThrowError(ctx, Error(zep::err::kTypeMismatch, kSource,
                                 "Enumerator needs a collection object (one with NewEnum), such "
                                 "as new Enumerator(Application.Tasks())"));
  }
  duk_ret_t rc = Guarded(ctx, [&]() -> duk_ret_t {
    std::vector<Variant> none;
    Variant en = coll.object.Invoke(kDispidNewEnum, kGet | kMethod, none, "NewEnum");
    if (!en.IsObject() || !en.ToObject()) {
      throw Error(zep::err::kNotSupported, kSource,
                  "Enumerator: the collection's NewEnum gave no enumerator object");
    }
    StoreJob job{&engine, 1, &en, false};
    if (duk_safe_call(ctx, StoreEnumBody, &job, 0, 1) != DUK_EXEC_SUCCESS) return kThrow;
    duk_pop(ctx);
    return 0;
  });
  if (rc == kThrow) return kThrow;
  return Advance(ctx, engine, 1);
}

duk_ret_t EnumeratorCtor(duk_context* ctx) {
  if (!duk_is_constructor_call(ctx)) {
    ThrowUnsafe(ctx, DUK_ERR_TYPE_ERROR,
                "Enumerator must be created with new: new Enumerator(collection)");
  }
  duk_push_this(ctx);  // [collection this]
  if (duk_is_null_or_undefined(ctx, 0)) {
    duk_push_true(ctx);
    duk_put_prop_string(ctx, 1, kEndKey);
    return 0;
  }
  if (EnumeratorStartImpl(ctx) == kThrow) return duk_throw(ctx);
  return 0;
}

// Pushes `this` of an Enumerator method (index 0: they take no arguments).
void PushEnumeratorThis(duk_context* ctx) {
  duk_set_top(ctx, 0);
  duk_push_this(ctx);
  if (!duk_is_object(ctx, 0)) {
    ThrowUnsafe(ctx, DUK_ERR_TYPE_ERROR, "not an Enumerator: use new Enumerator(collection)");
  }
}

duk_ret_t EnumeratorAtEnd(duk_context* ctx) {
  PushEnumeratorThis(ctx);
  duk_get_prop_string(ctx, 0, kEndKey);
  duk_push_boolean(ctx, duk_is_undefined(ctx, -1) || duk_to_boolean(ctx, -1));
  return 1;
}

duk_ret_t EnumeratorItem(duk_context* ctx) {
  PushEnumeratorThis(ctx);
  duk_get_prop_string(ctx, 0, kItemKey);
  return 1;
}

duk_ret_t EnumeratorMoveNext(duk_context* ctx) {
  PushEnumeratorThis(ctx);
  duk_get_prop_string(ctx, 0, kEndKey);
  bool end = duk_is_undefined(ctx, -1) || duk_to_boolean(ctx, -1);
  duk_pop(ctx);
  if (!end && Advance(ctx, Engine::Of(ctx), 0) == kThrow) return duk_throw(ctx);
  return 0;
}

duk_ret_t EnumeratorMoveFirstImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  Wrapped w = EnumOf(ctx, engine, 0);
  if (!w.object) return 0;
  duk_ret_t rc = Guarded(ctx, [&]() -> duk_ret_t {
    std::vector<Variant> none;
    w.object.Invoke(kDispidReset, kMethod, none, "Reset");
    return 0;
  });
  if (rc == kThrow) return kThrow;
  return Advance(ctx, engine, 0);
}

duk_ret_t EnumeratorMoveFirst(duk_context* ctx) {
  PushEnumeratorThis(ctx);
  if (EnumeratorMoveFirstImpl(ctx) == kThrow) return duk_throw(ctx);
  return 0;
}

// ---- ActiveXObject ------------------------------------------------------------------

duk_ret_t ActiveXImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  size_t len = 0;
  const char* p = duk_get_lstring(ctx, 0, &len);
  return Guarded(ctx, [&]() -> duk_ret_t {
    std::string progid = ToUtf8(std::string_view(p, len));
    if (engine.options().use_safe_subset) {
      throw Error(zep::err::kCannotCreateObject, kSource,
                  fmt::format("Cannot create object '{}': scripts may not create objects while "
                              "the script control's UseSafeSubset is True "
                              "(ScriptUseSafeSubset in the definition file)",
                              progid));
    }
    DispatchPtr object = registry::CreateObject(progid);
    return PushSafe(ctx, engine, Variant::Object(object));
  });
}

duk_ret_t ActiveXObjectCtor(duk_context* ctx) {
  if (!duk_is_string(ctx, 0) || duk_is_symbol(ctx, 0)) {
    ThrowUnsafe(ctx, DUK_ERR_TYPE_ERROR,
                "ActiveXObject needs the programmatic identifier of a class, such as "
                "new ActiveXObject(\"ZEPCPT.Utility\")");
  }
  duk_ret_t rc = ActiveXImpl(ctx);
  if (rc == kThrow) return duk_throw(ctx);
  return rc;  // an object returned by a constructor replaces `this`
}

// ---- alert, confirm, prompt -----------------------------------------------------------

enum class Dialog { kAlert, kConfirm, kPrompt };

duk_ret_t DialogImpl(duk_context* ctx, Dialog kind) noexcept {
  Engine& engine = Engine::Of(ctx);
  size_t len = 0, default_len = 0;
  const char* text = duk_get_lstring(ctx, 0, &len);
  const char* default_text = duk_get_lstring(ctx, 1, &default_len);
  return Guarded(ctx, [&]() -> duk_ret_t {
    std::string message = ToUtf8(std::string_view(text, len));
    auto& ui = shell::CurrentUserInterface();
    switch (kind) {
      case Dialog::kAlert:
        ui.MessageBox(message, shell::box::kOkOnly, "Script");
        return 0;
      case Dialog::kConfirm: {
        int answer = ui.MessageBox(message, shell::box::kOkCancel, "Script");
        duk_push_boolean(ctx, answer == shell::box::kOk);
        return 1;
      }
      case Dialog::kPrompt: {
        int answer = ui.MessageBox(message, shell::box::kOkCancel, "Script");
        if (answer == shell::box::kCancel) {
          duk_push_null(ctx);
          return 1;
        }
        return PushSafe(ctx, engine,
                        Variant::Text(ToUtf8(std::string_view(default_text, default_len))));
      }
    }
    return 0;
  });
}

duk_ret_t ShowDialog(duk_context* ctx, Dialog kind, const char* name) {
  if (!Engine::Of(ctx).options().allow_ui) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Permission denied: the script called %s, but the script control's AllowUI "
                  "is False (ScriptAllowUI in the definition file)",
                  name);
    ThrowRawUnsafe(ctx, zep::err::kPermissionDenied, text);
  }
  // The texts, as JavaScript converts them (which may run script code).
  duk_set_top(ctx, 2);
  if (duk_is_undefined(ctx, 0)) {
    duk_push_string(ctx, "");
    duk_replace(ctx, 0);
  }
  duk_to_string(ctx, 0);
  if (duk_is_undefined(ctx, 1)) {
    duk_push_string(ctx, "");
    duk_replace(ctx, 1);
  }
  duk_to_string(ctx, 1);
  duk_ret_t rc = DialogImpl(ctx, kind);
  if (rc == kThrow) return duk_throw(ctx);
  return rc;
}

duk_ret_t Alert(duk_context* ctx) { return ShowDialog(ctx, Dialog::kAlert, "alert"); }
duk_ret_t Confirm(duk_context* ctx) { return ShowDialog(ctx, Dialog::kConfirm, "confirm"); }
duk_ret_t Prompt(duk_context* ctx) { return ShowDialog(ctx, Dialog::kPrompt, "prompt"); }

duk_ret_t FatalProbe(duk_context* ctx) {
  duk_fatal(ctx, duk_safe_to_string(ctx, 0));
  return 0;
}

// ---- installation ---------------------------------------------------------------------

void* StashUnsafe(duk_context* ctx, const char* key) {
  void* p = duk_get_heapptr(ctx, -1);
  duk_push_heap_stash(ctx);
  duk_dup(ctx, -2);
  duk_put_prop_string(ctx, -2, key);
  duk_pop_2(ctx);
  return p;
}

void DefineFunctionUnsafe(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function fn,
                          duk_idx_t nargs) {
  duk_push_c_function(ctx, fn, nargs);
  duk_put_prop_string(ctx, obj, name);
}

}  // namespace

void InstallBuiltinsUnsafe(duk_context* ctx, Engine& engine) {
  duk_push_object(ctx);
  DefineFunctionUnsafe(ctx, -2, "get", GetTrap, 3);
  DefineFunctionUnsafe(ctx, -2, "set", SetTrap, 4);
  engine.proxy_handler = StashUnsafe(ctx, "zepProxyHandler");

  duk_push_c_function(ctx, FinalizeWrapper, 2);
  engine.finalizer = StashUnsafe(ctx, "zepFinalizer");

  duk_get_global_string(ctx, "Date");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "getTime");
  engine.date_get_time = StashUnsafe(ctx, "zepDateGetTime");
  duk_pop(ctx);
  engine.date_ctor = StashUnsafe(ctx, "zepDate");

  duk_get_global_string(ctx, "Object");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "toString");
  engine.object_to_string = StashUnsafe(ctx, "zepObjectToString");
  engine.object_prototype = StashUnsafe(ctx, "zepObjectPrototype");
  duk_pop(ctx);

  duk_get_global_string(ctx, "Array");
  duk_get_prop_string(ctx, -1, "prototype");
  engine.array_prototype = StashUnsafe(ctx, "zepArrayPrototype");
  duk_pop(ctx);
  InstallArrayJoinUnsafe(ctx, engine);

  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  DefineFunctionUnsafe(ctx, global, "ActiveXObject", ActiveXObjectCtor, 1);
  DefineFunctionUnsafe(ctx, global, "alert", Alert, DUK_VARARGS);
  DefineFunctionUnsafe(ctx, global, "confirm", Confirm, DUK_VARARGS);
  DefineFunctionUnsafe(ctx, global, "prompt", Prompt, DUK_VARARGS);
  if (FatalProbeEnabled()) DefineFunctionUnsafe(ctx, global, "__zepFatal", FatalProbe, 1);
  // Duktape's own object (finalizers, the collector, coroutines) is no part
  // of JScript, and would let a script release what its wrappers hold.
  duk_del_prop_string(ctx, global, "Duktape");

  duk_push_c_function(ctx, EnumeratorCtor, 1);
  duk_push_object(ctx);
  DefineFunctionUnsafe(ctx, -2, "atEnd", EnumeratorAtEnd, 0);
  DefineFunctionUnsafe(ctx, -2, "item", EnumeratorItem, 0);
  DefineFunctionUnsafe(ctx, -2, "moveNext", EnumeratorMoveNext, 0);
  DefineFunctionUnsafe(ctx, -2, "moveFirst", EnumeratorMoveFirst, 0);
  duk_put_prop_string(ctx, -2, "prototype");
  duk_put_prop_string(ctx, global, "Enumerator");
  duk_pop(ctx);
}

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
      const char* p = r.bstrVal != nullptr ? r.bstrVal : "";
      size_t n = r.bstrVal != nullptr ? zep_string_len(r.bstrVal) : 0;
      if (NeedsCesu8(p, n)) {
        CxxUnsafe(ctx, [&] { engine.scratch = ToCesu8(std::string_view(p, n)); });
        duk_push_lstring(ctx, engine.scratch.data(), engine.scratch.size());
      } else {
        duk_push_lstring(ctx, p, n);
      }
      return;
    }
    case ZEP_VT_DATE: {
      double ms = 0;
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
      bool whole =
          std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0;
      CxxUnsafe(ctx, [&] { *out = whole ? Variant::I4(static_cast<int32_t>(d)) : Variant::R8(d); });
      return;
    }
    case DUK_TYPE_STRING: {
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
    if (w == nullptr) {
      ThrowRawUnsafe(ctx, zep::err::kObjectNotSet,
                     "The object is no longer available: the script engine released it");
    }
    CxxUnsafe(ctx, [&] { *out = Variant::Object(w->object); });
    return;
  }
  duk_pop(ctx);
  if (duk_is_function(ctx, idx)) TypeMismatchUnsafe(ctx, "a function");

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
  if (name.size() > 9 && name.substr(0, 8) == "[object ") name = name.substr(8, name.size() - 9);
  char what[96];
  std::snprintf(what, sizeof what, "a %.*s object", static_cast<int>(name.size()), name.data());
  duk_pop(ctx);
  TypeMismatchUnsafe(ctx, what);
}

void ThrowUnsafe(duk_context* ctx, duk_errcode_t code, const char* message) {
  duk_push_error_object_raw(ctx, code, nullptr, 0, "%s", message);
  (void)duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

void PushErrorUnsafe(duk_context* ctx, const Error& e) {
  PushErrorRawUnsafe(ctx, e.number(), e.description().c_str(), e.source().c_str());
}

// ---- text -----------------------------------------------------------------------------

namespace {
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
  return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}
}  // namespace

std::string ToCesu8(std::string_view utf8) {
  if (!NeedsCesu8(utf8.data(), utf8.size())) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  for (size_t i = 0; i < utf8.size();) {
    auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 >= 0xF0 && b0 <= 0xF4 && i + 3 < utf8.size() && IsCont(utf8[i + 1]) &&
        IsCont(utf8[i + 2]) && IsCont(utf8[i + 3])) {
      auto cont = [&](size_t k) { return static_cast<unsigned char>(utf8[k]) & 0x3Fu; };
      uint32_t cp = ((b0 & 0x07u) << 18) | (cont(i + 1) << 12) | (cont(i + 2) << 6) | cont(i + 3);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        AppendUtf8(&out, 0xD800 + (cp >> 10));
        AppendUtf8(&out, 0xDC00 + (cp & 0x3FF));
        i += 4;
        continue;
      }
    }
    out.push_back(static_cast<char>(b0));
    ++i;
  }
  return out;
}

std::string ToUtf8(std::string_view cesu8) {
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
    if (hi <= 0xDBFF && lo >= 0xDC00) {
      AppendUtf8(&out, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
      i += 6;
    } else {
      AppendUtf8(&out, 0xFFFD);  // a lone surrogate has no UTF-8 form
      i += 3;
    }
  }
  return out;
}

}  // namespace zep::script
