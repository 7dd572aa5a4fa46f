#include "platform/automation/enumerator.h"

#include "platform/automation/dispatch.h"

namespace zep {

namespace {
// Made on first use: a static build may enumerate from a static initialiser
// of its own, before this file's globals would be made.
const InterfaceInfo& EnumInterface() {
  static const InterfaceInfo info{
      "IEnumVARIANT",
      "{00020404-0000-0000-C000-000000000046}",
      {
          {"Next", 1, kMethod, {}, ZEP_VT_VARIANT},
          {"Skip", 2, kMethod, {{"Count", ZEP_VT_I4}}},
          {"Reset", 3, kMethod, {}},
          {"Clone", 4, kMethod, {}, ZEP_VT_DISPATCH},
      },
  };
  return info;
}
}  // namespace

bool Enumerator::Next(Variant* out) {
  if (pos_ >= items_.size()) {
    *out = Variant();
    return false;
  }
  *out = items_[pos_++];
  return true;
}

void Enumerator::Skip(int32_t count) {
  if (count < 0) throw Error::InvalidArgument("Skip takes a count of 0 or more");
  pos_ = std::min(items_.size(), pos_ + static_cast<size_t>(count));
}

const ClassInfo& Enumerator::class_info() const noexcept {
  static const ClassInfo info{
      "Enumerator",
      &EnumInterface(),
      nullptr,
      {
          Bind<Enumerator>(1, kMethod,
                           [](Enumerator& e, CallArgs& a) {
                             Variant v;
                             if (!e.Next(&v)) a.set_status(1);
                             return v;
                           }),
          Bind<Enumerator>(2, kMethod,
                           [](Enumerator& e, CallArgs& a) {
                             e.Skip(a.I4(0));
                             return Variant();
                           }),
          Bind<Enumerator>(3, kMethod,
                           [](Enumerator& e, CallArgs&) {
                             e.Reset();
                             return Variant();
                           }),
          Bind<Enumerator>(
              4, kMethod,
              [](Enumerator& e, CallArgs&) { return Variant::Object(e.Clone().AsDispatch()); }),
      },
  };
  return info;
}

}  // namespace zep
