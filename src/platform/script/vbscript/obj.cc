/*
 * Wraps host dispatch objects so scripts can call their members and walk them with For Each. Each
 * call goes through the dispatch pointer: the member name becomes an id, the script's arguments
 * become Variants, and the result comes back as a Value. Errors raised by the host are re-thrown
 * as VbError with the same number, description and source.
 */
#include "platform/script/vbscript/obj.h"

#include "platform/automation/dispatch.h"
#include "platform/automation/enumerator.h"

namespace zep::vbs {

namespace {

// Keeps the host error's number, description and source, so a script's Err object sees what the
// host reported.
VbError FromHost(const Error& e) { return VbError(e.number(), e.description(), e.source()); }
}  // namespace

// Default for objects that have no elements; an Obj subclass that can be walked overrides it. The
// message names the object's type.
std::vector<Value> Obj::Elements() {
  throw VbError(rt::kNotCollection,
                "Object not a collection: For Each needs a collection, not " + TypeName());
}

std::string HostObj::TypeName() const {
  if (Object* o = Object::Unwrap(p_.get())) return o->class_info().name;
  return "Object";
}

Value HostObj::Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) {
  try {
    // The empty name maps to dispatch id 0, the default member; any other name is first looked up
    // with IdOf.
    int32_t id = name.empty() ? 0 : p_.IdOf(name);
    std::vector<Variant> vargs;
    vargs.reserve(args.size());
    for (Value* a : args) vargs.push_back(ToVariant(*a));
    // kSetProp takes precedence over kLetProp; every other kind (kCall, kGetProp) becomes
    // method-or-get, so one name can be either called or read.
    uint16_t flags = (kind & kSetProp) ? kSet : (kind & kLetProp) ? kLet : (kMethod | kGet);
    Variant r =
        p_.Invoke(id, flags, vargs, name.empty() ? std::string_view("(default member)") : name);
    return FromVariant(r);
  } catch (const Error& e) {
    throw FromHost(e);
  }
}

// Asks the object for its enumerator through the _NewEnum member and copies every element into
// `out` before returning, so the loop body never runs against a live enumerator.
std::vector<Value> HostObj::Elements() {
  std::vector<Value> out;
  try {
    std::vector<Variant> none;
    Variant e = p_.Invoke(kNewEnumId, kMethod | kGet, none, "_NewEnum");
    DispatchPtr en = e.ToObject();
    if (!en) throw VbError(rt::kNotCollection);
    ForEach(en, [&](const Variant& v) { out.push_back(FromVariant(v)); });
  } catch (const Error& e) {
    // These three host errors mean the object has no enumerator, so they are reported as "not a
    // collection" with the type name; any other error passes through with its own number.
    if (e.number() == err::kNotSupported || e.number() == err::kMemberNotFound ||
        e.number() == err::kUnknownName) {
      throw VbError(rt::kNotCollection,
                    "Object not a collection: " + TypeName() + " cannot be walked with For Each");
    }
    throw FromHost(e);
  }
  return out;
}

}  // namespace zep::vbs
