// The globals scripts get from the bridge: ActiveXObject, Enumerator,
// alert, confirm and prompt, and the installation of the bridge in a fresh
// heap.
#include <fmt/format.h>

#include <string>

#include "platform/automation/enumerator.h"
#include "platform/automation/registry.h"
#include "platform/script/bridge.h"
#include "platform/shell/user_interface.h"

namespace zep::script {
namespace bridge {
namespace {

// ---- Enumerator -------------------------------------------------------------------

struct StoreJob {
  Engine* engine;
  // Absolute stack index of the Enumerator object (0 or 1 at the call sites). The store bodies use
  // it unchanged inside the safe call.
  duk_idx_t self;
  // Borrowed: the Variant must live until the safe call returns.
  const Variant* item;
  bool end;
};

// Runs under duk_safe_call, so a failed push or property write becomes a return code in Advance
// rather than a Duktape error unwinding through its C++ frame. Writes the item first, then the end
// flag.
duk_ret_t StoreItemBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<StoreJob*>(udata);
  PushVariantUnsafe(ctx, *job->engine, *job->item);
  duk_put_prop_string(ctx, job->self, kItemKey);
  duk_push_boolean(ctx, job->end);
  duk_put_prop_string(ctx, job->self, kEndKey);
  return 0;
}

// Same scheme as StoreItemBody. It keeps the enumerator from NewEnum under the hidden kEnumKey of
// the new Enumerator.
duk_ret_t StoreEnumBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<StoreJob*>(udata);
  PushVariantUnsafe(ctx, *job->engine, *job->item);
  duk_put_prop_string(ctx, job->self, kEnumKey);
  return 0;
}

// The enumerator behind Enumerator object `self`, or null for an empty one.
Wrapped EnumOf(duk_context* ctx, Engine& engine, duk_idx_t self) {
  // An Enumerator built from null or undefined has no kEnumKey, so WrappedAt sees undefined and
  // returns a null object.
  duk_get_prop_string(ctx, self, kEnumKey);
  Wrapped w = WrappedAt(ctx, engine, -1);
  duk_pop(ctx);
  return w;
}

// Fetches the next element into `self`: returns 0 or kThrow.
duk_ret_t Advance(duk_context* ctx, Engine& engine, duk_idx_t self) noexcept {
  // Fetched before Guarded, and w holds its own reference: Next may run scripts that drop the
  // wrapper.
  Wrapped w = EnumOf(ctx, engine, self);
  return Guarded(ctx, [&]() -> duk_ret_t {
    Variant item;
    bool end = true;
    if (w.object) {
      zep_dispatch* p = w.object.get();
      zep_variant result{};
      zep_excepinfo ex{};
      int32_t hr = p->vtbl->Invoke(p, kEnumNext, kMethod, nullptr, 0, &result, &ex);
      // The result is adopted before hr is checked, so anything the call left in it is released on
      // the failure path too.
      item = Variant::Adopt(&result);
      // A negative hr is a failure. The exception info is cleared before throwing, and Guarded
      // turns the Error into a script error.
      if (hr < 0) {
        Error e = ErrorOfResult(hr, &ex, "Next of an enumerator");
        zep_excepinfo_clear(&ex);
        throw e;
      }
      zep_excepinfo_clear(&ex);
      // Any non-negative result other than 0 counts as past the end. The item is then emptied, so
      // item() does not keep the last element.
      end = hr != 0;
      if (end) item = Variant();
    }
    StoreJob job{&engine, self, &item, end};
    // On failure the safe call's error is at the top and becomes kThrow. On success its single
    // return value is popped.
    if (duk_safe_call(ctx, StoreItemBody, &job, 0, 1) != DUK_EXEC_SUCCESS) return kThrow;
    duk_pop(ctx);
    return 0;
  });
}

// new Enumerator(collection): [collection this]
duk_ret_t EnumeratorStartImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  // Stack here is [collection this], so index 0 is the collection.
  Wrapped coll = WrappedAt(ctx, engine, 0);
  if (!coll.object) {
    return ThrowError(ctx, Error(zep::err::kTypeMismatch, kSource,
                                 "Enumerator needs a collection object (one with NewEnum), such "
                                 "as new Enumerator(Application.Tasks())"));
  }
  duk_ret_t rc = Guarded(ctx, [&]() -> duk_ret_t {
    std::vector<Variant> none;
    // NewEnum is invoked as a property get or a method call, whichever the object accepts.
    Variant en = coll.object.Invoke(kNewEnumId, kGet | kMethod, none, "NewEnum");
    if (!en.IsObject() || !en.ToObject()) {
      throw Error(zep::err::kNotSupported, kSource,
                  "Enumerator: the collection's NewEnum gave no enumerator object");
    }
    StoreJob job{&engine, 1, &en, false};
    if (duk_safe_call(ctx, StoreEnumBody, &job, 0, 1) != DUK_EXEC_SUCCESS) return kThrow;
    duk_pop(ctx);
    return 0;
  });
  // If storing the enumerator failed, the first element is not fetched.
  if (rc == kThrow) return kThrow;
  // Fetches the first element, so item() and atEnd() are valid right after construction.
  return Advance(ctx, engine, 1);
}

