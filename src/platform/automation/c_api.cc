// The C interface: the function table of zepproc objects and the exported
// functions of zepproc.h. Every entry point turns exceptions into results.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "platform/automation/c_view.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/registry.h"
#include "zepproc/object.hpp"

namespace zep::detail {

namespace {

// The length is passed explicitly rather than found from a terminator. The caller of the C
// interface owns the copy and frees it with zep_string_free, as zep_excepinfo_clear does.
char* Dup(const std::string& s) {
  return zep_string_alloc_len(s.data(), static_cast<uint32_t>(s.size()));
}

// The table's reference counting goes straight to the Object behind the dispatch pointer, which
// returns its own count.
uint32_t CAddRef(zep_dispatch* self) { return Object::FromDispatch(self)->AddRef(); }
uint32_t CRelease(zep_dispatch* self) { return Object::FromDispatch(self)->Release(); }

int32_t CGetIDsOfNames(zep_dispatch* self, const char* name, int32_t* dispid) {
  Object* o = Object::FromDispatch(self);
  // The pointers are checked before the thread, so a null argument is reported even from a wrong
  // thread.
  if (name == nullptr || dispid == nullptr) return err::kPointer;
  if (!o->OnOwnerThread()) return err::kWrongThread;
  const InterfaceInfo* iface = o->class_info().iface;
  // A class without an interface answers every name as unknown. Names match without regard to
  // case, through InterfaceInfo::IdOfName.
  int32_t id = iface ? iface->IdOfName(name) : -1;
  if (id == -1) {
    // -1 is never a member id of ours, so it can mean "unknown".
    *dispid = -1;
    return err::kUnknownName;
  }
  *dispid = id;
  return 0;
}

int32_t CInvoke(zep_dispatch* self, int32_t dispid, uint16_t flags, zep_variant* args,
                uint32_t nargs, zep_variant* result, zep_excepinfo* ex) {
  Object* o = Object::FromDispatch(self);
  // The result is emptied before any check, so it holds no stale value on any failure path.
  if (result != nullptr) {
    result->vt = ZEP_VT_EMPTY;
    result->dblVal = 0;
  }
  if (!o->OnOwnerThread()) return err::kWrongThread;
  Ref<Object> keep(o);  // the call may drop the caller's last reference
  // Exceptions from the member become err::kException with `ex` filled in by ReportError. Codes
  // that InvokeObject returns itself pass through with `ex` untouched.
  return Guard(ex, [&]() -> int32_t {
    Variant r;
    int32_t hr = InvokeObject(*o, dispid, flags, args, nargs, &r);
    // The result is handed over only on success. Detach passes ownership to the caller, and on
    // failure `r` releases what it holds.
    if (hr >= 0 && result != nullptr) *result = r.Detach();
    return hr;
  });
}

}  // namespace

// The entries must follow the field order of zep_dispatch_vtbl: AddRef, Release, GetIDsOfNames,
// Invoke.
const zep_dispatch_vtbl kObjectVtbl = {CAddRef, CRelease, CGetIDsOfNames, CInvoke};

// Each string is a fresh allocation for the caller to free. The return value is always
// err::kException, while the error's own number goes into scode.
int32_t ReportError(const Error& e, zep_excepinfo* ex) {
  if (ex != nullptr) {
    // An out parameter: whatever the caller left in it is not ours to free.
    ex->scode = e.number();
    ex->source = Dup(e.source());
    ex->description = Dup(e.description());
    ex->helpfile = e.help_file().empty() ? nullptr : Dup(e.help_file());
    ex->helpcontext = e.help_context();
  }
  return err::kException;
}

// The class object that DllGetClassObject hands out: CreateInstance (1).
class ClassFactory : public Object {
 public:
  explicit ClassFactory(registry::Factory create) : create_(create) {}
  // The statics are built once, on the first call. The single member, dispid 1 with no function of
  // its own, is served by the binding of the same dispid and kind through ClassInfo::Find.
  const ClassInfo& class_info() const noexcept override {
    static const InterfaceInfo iface{"IClassFactory",
                                     "{00000001-0000-0000-C000-000000000046}",
                                     {{"CreateInstance", 1, kMethod, {}, ZEP_VT_DISPATCH}}};
    static const ClassInfo info{"ClassFactory",
                                &iface,
                                nullptr,
                                {Bind<ClassFactory>(1, kMethod, [](ClassFactory& f, CallArgs&) {
                                  // Each call makes a new object through the stored factory.
                                  return Variant::Object(f.create_().AsDispatch());
                                })}};
    return info;
  }

 private:
  registry::Factory create_;
};

}  // namespace zep::detail

using zep::Object;
using zep::detail::Guard;
namespace err = zep::err;

