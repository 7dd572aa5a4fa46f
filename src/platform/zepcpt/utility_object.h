// The utility object of the helper library as scripts and hosts create it
// by identifier: "ZEPCPT.Utility", class {95842FF6-4A3C-4020-B3E3-12E8FD47CAEA}.
// Its one member, TextToBoolean(Text), answers as zepcpt::TextToBoolean
// does (utility.h); an unknown word raises type mismatch (13).
//
//   Set u = CreateObject("ZEPCPT.Utility")        ' VBScript
//   var u = new ActiveXObject("ZEPCPT.Utility");  // JScript
//
// RegisterUtilityClass() makes the class creatable; the library calls it
// with its own classes, so `zepproc register` writes its registration too.
#ifndef ZEPPROC_PLATFORM_ZEPCPT_UTILITY_OBJECT_H_
#define ZEPPROC_PLATFORM_ZEPCPT_UTILITY_OBJECT_H_

#include "zepproc/object.hpp"

namespace zep::zepcpt {

inline constexpr const char* kUtilityProgId = "ZEPCPT.Utility";
inline constexpr const char* kUtilityClsid = "{95842FF6-4A3C-4020-B3E3-12E8FD47CAEA}";

class UtilityObject : public Object {
 public:
  const ClassInfo& class_info() const noexcept override;
};

void RegisterUtilityClass();

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_UTILITY_OBJECT_H_