duk_ret_t EnumeratorCtor(duk_context* ctx) {
  if (!duk_is_constructor_call(ctx)) {
    ThrowUnsafe(ctx, DUK_ERR_TYPE_ERROR,
                "Enumerator must be created with new: new Enumerator(collection)");
  }
  duk_push_this(ctx);  // [collection this]
  // A null or undefined collection gives an empty Enumerator: atEnd() is true, and moveNext and
  // moveFirst do nothing.
  if (duk_is_null_or_undefined(ctx, 0)) {
    duk_push_true(ctx);
    duk_put_prop_string(ctx, 1, kEndKey);
    return 0;
  }
  // The Impl is noexcept and leaves the error at the top. It is thrown here, where no C++ objects
  // are alive.
  if (EnumeratorStartImpl(ctx) == kThrow) return duk_throw(ctx);
  return 0;
}

// Pushes `this` of an Enumerator method (index 0: they take no arguments).
void PushEnumeratorThis(duk_context* ctx) {
  // Dropping any arguments puts `this` at index 0, which every Enumerator method uses as self.
  duk_set_top(ctx, 0);
  duk_push_this(ctx);
  if (!duk_is_object(ctx, 0)) {
    ThrowUnsafe(ctx, DUK_ERR_TYPE_ERROR, "not an Enumerator: use new Enumerator(collection)");
  }
}

duk_ret_t EnumeratorAtEnd(duk_context* ctx) {
  PushEnumeratorThis(ctx);
  duk_get_prop_string(ctx, 0, kEndKey);
  // An object never set up by the constructor has no kEndKey and counts as at end.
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
  // At the end, moveNext does nothing rather than calling Next again.
  bool end = duk_is_undefined(ctx, -1) || duk_to_boolean(ctx, -1);
  duk_pop(ctx);
  if (!end && Advance(ctx, Engine::Of(ctx), 0) == kThrow) return duk_throw(ctx);
  return 0;
}

