/*
 * Describes the Utility automation class, whose one method row, TextToBoolean, takes one variant
 * argument and returns zepcpt::TextToBoolean's answer as a Boolean variant.
 */
#include "platform/zepcpt/utility_object.h"

#include "platform/automation/members.h"
#include "platform/zepcpt/utility.h"

namespace zep::zepcpt {

namespace {
constexpr MemberInfo kUtilityMembers[] = {
    Custom<UtilityObject,
           [](UtilityObject&, CallArgs& a) { return Variant::Bool(TextToBoolean(a[0])); }>(
        "TextToBoolean", 1, kMethod, {{"Text", ZEP_VT_VARIANT}}, ZEP_VT_BOOL),
};
}  // namespace

const ClassInfo& UtilityObject::class_info() const noexcept {
  // Built once on the first call; the interface lists only the rows of kUtilityMembers.
  static const InterfaceInfo iface{"_Utility", "{D8D8EC03-B784-4538-9FBB-0DF0F1512A41}",
                                   InterfaceInfo::Rows(kUtilityMembers)};
  static const ClassInfo info{"Utility", &iface, nullptr, {}};
  return info;
}

}  // namespace zep::zepcpt
