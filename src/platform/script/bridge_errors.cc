// Error guards of the bridge: script errors made from automation errors and
// the other way round, so that neither a C++ exception nor a Duktape error
// crosses a frame it must not.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "platform/script/bridge.h"

namespace zep::script {
namespace bridge {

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
                                 const char* source) {
  PushErrorRawUnsafe(ctx, number, description, source);
  (void)duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

[[noreturn]] void TypeMismatchUnsafe(duk_context* ctx, const char* what) {
  char text[256];
  std::snprintf(text, sizeof text, "Type mismatch: %s has no automation value", what);
  ThrowRawUnsafe(ctx, zep::err::kTypeMismatch, text);
}

namespace {
duk_ret_t PushErrorBody(duk_context* ctx, void* udata) {
  const auto* e = static_cast<const Error*>(udata);
  PushErrorRawUnsafe(ctx, e->number(), e->description().c_str(), e->source().c_str());
  return 1;
}
}  // namespace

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

Error ObjectGone() { return Error(zep::err::kObjectNotSet, kSource, kObjectGoneText); }

}  // namespace bridge

void ThrowUnsafe(duk_context* ctx, duk_errcode_t code, const char* message) {
  duk_push_error_object_raw(ctx, code, nullptr, 0, "%s", message);
  (void)duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

void PushErrorUnsafe(duk_context* ctx, const Error& e) {
  bridge::PushErrorRawUnsafe(ctx, e.number(), e.description().c_str(), e.source().c_str());
}

}  // namespace zep::script