extern "C" {

void zep_excepinfo_clear(zep_excepinfo* e) {
  if (e == nullptr) return;
  zep_string_free(e->source);
  zep_string_free(e->description);
  zep_string_free(e->helpfile);
  // The pointers are nulled so that the record can be filled again by ReportError without leaving
  // dangling strings.
  e->source = e->description = e->helpfile = nullptr;
  e->scode = 0;
  e->helpcontext = 0;
}

ZEP_HRESULT zep_create_object(const char* progid, zep_dispatch** out) {
  if (progid == nullptr || out == nullptr) return err::kPointer;
  *out = nullptr;
  try {
    *out = zep::registry::CreateObject(progid).Detach();
    return 0;
  } catch (const zep::Error& e) {
    // Example: runtime error 13 becomes 0x800A000D. A number that is already negative is returned
    // as it is.
    if (e.number() == err::kCannotCreateObject) return err::kClassNotRegistered;
    // A runtime error number is positive and would read as success: give it
    // the automation runtime's failure code instead (0x800A0000 + number).
    return e.number() < 0 ? e.number() : static_cast<int32_t>(0x800A0000u | (e.number() & 0xFFFF));
  } catch (...) {
    // There is no exception record in this function, so anything else is only err::kFail.
    return err::kFail;
  }
}

ZEP_HRESULT zep_advise(zep_dispatch* source, zep_dispatch* sink, uint32_t* cookie) {
  Object* o = Object::FromDispatch(source);
  if (o == nullptr || sink == nullptr || cookie == nullptr) return err::kPointer;
  if (!o->OnOwnerThread()) return err::kWrongThread;
  // A class without an event interface refuses sinks before any state is touched.
  if (o->class_info().events == nullptr) return err::kNoInterface;
  return Guard(nullptr, [&]() -> int32_t {
    *cookie = o->Advise(zep::DispatchPtr(sink));
    return 0;
  });
}

ZEP_HRESULT zep_unadvise(zep_dispatch* source, uint32_t cookie) {
  Object* o = Object::FromDispatch(source);
  if (o == nullptr) return err::kPointer;
  if (!o->OnOwnerThread()) return err::kWrongThread;
  // An unknown cookie, or one already removed, makes Unadvise report false.
  return o->Unadvise(cookie) ? 0 : static_cast<int32_t>(0x80040200u);  // CONNECT_E_NOCONNECTION
}

ZEP_HRESULT zep_typelib_member(const char* interface_name, uint32_t index, zep_member_info* out) {
  if (interface_name == nullptr || out == nullptr) return err::kPointer;
  // The built-in classes are made ready before the name is looked up.
  zep::registry::EnsureBuiltins();
  const zep::InterfaceInfo* i = zep::FindInterface(interface_name);
  if (i == nullptr) return static_cast<int32_t>(0x8002802Bu);  // TYPE_E_ELEMENTNOTFOUND
  // Callers enumerate by asking for index 0, 1, 2 and so on until the result is 1.
  if (index >= i->members.size()) return 1;
  const zep::MemberInfo& m = i->members[index];
  // The name points into the member table, not into a zep_string_alloc_len copy, so the caller
  // must not free it.
  out->name = m.name;
  out->dispid = m.dispid;
  out->kind = m.kind;
  out->param_count = static_cast<uint16_t>(m.params.size());
  out->optional_count = static_cast<uint16_t>(m.optional_count());
  return 0;
}

ZEP_HRESULT zep_typelib_enum(const char* enum_name, uint32_t index, const char** name,
                             int32_t* value) {
  // The enumeration works as in zep_typelib_member: 1 past the last value, and the name points
  // into the table.
  if (enum_name == nullptr || name == nullptr || value == nullptr) return err::kPointer;
  zep::registry::EnsureBuiltins();
  const zep::EnumInfo* e = zep::FindEnum(enum_name);
  if (e == nullptr) return static_cast<int32_t>(0x8002802Bu);
  if (index >= e->values.size()) return 1;
  *name = e->values[index].first;
  *value = e->values[index].second;
  return 0;
}

namespace {
std::string OwnLibraryPath() {
  // dladdr on a function of this library finds the file the loader mapped. On failure the path is
  // empty.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&zep_create_object), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // The folder is made absolute and free of links, the file name is kept as
  // the loader found it: the SONAME link (libzepproc.so.0), so that a
  // registration outlives an update of the library within its major version.
  std::filesystem::path loaded(info.dli_fname);
  std::error_code ec;
  // A bare file name has no folder and uses ".". A relative folder is resolved against the current
  // directory at the moment of registration.
  auto folder =
      std::filesystem::canonical(loaded.parent_path().empty() ? "." : loaded.parent_path(), ec);
  return ec ? loaded.string() : (folder / loaded.filename()).string();
}
}  // namespace

ZEP_HRESULT DllRegisterServer(void) {
  return Guard(nullptr, []() -> int32_t {
    std::string lib = OwnLibraryPath();
    for (const auto& b : zep::registry::Builtins()) {
      // Every built-in class is recorded with the same library path.
      zep::registry::Write({b.progid, b.clsid, lib, {}});
    }
    return 0;
  });
}

ZEP_HRESULT DllUnregisterServer(void) {
  return Guard(nullptr, []() -> int32_t {
    // Entries are removed by ProgID alone.
    for (const auto& b : zep::registry::Builtins()) zep::registry::Remove(b.progid);
    return 0;
  });
}

ZEP_HRESULT DllGetClassObject(const char* clsid, const char* iid, void** ppv) {
  (void)iid;  // every class object answers through its dispatch interface
  if (clsid == nullptr || ppv == nullptr) return err::kPointer;
  *ppv = nullptr;
  const zep::registry::BuiltinClass* b = zep::registry::FindBuiltinByClsid(clsid);
  // An unknown CLSID is refused before anything is allocated.
  if (b == nullptr) return err::kClassNotAvailable;
  return Guard(nullptr, [&]() -> int32_t {
    // Each call makes a new factory bound to this class's create function.
    auto factory = zep::MakeRef<zep::detail::ClassFactory>(b->create);
    *ppv = factory.AsDispatch().Detach();
    return 0;
  });
}

// The library reports that it may be unloaded only when LiveCount reports no live objects.
ZEP_HRESULT DllCanUnloadNow(void) { return Object::LiveCount() == 0 ? 0 : 1; }

}  // extern "C"
