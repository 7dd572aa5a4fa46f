// Member rows: an automation interface declared once, as a constant table.
//
// Each row of an interface names a member, its dispatch id, its kind and its
// parameters, and binds it to C++. Bound to a pointer to member function, the
// row takes the parameter and result types from the function's signature, so
// the type library, late binding and the C++ class cannot disagree: a row
// whose names do not match the function's arity, or whose function does not
// exist, does not compile.
//
//   inline constexpr MemberInfo kProbeMembers[] = {
//       Method<&Probe::Add>("Add", 1, {"Left", Opt("Right", "1")}),
//       Get<&Probe::Total>("Total", 2),
//       Let<&Probe::SetTotal>("Total", 2),
//       Custom<Probe, [](Probe& p, CallArgs& a) -> Variant { ... }>(
//           "Odd", 3, kMethod, {ParamInfo{"Any", ZEP_VT_VARIANT}}),
//   };
//   inline constexpr int32_t kAdd = IdOf(kProbeMembers, "Add");
//
// Types a bound function may take: const std::string&, bool, int32_t,
// const Variant&, const DispatchPtr&, const Ref<T>& for one of our classes
// (another object is a type mismatch), and double* for a by-reference date
// that is handed back to the caller also when the call throws. Results: void,
// bool, int32_t, std::string, Variant, DispatchPtr and Ref<T>.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_MEMBERS_H_
#define ZEPPROC_PLATFORM_AUTOMATION_MEMBERS_H_

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/automation/dispatch.h"

namespace zep {

// A parameter as a row names it; its type comes from the bound function.
struct ParamName {
  const char* name;
  bool optional = false;
  const char* default_text = nullptr;
  consteval ParamName(const char* n) : name(n) {}  // NOLINT: a plain name is a required one
  consteval ParamName(const char* n, bool opt, const char* def)
      : name(n), optional(opt), default_text(def) {}
};

// An optional parameter, with the text of its default when it has one.
consteval ParamName Opt(const char* name, const char* default_text = nullptr) {
  return ParamName(name, true, default_text);
}

namespace members {

// The object of class T that an argument names. Names the expected class in
// the type mismatch; AutomationName(const T*) is found next to T.
template <class T>
Ref<T> ObjectArg(const DispatchPtr& p) {
  if (!p) return {};
  Ref<T> r = RefFrom<T>(p);
  if (!r) {
    throw Error::TypeMismatch(std::string("the object is not a zepproc ") +
                              AutomationName(static_cast<const T*>(nullptr)));
  }
  return r;
}

// One argument, converted from its slot; Back hands a by-reference value to
// the caller after the call.
template <class A>
struct Arg;

template <class V, uint16_t Vt>
struct ValueArg {
  static constexpr uint16_t kVt = Vt;
  static constexpr bool kByRef = false;
  V value;
  const V& get() const { return value; }
  void Back(CallArgs&, size_t) const {}
};

template <>
struct Arg<const std::string&> : ValueArg<std::string, ZEP_VT_BSTR> {
  Arg(CallArgs& a, size_t i) : ValueArg{a.Text(i)} {}
};
template <>
struct Arg<bool> : ValueArg<bool, ZEP_VT_BOOL> {
  Arg(CallArgs& a, size_t i) : ValueArg{a.Bool(i)} {}
};
template <>
struct Arg<int32_t> : ValueArg<int32_t, ZEP_VT_I4> {
  Arg(CallArgs& a, size_t i) : ValueArg{a.I4(i)} {}
};
template <>
struct Arg<const Variant&> : ValueArg<Variant, ZEP_VT_VARIANT> {
  Arg(CallArgs& a, size_t i) : ValueArg{a[i]} {}
};
template <>
struct Arg<const DispatchPtr&> : ValueArg<DispatchPtr, ZEP_VT_DISPATCH> {
  Arg(CallArgs& a, size_t i) : ValueArg{a.Obj(i)} {}
};
template <class T>
struct Arg<const Ref<T>&> : ValueArg<Ref<T>, ZEP_VT_DISPATCH> {
  Arg(CallArgs& a, size_t i) : ValueArg<Ref<T>, ZEP_VT_DISPATCH>{ObjectArg<T>(a.Obj(i))} {}
};
// A by-reference date-time: the function reads and writes it through the
// pointer, and the caller sees what it left, also after a failure.
template <>
struct Arg<double*> {
  static constexpr uint16_t kVt = ZEP_VT_DATE;
  static constexpr bool kByRef = true;
  double value;
  Arg(CallArgs& a, size_t i) : value(a[i].ToDate()) {}
  double* get() { return &value; }
  void Back(CallArgs& a, size_t i) const { a.SetRef(i, Variant::Date(value)); }
};

inline Variant ToResult(bool v) { return Variant::Bool(v); }
inline Variant ToResult(int32_t v) { return Variant::I4(v); }
inline Variant ToResult(const std::string& v) { return Variant::Text(v); }
inline Variant ToResult(Variant v) { return v; }
inline Variant ToResult(const DispatchPtr& v) { return Variant::Object(v); }
template <class T>
Variant ToResult(const Ref<T>& v) {
  return Variant::Object(v.AsDispatch());
}

template <class T>
inline constexpr bool kIsRef = false;
template <class T>
inline constexpr bool kIsRef<Ref<T>> = true;

template <class R>
consteval uint16_t ResultVt() {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_void_v<D>) {
    return ZEP_VT_EMPTY;
  } else if constexpr (std::is_same_v<D, bool>) {
    return ZEP_VT_BOOL;
  } else if constexpr (std::is_same_v<D, int32_t>) {
    return ZEP_VT_I4;
  } else if constexpr (std::is_same_v<D, std::string>) {
    return ZEP_VT_BSTR;
  } else if constexpr (std::is_same_v<D, Variant>) {
    return ZEP_VT_VARIANT;
  } else {
    // Anything else would convert silently (a pointer to bool, say).
    static_assert(std::is_same_v<D, DispatchPtr> || kIsRef<D>, "a result type rows cannot give");
    return ZEP_VT_DISPATCH;
  }
}

// What a pointer to member function takes and gives.
template <class F>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...)> {};

