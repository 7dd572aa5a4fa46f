// The bridge between scripts and automation, in four parts: error guards
// (bridge_errors.cc), value conversion (bridge_values.cc), dispatch objects
// as Proxy wrappers (bridge_proxy.cc), and the globals scripts get from us
// (bridge_globals.cc: ActiveXObject, Enumerator, alert, confirm, prompt).
// This header holds what the parts share; engine.h declares what the engine
// calls.
//
// Layout of every function Duktape calls here (see duktape_env.h): a thin C
// entry that holds no C++ objects and does the throwing, and an "Impl" that
// does the C++ work and touches the heap only through calls that cannot
// fail or through nested safe calls. An Impl returns the count of values it
// leaves as the result, kThrow when the value at the top is to be thrown,
// or kFallback when the entry is to answer the plain JavaScript way.
#ifndef ZEPPROC_PLATFORM_SCRIPT_BRIDGE_H_
#define ZEPPROC_PLATFORM_SCRIPT_BRIDGE_H_

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/script/engine.h"

namespace zep::script::bridge {

inline constexpr duk_ret_t kThrow = -1000;
inline constexpr duk_ret_t kFallback = -1001;

// Hidden keys (Duktape's hidden symbols start with 0xFF): scripts cannot
// name them, and Proxy traps never see them.
#define ZEP_HIDDEN(name) "\xFF" name
inline constexpr const char* kIdKey = ZEP_HIDDEN("zepId");          // wrapper target: its id
inline constexpr const char* kTargetKey = ZEP_HIDDEN("zepTarget");  // method: the target
inline constexpr const char* kDispidKey = ZEP_HIDDEN("zepDispid");  // method: member id
inline constexpr const char* kFlagsKey = ZEP_HIDDEN("zepFlags");    // method: call flags
inline constexpr const char* kNameKey = ZEP_HIDDEN("zepName");      // method: member name
inline constexpr const char* kEnumKey = ZEP_HIDDEN("zepEnum");      // Enumerator: the enumerator
inline constexpr const char* kItemKey = ZEP_HIDDEN("zepItem");      // Enumerator: current element
inline constexpr const char* kEndKey = ZEP_HIDDEN("zepEnd");        // Enumerator: past the end
#undef ZEP_HIDDEN

inline constexpr const char* kSource = "ZEPPROC.ScriptControl";

// ---- error guards (bridge_errors.cc) -------------------------------------------

// Pushes an Error whose lineNumber is that of the innermost script line
// running (not of our C++ code).
void PushErrorRawUnsafe(duk_context* ctx, int32_t number, const char* description,
                        const char* source);
[[noreturn]] void ThrowRawUnsafe(duk_context* ctx, int32_t number, const char* description,
                                 const char* source = kSource);
[[noreturn]] void TypeMismatchUnsafe(duk_context* ctx, const char* what);
// Leaves a script Error made from `e` at the top; returns kThrow.
duk_ret_t ThrowError(duk_context* ctx, const Error& e);
// The error of a failed raw call on a dispatch object.
Error ErrorOfResult(int32_t hr, zep_excepinfo* ex, const char* what);
// A wrapper whose object the engine has already released: the error, and
// its text for frames that cannot build an Error.
inline constexpr const char* kObjectGoneText =
    "The object is no longer available: the script engine released it";
Error ObjectGone();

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

// ---- value conversion (bridge_values.cc) -----------------------------------------

// Pushes a wrapper proxy for `object`.
void PushWrapperUnsafe(duk_context* ctx, Engine& engine, zep_dispatch* object);
// The wrapped object of the value at idx (a wrapper proxy, or the target of
// one), with a reference of its own: a call on it may run scripts that drop
// the wrapper. A null object when there is none. Cannot fail.
Wrapped WrappedAt(duk_context* ctx, Engine& engine, duk_idx_t idx);
// Pushes `v`: returns 1, or kThrow with the failure at the top.
duk_ret_t PushSafe(duk_context* ctx, Engine& engine, const Variant& v);
// Reads `count` values from `first` on into *out: returns 0, or kThrow.
duk_ret_t ReadArgsSafe(duk_context* ctx, Engine& engine, duk_idx_t first, duk_idx_t count,
                       std::vector<Variant>* out);

// ---- dispatch proxies (bridge_proxy.cc) ------------------------------------------

// The traps of the wrappers' Proxy handler, and the wrappers' finalizer.
duk_ret_t GetTrap(duk_context* ctx);
duk_ret_t SetTrap(duk_context* ctx);
duk_ret_t FinalizeWrapper(duk_context* ctx);

}  // namespace zep::script::bridge

#endif  // ZEPPROC_PLATFORM_SCRIPT_BRIDGE_H_
