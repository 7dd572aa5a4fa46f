// The name the library's own classes give the description of their class
// (what late-bound calls and event sinks use), for headers that declare
// class_info() without needing the member tables themselves (dispatch.h
// defines it).
#ifndef ZEPPROC_PLATFORM_AUTOMATION_CLASS_INFO_H_
#define ZEPPROC_PLATFORM_AUTOMATION_CLASS_INFO_H_

#include "zepproc/object.hpp"

namespace zep {

using ClassInfo = Object::Class;

}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_CLASS_INFO_H_
