// Late binding for zepproc's own objects: the type information of interfaces
// (members in function-table order, dispatch ids, parameters with optional
// defaults and by-reference flags), each member with the C++ code it calls
// (members.h declares such rows), and the one routine that answers a
// late-bound call: find the member, check and convert the arguments, fill
// defaults, call, and hand back the result or the error.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_DISPATCH_H_
#define ZEPPROC_PLATFORM_AUTOMATION_DISPATCH_H_

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/class_info.h"
#include "platform/automation/text.h"
#include "zepproc/object.hpp"

namespace zep {

inline constexpr uint16_t kMethod = ZEP_DISPATCH_METHOD;
inline constexpr uint16_t kGet = ZEP_DISPATCH_PROPERTYGET;
inline constexpr uint16_t kLet = ZEP_DISPATCH_PROPERTYPUT;
inline constexpr uint16_t kSet = ZEP_DISPATCH_PROPERTYPUTREF;

// The dispatch id by which hosts ask a collection for its enumerator.
inline constexpr int32_t kNewEnumId = -4;

struct ParamInfo {
  const char* name = nullptr;
  uint16_t vt = ZEP_VT_EMPTY;  // ZEP_VT_* of the parameter (VARIANT for any)
  bool optional = false;
  bool byref = false;
  const char* default_text = nullptr;  // default of an omitted optional, as text
};

// The parameters of a member: up to kInline held in place, so that a member
// table can be a constant; a longer list points at a constant array.
class ParamList {
 public:
  static constexpr size_t kInline = 6;

  constexpr ParamList() = default;
  constexpr ParamList(std::initializer_list<ParamInfo> params) {
    for (const ParamInfo& p : params) push_back(p);
  }
  constexpr ParamList(const ParamInfo* first, size_t count) : outside_(first), size_(count) {}
  constexpr ParamList(const ParamList& o)
      : inline_(o.inline_), outside_(o.outside_), size_(o.size_) {}
  constexpr ParamList& operator=(const ParamList& o) {
    inline_ = o.inline_;
    outside_ = o.outside_;
    size_ = o.size_;
    return *this;
  }

  constexpr void push_back(const ParamInfo& p) {
    if (outside_ != nullptr || size_ == kInline) throw "too many parameters to hold in place";
    inline_[size_++] = p;
  }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const ParamInfo* begin() const { return outside_ ? outside_ : inline_.data(); }
  constexpr const ParamInfo* end() const { return begin() + size_; }
  constexpr const ParamInfo& operator[](size_t i) const { return begin()[i]; }

 private:
  std::array<ParamInfo, kInline> inline_{};
  const ParamInfo* outside_ = nullptr;
  size_t size_ = 0;
};

class CallArgs;
// The C++ code a member calls: converts nothing itself, as the arguments
// arrive converted to the declared parameter types.
using MemberCall = Variant (*)(Object& self, CallArgs& args);

// One member of an interface, and what it calls. An event, or a member of an
// interface that only describes, calls nothing.
struct MemberInfo {
  const char* name = nullptr;
  int32_t dispid = 0;
  uint16_t kind = kMethod;  // kMethod, kGet, kLet or kSet
  ParamList params;         // for kLet/kSet the value is the last one
  uint16_t result_vt = ZEP_VT_EMPTY;
  MemberCall call = nullptr;

  constexpr size_t required_count() const {
    size_t n = 0;
    for (const auto& p : params) n += p.optional ? 0 : 1;
    return n;
  }
  constexpr size_t optional_count() const { return params.size() - required_count(); }
};

struct InterfaceInfo {
  const char* name;
  const char* iid;
  std::vector<MemberInfo> members;  // function-table order
  bool dispatch_only = false;
  bool hidden = false;

  // The members of a constant table, for `members`.
  template <size_t N>
  static std::vector<MemberInfo> Rows(const MemberInfo (&rows)[N]) {
    return std::vector<MemberInfo>(rows, rows + N);
  }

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

// What a class answers to late-bound calls: the members of its interface that
// call code of their own, else its bindings (a sink answering an event
// interface, which only describes).
struct Object::Class {
  const char* name;
  const InterfaceInfo* iface;   // default interface; its bound rows must be of this class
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
using text::EqualsNoCase;

}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_DISPATCH_H_