duk_ret_t EnumeratorMoveFirstImpl(duk_context* ctx) noexcept {
  Engine& engine = Engine::Of(ctx);
  Wrapped w = EnumOf(ctx, engine, 0);
  // An empty Enumerator has nothing to reset.
  if (!w.object) return 0;
  duk_ret_t rc = Guarded(ctx, [&]() -> duk_ret_t {
    std::vector<Variant> none;
    // The return value of Reset is ignored. A failure it throws becomes a script error through
    // Guarded, and the first element is not fetched.
    w.object.Invoke(kEnumReset, kMethod, none, "Reset");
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
  // ActiveXObjectCtor has already checked that index 0 is a string, so p is non-null and stays
  // valid while that string stays on the stack.
  const char* p = duk_get_lstring(ctx, 0, &len);
  return Guarded(ctx, [&]() -> duk_ret_t {
    std::string progid = ToUtf8(std::string_view(p, len));
    // Checked before any class lookup, so nothing is created under the safe subset.
    if (engine.options().use_safe_subset) {
      throw Error(zep::err::kCannotCreateObject, kSource,
                  fmt::format("Cannot create object '{}': scripts may not create objects while "
                              "the script control's UseSafeSubset is True "
                              "(ScriptUseSafeSubset in the definition file)",
                              progid));
    }
    DispatchPtr object = registry::CreateObject(progid);
    // Returns 1 with the wrapper at the top. The constructor then returns it in place of `this`.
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

// ShowDialog has already turned indices 0 and 1 into strings.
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
        // Returns no value, so alert() yields undefined.
        ui.MessageBox(message, shell::box::kOkOnly, "Script");
        return 0;
      case Dialog::kConfirm: {
        int answer = ui.MessageBox(message, shell::box::kOkCancel, "Script");
        duk_push_boolean(ctx, answer == shell::box::kOk);
        return 1;
      }
      case Dialog::kPrompt: {
        // The box has only OK and Cancel. OK returns the second argument unchanged:
        // prompt("Name?", "x") gives "x" on OK and null on Cancel.
        int answer = ui.MessageBox(message, shell::box::kOkCancel, "Script");
        if (answer == shell::box::kCancel) {
          duk_push_null(ctx);
          return 1;
        }
        return PushSafe(ctx, engine,
                        Variant::Text(ToUtf8(std::string_view(default_text, default_len))));
      }
    }
    // Reached only for a kind outside the three cases. It returns no value.
    return 0;
  });
}

duk_ret_t ShowDialog(duk_context* ctx, Dialog kind, const char* name) {
  // Checked before the arguments are converted, so no script toString runs when UI is not allowed.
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
  // Undefined becomes "" rather than "undefined", so alert() shows an empty message.
  if (duk_is_undefined(ctx, 0)) {
    duk_push_string(ctx, "");
    duk_replace(ctx, 0);
  }
  // Converted here in the entry because a script toString may throw, and only this frame may let a
  // Duktape error pass.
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
  // Only defined when FatalProbeEnabled(). It ends the heap through the fatal handler with the
  // argument's text.
  duk_fatal(ctx, duk_safe_to_string(ctx, 0));
  return 0;
}

// ---- installation ---------------------------------------------------------------------

void* StashUnsafe(duk_context* ctx, const char* key) {
  // Consumes the value at the top of the stack. The stash entry keeps the object reachable, so the
  // returned heap pointer stays valid while the heap lives.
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
}  // namespace bridge

using namespace bridge;

void InstallBuiltinsUnsafe(duk_context* ctx, Engine& engine) {
  duk_push_object(ctx);
  // The handler object is at -1, so after the function is pushed it is at -2. Get receives three
  // arguments and set four.
  DefineFunctionUnsafe(ctx, -2, "get", GetTrap, 3);
  DefineFunctionUnsafe(ctx, -2, "set", SetTrap, 4);
  engine.proxy_handler = StashUnsafe(ctx, "zepProxyHandler");

  duk_push_c_function(ctx, FinalizeWrapper, 2);
  engine.finalizer = StashUnsafe(ctx, "zepFinalizer");

  duk_get_global_string(ctx, "Date");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "getTime");
  // getTime is stashed and consumed, the prototype popped, then the Date constructor itself is
  // stashed from the top.
  engine.date_get_time = StashUnsafe(ctx, "zepDateGetTime");
  duk_pop(ctx);
  engine.date_ctor = StashUnsafe(ctx, "zepDate");

  duk_get_global_string(ctx, "Object");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "toString");
  engine.object_to_string = StashUnsafe(ctx, "zepObjectToString");
  // Object.prototype.toString goes first; the prototype, now at the top, is stashed next.
  engine.object_prototype = StashUnsafe(ctx, "zepObjectPrototype");
  duk_pop(ctx);

  duk_get_global_string(ctx, "Array");
  duk_get_prop_string(ctx, -1, "prototype");
  engine.array_prototype = StashUnsafe(ctx, "zepArrayPrototype");
  duk_pop(ctx);
  // Needs array_prototype set just above: join is installed on it by heap pointer, and join's hole
  // skipping compares prototypes against it and object_prototype.
  InstallArrayJoinUnsafe(ctx, engine);

  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  DefineFunctionUnsafe(ctx, global, "ActiveXObject", ActiveXObjectCtor, 1);
  DefineFunctionUnsafe(ctx, global, "alert", Alert, DUK_VARARGS);
  DefineFunctionUnsafe(ctx, global, "confirm", Confirm, DUK_VARARGS);
  DefineFunctionUnsafe(ctx, global, "prompt", Prompt, DUK_VARARGS);
  // The probe exists only when enabled, so ordinary scripts cannot end the heap.
  if (FatalProbeEnabled()) DefineFunctionUnsafe(ctx, global, "__zepFatal", FatalProbe, 1);
  // Duktape's own object (finalizers, the collector, coroutines) is no part
  // of JScript, and would let a script release what its wrappers hold.
  duk_del_prop_string(ctx, global, "Duktape");

  // Enumerator takes one argument, and its four methods live on a plain prototype object.
  duk_push_c_function(ctx, EnumeratorCtor, 1);
  duk_push_object(ctx);
  DefineFunctionUnsafe(ctx, -2, "atEnd", EnumeratorAtEnd, 0);
  DefineFunctionUnsafe(ctx, -2, "item", EnumeratorItem, 0);
  DefineFunctionUnsafe(ctx, -2, "moveNext", EnumeratorMoveNext, 0);
  DefineFunctionUnsafe(ctx, -2, "moveFirst", EnumeratorMoveFirst, 0);
  duk_put_prop_string(ctx, -2, "prototype");
  duk_put_prop_string(ctx, global, "Enumerator");
  // Pops the global object, leaving the stack as it was on entry.
  duk_pop(ctx);
}

}  // namespace zep::script
