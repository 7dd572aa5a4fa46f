// The utility object of the helper library as scripts and hosts create it
// by identifier: "ZEPCPT.Utility", class {95842FF6-4A3C-4020-B3E3-12E8FD47CAEA}.
// Its one member, TextToBoolean(Text), answers as zepcpt::TextToBoolean
// does (utility.h); an unknown word raises type mismatch (13).
//
//   Set u = CreateObject("ZEPCPT.Utility")        ' VBScript
//   var u = new ActiveXObject("ZEPCPT.Utility");  // JScript
//
// It is one of the library's built-in classes (core/builtin_classes.cc), so
// `zepproc register` writes its registration too.
#ifndef ZEPPROC_PLATFORM_ZEPCPT_UTILITY_OBJECT_H_
#define ZEPPROC_PLATFORM_ZEPCPT_UTILITY_OBJECT_H_

#include "platform/automation/class_info.h"
#include "zepproc/object.hpp"

namespace zep::zepcpt {

inline constexpr const char* kUtilityProgId = "ZEPCPT.Utility";
inline constexpr const char* kUtilityClsid = "{95842FF6-4A3C-4020-B3E3-12E8FD47CAEA}";

class UtilityObject : public Object {
 public:
  const ClassInfo& class_info() const noexcept override;
};

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_UTILITY_OBJECT_H_
