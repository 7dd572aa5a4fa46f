// Dispatch proxies of the bridge: an automation object reaches scripts as a
// Proxy whose traps route obj.Foo, obj.Bar = 3 and obj.Baz(1, 2) to its
// members by name, as the object's interface table (or, for a foreign
// object, its GetIDsOfNames) describes them.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "platform/automation/dispatch.h"
#include "platform/script/bridge.h"

namespace zep::script::bridge {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace zep::script::bridge
