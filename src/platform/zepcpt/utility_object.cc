#include "platform/zepcpt/utility_object.h"

#include "platform/automation/dispatch.h"
#include "platform/zepcpt/utility.h"

namespace zep::zepcpt {

namespace {
enum : int32_t { kIdTextToBoolean = 1 };
}  // namespace

const ClassInfo& UtilityObject::class_info() const noexcept {
  static const InterfaceInfo iface{
      "_Utility",
      "{D8D8EC03-B784-4538-9FBB-0DF0F1512A41}",
      {{"TextToBoolean", kIdTextToBoolean, kMethod, {{"Text", ZEP_VT_VARIANT}}, ZEP_VT_BOOL}},
  };
  static const ClassInfo info{
      "Utility",
      &iface,
      nullptr,
      {Bind<UtilityObject>(
          kIdTextToBoolean, kMethod,
          [](UtilityObject&, CallArgs& a) { return Variant::Bool(TextToBoolean(a[0])); })},
  };
  return info;
}

}  // namespace zep::zepcpt
