/*
 * Carries out late-bound calls and keeps the readable type library. A call comes in through
 * InvokeObject: the class's InterfaceInfo picks the member for the dispid and call flags, Invoker
 * turns the C argument array into typed CallArgs slots, and the member's own function or the
 * class's Binding of that dispid and kind is run. CallArgs::SetRef writes values back into the
 * caller's by-reference arguments during the call. The type library is one process-wide list of
 * interfaces and enumerations behind a mutex, filled by RegisterInterface and RegisterEnum and
 * searched by name for the C interface.
 */
#include "platform/automation/dispatch.h"

#include <map>
#include <mutex>

namespace zep {

// Every member with this dispid is sorted by kind, and the last one of each kind wins. The flags
// then choose: a property with only a get, called with kGet|kMethod, yields the get; a kLet write
// to a property that only has kSet yields the set.
const MemberInfo* InterfaceInfo::Find(int32_t dispid, uint16_t flags) const {
  const MemberInfo* get = nullptr;
  const MemberInfo* method = nullptr;
  const MemberInfo* let = nullptr;
  const MemberInfo* set = nullptr;
  for (const auto& m : members) {
    if (m.dispid != dispid) continue;
    switch (m.kind) {
      case kGet:
        get = &m;
        break;
      case kMethod:
        method = &m;
        break;
      case kLet:
        let = &m;
        break;
      case kSet:
        set = &m;
        break;
      default:
        break;
    }
  }
  // A reference write falls back on a value write and the other way round, as
  // hosts differ in which they use for object properties.
  if (flags & kSet) return set ? set : let;
  if (flags & kLet) return let ? let : set;
  if ((flags & kMethod) && method) return method;
  if ((flags & kGet) && get) return get;
  // A property read called as a method, as some hosts do. A method is never
  // run by a plain property read: a script that only names it must not call it.
  if (flags & kMethod) return get;
  // A plain kGet on a dispid that only has a method ends here, and Invoker reports that as member
  // not found.
  return nullptr;
}

// The first member whose name matches, ignoring case, decides. The get and the let of one property
// share a dispid, so whichever of them comes first gives the same answer.
int32_t InterfaceInfo::IdOfName(std::string_view member) const {
  for (const auto& m : members) {
    if (EqualsNoCase(m.name, member)) return m.dispid;
  }
  return -1;
}

// The kind must match exactly. Invoker passes the kind that InterfaceInfo::Find has already
// chosen, so the fallbacks are not repeated here.
const Binding* ClassInfo::Find(int32_t dispid, uint16_t kind) const {
  for (const auto& b : bindings) {
    if (b.dispid == dispid && b.kind == kind) return &b;
  }
  return nullptr;
}

// Without a target the argument was not passed by reference, or was not given at all, so only the
// slot changes. A member that reads the slot after this call sees the new value.
void CallArgs::SetRef(size_t i, const Variant& v) {
  Slot& s = slots_[i];
  zep_variant* t = s.target;
  if (t == nullptr) {
    s.value = v;
    return;
  }
  uint16_t base = t->vt & ~ZEP_VT_BYREF;
  if (base == ZEP_VT_VARIANT) {
    auto* pv = static_cast<zep_variant*>(t->byref);
    Variant copy = v;
    zep_variant_clear(pv);
    *pv = copy.Detach();
    s.value = v;
    return;
  }
  // ChangeType may throw an Error on a value that cannot take the declared type. That Error leaves
  // the member call and reaches Guard in CInvoke.
  Variant typed = v.ChangeType(base);
  const zep_variant& r = typed.raw();
  switch (base) {
    case ZEP_VT_I2:
      *static_cast<int16_t*>(t->byref) = r.iVal;
      break;
    case ZEP_VT_I4:
      *static_cast<int32_t*>(t->byref) = r.lVal;
      break;
    case ZEP_VT_R4:
      *static_cast<float*>(t->byref) = r.fltVal;
      break;
    case ZEP_VT_R8:
      *static_cast<double*>(t->byref) = r.dblVal;
      break;
    case ZEP_VT_DATE:
      *static_cast<double*>(t->byref) = r.date;
      break;
    case ZEP_VT_BOOL:
      *static_cast<int16_t*>(t->byref) = r.boolVal;
      break;
    case ZEP_VT_ERROR:
      *static_cast<int32_t*>(t->byref) = r.scode;
      break;
    case ZEP_VT_BSTR: {
      auto** p = static_cast<char**>(t->byref);
      // The caller's old string is freed and the caller then owns the detached new one.
      zep_string_free(*p);
      *p = typed.Detach().bstrVal;
      break;
    }
    case ZEP_VT_DISPATCH: {
      auto** p = static_cast<zep_dispatch**>(t->byref);
      // The new reference is taken before the old one is released, so an object written over
      // itself is not freed in between.
      zep_dispatch* fresh = typed.Detach().pdispVal;
      if (*p != nullptr) (*p)->vtbl->Release(*p);
      *p = fresh;
      break;
    }
    default:
      throw Error::TypeMismatch("by-reference argument of an unsupported type");
  }
  // The slot keeps the converted value, the same one the caller's variable now holds.
  s.value = v.ChangeType(base);
}

class Invoker {
 public:
  static int32_t Run(Object& self, int32_t dispid, uint16_t flags, zep_variant* args,
                     uint32_t nargs, Variant* result) {
    const ClassInfo& cls = self.class_info();
    const MemberInfo* m = cls.iface ? cls.iface->Find(dispid, flags) : nullptr;
    // A missing member is returned as a code rather than thrown, so the caller's exception record
    // stays empty.
    if (m == nullptr) return err::kMemberNotFound;
    const Binding* b = m->call != nullptr ? nullptr : cls.Find(dispid, m->kind);
    if (m->call == nullptr && b == nullptr) {
      throw Error(err::kNotImpl, std::string("ZEPPROC.") + cls.name + "." + m->name,
                  std::string(cls.name) + "." + m->name + " is not implemented yet");
    }
    if (nargs > m->params.size() || (nargs > 0 && args == nullptr)) return err::kBadParamCount;

    // The value of a property write is the last argument even when optional
    // parameters before it (an index) are omitted.
    size_t n = m->params.size();
    // A short write passes its value last. With params (index, value) and nargs 1, param 1 takes
    // args[0] and the index counts as omitted. With three params and nargs 2, param 2 takes
    // args[1], param 1 is omitted and param 0 takes args[0].
    bool put_short = (m->kind == kLet || m->kind == kSet) && nargs > 0 && nargs < n;
    auto arg_for = [&](size_t i) -> zep_variant* {
      if (put_short && i == n - 1) return &args[nargs - 1];
      if (put_short && i >= nargs - 1) return nullptr;
      return i < nargs ? &args[i] : nullptr;
    };

    CallArgs call;
    call.slots_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const ParamInfo& p = m->params[i];
      CallArgs::Slot& slot = call.slots_[i];
      zep_variant* given_arg = arg_for(i);
      bool given = given_arg != nullptr;
      if (given) {
        const zep_variant& a = *given_arg;
        // A VT_ERROR holding kParamNotFound marks an omitted argument and is treated like an
        // absent one.
        bool missing = (a.vt == ZEP_VT_ERROR && a.scode == err::kParamNotFound);
        given = !missing;
      }
      if (given) {
        zep_variant& a = *given_arg;
        try {
          slot.value = Variant::CopyOf(a).ChangeType(p.vt);
        } catch (const Error&) {
          // Only a failed conversion becomes kDispTypeMismatch here. Any other exception still
          // propagates.
          return err::kDispTypeMismatch;
        }
        // Writing back needs both sides: a parameter declared by reference and a caller that
        // passed a non-null by-reference pointer.
        if (p.byref && (a.vt & ZEP_VT_BYREF) && a.byref != nullptr) slot.target = &a;
        slot.supplied = true;
      } else if (!p.optional) {
        return err::kBadParamCount;
      } else if (p.default_text != nullptr) {
        slot.value = Variant::Text(p.default_text).ChangeType(p.vt);
      } else if (p.vt == ZEP_VT_VARIANT) {
        // A Variant parameter with no default receives Missing, so the member can tell an omitted
        // argument from an empty one.
        slot.value = Variant::Missing();
      } else {
        slot.value = Variant().ChangeType(p.vt);
      }
    }
    Variant r = m->call != nullptr ? m->call(self, call) : b->fn(self, call);
    // Property writes discard whatever their function returns.
    if (result != nullptr && (m->kind == kGet || m->kind == kMethod)) *result = std::move(r);
    // The result is whatever status the member left in call.status_, even after a successful call.
    return call.status_;
  }
};

