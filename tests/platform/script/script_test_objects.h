// What the script tests share: ErrorOf() to catch the error a call raises,
// and host objects: Gadget, one of our own objects with type information
// (properties of each kind, methods with optional arguments, a member that
// fails, a collection), and Foreign, a bare zep_dispatch without type
// information as a plugin would hand out. Header-only, as every test file
// of the module includes it.
#ifndef ZEPPROC_TESTS_PLATFORM_SCRIPT_SCRIPT_TEST_OBJECTS_H_
#define ZEPPROC_TESTS_PLATFORM_SCRIPT_SCRIPT_TEST_OBJECTS_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/automation/enumerator.h"
#include "test_util.h"
#include "zepproc/object.hpp"

namespace zep::script::test {

using zep::test::ErrorOf;

namespace detail {
inline std::atomic<int> gadgets{0};
inline std::atomic<int> foreigners{0};
enum GadgetId : int32_t {
  kDescription = 1,
  kChild,
  kStamp,
  kSecret,
  kCell,
  kDescribe,
  kFail,
  kItems
};
}  // namespace detail

// What Gadget.Items() returns: NewEnum (-4, a zep::Enumerator) and Count.
class Collection : public Object {
 public:
  explicit Collection(std::vector<Variant> items) : items_(std::move(items)) {}
  const ClassInfo& class_info() const noexcept override {
    static const InterfaceInfo iface{
        "_Collection",
        "{5C1D2B3A-7E6F-4A8B-9C0D-1E2F3A4B5C6E}",
        {{"NewEnum", -4, kGet, {}, ZEP_VT_DISPATCH}, {"Count", 1, kGet, {}, ZEP_VT_I4}},
    };
    static const ClassInfo info{
        "Collection",
        &iface,
        nullptr,
        {
            Bind<Collection>(-4, kGet,
                             [](Collection& c, CallArgs&) {
                               return Variant::Object(MakeRef<Enumerator>(c.items_).AsDispatch());
                             }),
            Bind<Collection>(1, kGet,
                             [](Collection& c, CallArgs&) {
                               return Variant::I4(static_cast<int32_t>(c.items_.size()));
                             }),
        },
    };
    return info;
  }

 private:
  std::vector<Variant> items_;
};

// Gadget members:
//   Description   get/let text
//   Child         get/set object
//   Stamp         get/let date
//   Secret        let only
//   Cell(Index)   get with a required argument: Index * 10
//   Describe(Count, [Name = "Task"], [Enabled = True]) -> "Count/Name/on|off"
//   Fail(Number, Text)   raises Error(Number, "ZepTest.Gadget", Text)
//   Items()       a Collection of `items`
class Gadget : public Object {
 public:
  Gadget() { ++detail::gadgets; }
  const ClassInfo& class_info() const noexcept override;

  // Gadgets alive in the process.
  static int Live() { return detail::gadgets.load(); }

  std::string description = "A gadget";
  std::string secret;
  DispatchPtr child;
  double stamp = 0;
  std::vector<Variant> items{Variant::Text("a"), Variant::Text("b"), Variant::Text("c")};