template <auto Fn, class C, class R, class... A, size_t... I>
Variant CallWith(Object& self, CallArgs& a, std::tuple<A...>*, std::index_sequence<I...>) {
  auto& obj = static_cast<C&>(self);
  // Braced: the arguments convert left to right, as the caller wrote them.
  std::tuple<Arg<A>...> args{Arg<A>(a, I)...};
  auto back = [&] { (std::get<I>(args).Back(a, I), ...); };
  Variant r;
  try {
    if constexpr (std::is_void_v<R>) {
      (obj.*Fn)(std::get<I>(args).get()...);
    } else {
      r = ToResult((obj.*Fn)(std::get<I>(args).get()...));
    }
  } catch (...) {
    back();
    throw;
  }
  back();
  return r;
}

// The late-bound entry of a bound member function.
template <auto Fn>
Variant Call(Object& self, CallArgs& a) {
  using S = Signature<decltype(Fn)>;
  constexpr size_t n = std::tuple_size_v<typename S::Args>;
  return CallWith<Fn, typename S::Class, typename S::Result>(
      self, a, static_cast<typename S::Args*>(nullptr), std::make_index_sequence<n>());
}

template <class T, auto F>
Variant CallCustom(Object& self, CallArgs& a) {
  return F(static_cast<T&>(self), a);
}

template <class... A>
consteval ParamList ParamsOf(std::tuple<A...>*, std::initializer_list<ParamName> names,
                             std::string_view property) {
  if (names.size() == 0 && !property.empty() && sizeof...(A) == 1) {
    // A property write names its value after the property.
    return ParamList{ParamInfo{property.data(), Arg<A>::kVt, false, Arg<A>::kByRef}...};
  }
  if (names.size() != sizeof...(A)) throw "the row names a different number of parameters";
  std::array<uint16_t, sizeof...(A)> vts{Arg<A>::kVt...};
  std::array<bool, sizeof...(A)> byrefs{Arg<A>::kByRef...};
  ParamList out;
  size_t i = 0;
  for (const ParamName& p : names) {
    out.push_back(ParamInfo{p.name, vts[i], p.optional, byrefs[i], p.default_text});
    ++i;
  }
  return out;
}

template <auto Fn>
consteval MemberInfo Row(const char* name, int32_t dispid, uint16_t kind,
                         std::initializer_list<ParamName> params, std::string_view property) {
  using S = Signature<decltype(Fn)>;
  return MemberInfo{name,
                    dispid,
                    kind,
                    ParamsOf(static_cast<typename S::Args*>(nullptr), params, property),
                    ResultVt<typename S::Result>(),
                    &Call<Fn>};
}

}  // namespace members

// A method bound to member function Fn.
template <auto Fn>
consteval MemberInfo Method(const char* name, int32_t dispid,
                            std::initializer_list<ParamName> params = {}) {
  return members::Row<Fn>(name, dispid, kMethod, params, {});
}

// A property read bound to Fn (its parameters, if any, are the index).
template <auto Fn>
consteval MemberInfo Get(const char* name, int32_t dispid,
                         std::initializer_list<ParamName> params = {}) {
  return members::Row<Fn>(name, dispid, kGet, params, {});
}

// A property write of a value (Let) or an object reference (Set); the value
// parameter is named after the property.
template <auto Fn>
consteval MemberInfo Let(const char* name, int32_t dispid) {
  return members::Row<Fn>(name, dispid, kLet, {}, name);
}
template <auto Fn>
consteval MemberInfo Set(const char* name, int32_t dispid) {
  return members::Row<Fn>(name, dispid, kSet, {}, name);
}

// A member whose binding needs more than a call: F(T& self, CallArgs& args)
// sees the converted arguments and returns the result.
template <class T, auto F>
consteval MemberInfo Custom(const char* name, int32_t dispid, uint16_t kind, ParamList params,
                            uint16_t result_vt = ZEP_VT_EMPTY) {
  return MemberInfo{name, dispid, kind, params, result_vt, &members::CallCustom<T, F>};
}

// A member that only describes (an event, a sink's interface): no binding.
consteval MemberInfo Event(const char* name, int32_t dispid, ParamList params = {}) {
  return MemberInfo{name, dispid, kMethod, params};
}

// The dispatch id of the member called `name` in a table; a name the table
// does not hold does not compile.
template <size_t N>
consteval int32_t IdOf(const MemberInfo (&rows)[N], std::string_view name) {
  for (const MemberInfo& m : rows) {
    if (std::string_view(m.name) == name) return m.dispid;
  }
  throw "no member of that name";
}

}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_MEMBERS_H_
