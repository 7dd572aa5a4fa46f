// Late binding for zepproc's own objects: the type information of interfaces
// (members in function-table order, dispatch ids, parameters with optional
// defaults and by-reference flags), the member tables of classes that bind
// those members to C++ code, and the one routine that answers a late-bound
// call: find the member, check and convert the arguments, fill defaults,
// call, and hand back the result or the error.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_DISPATCH_H_
#define ZEPPROC_PLATFORM_AUTOMATION_DISPATCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/class_info.h"
#include "zepproc/object.hpp"

namespace zep {

inline constexpr uint16_t kMethod = ZEP_DISPATCH_METHOD;
inline constexpr uint16_t kGet = ZEP_DISPATCH_PROPERTYGET;
inline constexpr uint16_t kLet = ZEP_DISPATCH_PROPERTYPUT;
inline constexpr uint16_t kSet = ZEP_DISPATCH_PROPERTYPUTREF;

struct ParamInfo {
  const char* name;
  uint16_t vt;  // ZEP_VT_* of the parameter (VARIANT for any)
  bool optional = false;
  bool byref = false;
  const char* default_text = nullptr;  // default of an omitted optional, as text
};

struct MemberInfo {
  const char* name;
  int32_t dispid;
  uint16_t kind;                  // kMethod, kGet, kLet or kSet
  std::vector<ParamInfo> params;  // for kLet/kSet the value is the last one
  uint16_t result_vt = ZEP_VT_EMPTY;

  size_t required_count() const;
  size_t optional_count() const;
};

struct InterfaceInfo {
  const char* name;
  const char* iid;
  std::vector<MemberInfo> members;  // function-table order
  bool dispatch_only = false;
  bool hidden = false;

  // The member with this id that answers these call flags, or null.
  const MemberInfo* Find(int32_t dispid, uint16_t flags) const;
  // Dispatch id of a member name, without regard to case; -1 when unknown.
  int32_t IdOfName(std::string_view member) const;
};

struct EnumInfo {
  const char* name;
  const char* guid;
  std::vector<std::pair<const char*, int32_t>> values;
};

// The arguments of one call, converted to the declared parameter types and
// with defaults filled in. By-reference parameters write through to the
// caller's storage.
class CallArgs {
 public:
  size_t size() const { return slots_.size(); }
  const Variant& operator[](size_t i) const { return slots_[i].value; }
  bool Supplied(size_t i) const { return slots_[i].supplied; }

  std::string Text(size_t i) const { return slots_[i].value.ToText(); }
  int32_t I4(size_t i) const { return slots_[i].value.ToI4(); }
  bool Bool(size_t i) const { return slots_[i].value.ToBool(); }
  DispatchPtr Obj(size_t i) const { return slots_[i].value.ToObject(); }

  // Writes a new value into by-reference parameter i (and so to the caller).
  void SetRef(size_t i, const Variant& v);
  // The call's success code: S_OK (0) unless the member sets S_FALSE (1).
  void set_status(int32_t s) { status_ = s; }

 private:
  friend class Invoker;
  struct Slot {
    Variant value;
    bool supplied = false;
    zep_variant* target = nullptr;  // the caller's by-reference storage, or null
  };
  std::vector<Slot> slots_;
  int32_t status_ = 0;
};

using Handler = std::function<Variant(Object& self, CallArgs& args)>;

struct Binding {
  int32_t dispid;
  uint16_t kind;
  Handler fn;
};

// What a class answers to late-bound calls.
struct Object::Class {
  const char* name;
  const InterfaceInfo* iface;   // default interface
  const InterfaceInfo* events;  // event interface, or null
  std::vector<Binding> bindings;

  // Hidden, though Object is exported: the library's own business.
  [[gnu::visibility("hidden")]] const Binding* Find(int32_t dispid, uint16_t kind) const;
};

// Answers one late-bound call on one of our objects. Throws zep::Error for an
// exception raised by the member; returns an OLE failure code for a call that
// does not fit the member (unknown id, argument count, type mismatch).
int32_t InvokeObject(Object& self, int32_t dispid, uint16_t flags, zep_variant* args,
                     uint32_t nargs, Variant* result);

// Builds the binding of a member to a C++ function of class T.
template <class T, class F>
Binding Bind(int32_t dispid, uint16_t kind, F f) {
  return Binding{dispid, kind,
                 [f](Object& o, CallArgs& a) -> Variant { return f(static_cast<T&>(o), a); }};
}

// The readable type library: interfaces and enumerations by name.
void RegisterInterface(const InterfaceInfo* info);
void RegisterEnum(const EnumInfo* info);
const InterfaceInfo* FindInterface(std::string_view name);
const EnumInfo* FindEnum(std::string_view name);

// Text compare without regard to ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_DISPATCH_H_