 protected:
  ~Gadget() override { --detail::gadgets; }
};

inline const ClassInfo& Gadget::class_info() const noexcept {
  using G = Gadget;
  using namespace detail;
  static const InterfaceInfo iface{
      "_Gadget",
      "{5C1D2B3A-7E6F-4A8B-9C0D-1E2F3A4B5C6D}",
      {
          {"Description", kDescription, kGet, {}, ZEP_VT_BSTR},
          {"Description", kDescription, kLet, {{"Value", ZEP_VT_BSTR}}},
          {"Child", kChild, kGet, {}, ZEP_VT_DISPATCH},
          {"Child", kChild, kSet, {{"Value", ZEP_VT_DISPATCH}}},
          {"Stamp", kStamp, kGet, {}, ZEP_VT_DATE},
          {"Stamp", kStamp, kLet, {{"Value", ZEP_VT_DATE}}},
          {"Secret", kSecret, kLet, {{"Value", ZEP_VT_BSTR}}},
          {"Cell", kCell, kGet, {{"Index", ZEP_VT_I4}}, ZEP_VT_I4},
          {"Describe",
           kDescribe,
           kMethod,
           {{"Count", ZEP_VT_I4},
            {"Name", ZEP_VT_BSTR, true, false, "Task"},
            {"Enabled", ZEP_VT_BOOL, true, false, "True"}},
           ZEP_VT_BSTR},
          {"Fail", kFail, kMethod, {{"Number", ZEP_VT_I4}, {"Text", ZEP_VT_BSTR}}},
          {"Items", kItems, kMethod, {}, ZEP_VT_DISPATCH},
      },
  };
  static const ClassInfo info{
      "Gadget",
      &iface,
      nullptr,
      {
          Bind<G>(kDescription, kGet, [](G& g, CallArgs&) { return Variant::Text(g.description); }),
          Bind<G>(kDescription, kLet,
                  [](G& g, CallArgs& a) {
                    g.description = a.Text(0);
                    return Variant();
                  }),
          Bind<G>(kChild, kGet, [](G& g, CallArgs&) { return Variant::Object(g.child); }),
          Bind<G>(kChild, kSet,
                  [](G& g, CallArgs& a) {
                    g.child = a.Obj(0);
                    return Variant();
                  }),
          Bind<G>(kStamp, kGet, [](G& g, CallArgs&) { return Variant::Date(g.stamp); }),
          Bind<G>(kStamp, kLet,
                  [](G& g, CallArgs& a) {
                    g.stamp = a[0].ToDate();
                    return Variant();
                  }),
          Bind<G>(kSecret, kLet,
                  [](G& g, CallArgs& a) {
                    g.secret = a.Text(0);
                    return Variant();
                  }),
          Bind<G>(kCell, kGet, [](G&, CallArgs& a) { return Variant::I4(a.I4(0) * 10); }),
          Bind<G>(kDescribe, kMethod,
                  [](G&, CallArgs& a) {
                    return Variant::Text(std::to_string(a.I4(0)) + "/" + a.Text(1) + "/" +
                                         (a.Bool(2) ? "on" : "off"));
                  }),
          Bind<G>(kFail, kMethod,
                  [](G&, CallArgs& a) -> Variant {
                    throw Error(a.I4(0), "ZepTest.Gadget", a.Text(1));
                  }),
          Bind<G>(kItems, kMethod,
                  [](G& g, CallArgs&) {
                    return Variant::Object(MakeRef<Collection>(g.items).AsDispatch());
                  }),
      },
  };
  return info;
}

// A foreign object: GetIDsOfNames knows "Value" (1), "Add" (2) and "Join" (3).
//   Value  answers PROPERTYGET and PROPERTYPUT (an I4); member not found to METHOD
//   Add    answers METHOD only (the sum of two numbers); member not found to a read
//   Join   answers METHOD (its texts joined with "+"); bad parameter count to a
//          call without arguments, as a read is
// NewForeign returns a counted reference; ForeignLive() counts those alive.
namespace detail {

struct Foreign {
  zep_dispatch base;
  uint32_t refs = 1;
  int32_t value = 7;
};

inline uint32_t ForeignAddRef(zep_dispatch* self) {
  return ++reinterpret_cast<Foreign*>(self)->refs;
}

inline uint32_t ForeignRelease(zep_dispatch* self) {
  auto* f = reinterpret_cast<Foreign*>(self);
  uint32_t left = --f->refs;
  if (left == 0) {
    delete f;
    --foreigners;
  }
  return left;
}

inline int32_t ForeignIds(zep_dispatch*, const char* name, int32_t* id) {
  if (std::strcmp(name, "Value") == 0) {
    *id = 1;
  } else if (std::strcmp(name, "Add") == 0) {
    *id = 2;
  } else if (std::strcmp(name, "Join") == 0) {
    *id = 3;
  } else {
    return zep::err::kUnknownName;
  }
  return 0;
}

inline int32_t ForeignInvoke(zep_dispatch* self, int32_t id, uint16_t flags, zep_variant* args,
                             uint32_t n, zep_variant* result, zep_excepinfo*) {
  auto* f = reinterpret_cast<Foreign*>(self);
  if (result != nullptr) result->vt = ZEP_VT_EMPTY;
  switch (id) {
    case 1:
      if (flags & ZEP_DISPATCH_PROPERTYPUT) {
        if (n != 1) return zep::err::kBadParamCount;
        f->value = Variant::CopyOf(args[0]).ToI4();
        return 0;
      }
      if (!(flags & ZEP_DISPATCH_PROPERTYGET)) return zep::err::kMemberNotFound;
      *result = Variant::I4(f->value).Detach();
      return 0;
    case 2:
      if (!(flags & ZEP_DISPATCH_METHOD)) return zep::err::kMemberNotFound;
      if (n != 2) return zep::err::kBadParamCount;
      *result =
          Variant::R8(Variant::CopyOf(args[0]).ToR8() + Variant::CopyOf(args[1]).ToR8()).Detach();
      return 0;
    case 3: {
      if (n == 0) return zep::err::kBadParamCount;
      std::string joined;
      for (uint32_t i = 0; i < n; ++i) {
        joined += (i ? "+" : "") + Variant::CopyOf(args[i]).ToText();
      }
      *result = Variant::Text(joined).Detach();
      return 0;
    }
    default:
      return zep::err::kMemberNotFound;
  }
}

inline const zep_dispatch_vtbl kForeignVtbl = {ForeignAddRef, ForeignRelease, ForeignIds,
                                               ForeignInvoke};

}  // namespace detail

inline zep_dispatch* NewForeign() {
  auto* f = new detail::Foreign();
  f->base.vtbl = &detail::kForeignVtbl;
  ++detail::foreigners;
  return &f->base;
}

inline int ForeignLive() { return detail::foreigners.load(); }

inline int32_t ForeignValue(zep_dispatch* f) {
  return reinterpret_cast<detail::Foreign*>(f)->value;
}

}  // namespace zep::script::test

#endif  // ZEPPROC_TESTS_PLATFORM_SCRIPT_SCRIPT_TEST_OBJECTS_H_