int32_t InvokeObject(Object& self, int32_t dispid, uint16_t flags, zep_variant* args,
                     uint32_t nargs, Variant* result) {
  return Invoker::Run(self, dispid, flags, args, nargs, result);
}

// ---- the readable type library ---------------------------------------------

namespace {
// Registration appends without checking for duplicates, and the finders return the first match, so
// the earlier registration of a name wins.
struct TypeLib {
  std::mutex mu;
  std::vector<const InterfaceInfo*> interfaces;
  std::vector<const EnumInfo*> enums;
};
TypeLib& Lib() {
  // The library is never destroyed, so lookups still work while the process exits.
  static auto* lib = new TypeLib();
  return *lib;
}
}  // namespace

// Only the pointer is stored: the table must outlive every lookup through FindInterface.
void RegisterInterface(const InterfaceInfo* info) {
  std::lock_guard<std::mutex> lock(Lib().mu);
  Lib().interfaces.push_back(info);
}

void RegisterEnum(const EnumInfo* info) {
  std::lock_guard<std::mutex> lock(Lib().mu);
  Lib().enums.push_back(info);
}

// The pointer is used after the lock is released. Nothing in this file removes an entry, so it
// stays valid.
const InterfaceInfo* FindInterface(std::string_view name) {
  std::lock_guard<std::mutex> lock(Lib().mu);
  for (const auto* i : Lib().interfaces) {
    if (EqualsNoCase(i->name, name)) return i;
  }
  return nullptr;
}

const EnumInfo* FindEnum(std::string_view name) {
  std::lock_guard<std::mutex> lock(Lib().mu);
  for (const auto* e : Lib().enums) {
    if (EqualsNoCase(e->name, name)) return e;
  }
  return nullptr;
}

}  // namespace zep
