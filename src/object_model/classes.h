// The classes of the object model for late binding: each answers the members
// of its default interface (interfaces.h), whose rows call the virtual
// functions of its C++ class, so that every implementation answers late-bound
// calls the same way. An implementation's class_info() returns its class.
#ifndef ZEPPROC_OBJECT_MODEL_CLASSES_H_
#define ZEPPROC_OBJECT_MODEL_CLASSES_H_

#include "platform/automation/dispatch.h"
#include "zepproc/application.hpp"

namespace zep::classes {

const ClassInfo& ApplicationClass();
const ClassInfo& TasksClass();
const ClassInfo& TaskClass();
const ClassInfo& ExternalLinksClass();
const ClassInfo& ExternalLinkClass();
const ClassInfo& AutoCompactsClass();
const ClassInfo& AutoCompactClass();

// Class ids of the registration data.
inline constexpr const char* kApplicationClsid = "{4D083F2A-8583-4DB5-9424-FF78E5EE433F}";
inline constexpr const char* kTasksClsid = "{3800021A-8B04-4429-B993-F6A4581788C6}";
inline constexpr const char* kTaskClsid = "{6F6C1348-597A-4B68-B6AE-2CC95E06C42B}";
inline constexpr const char* kExternalLinksClsid = "{1E008FAF-7EBB-4A61-A698-B25EB50D1807}";
inline constexpr const char* kExternalLinkClsid = "{2AD123DF-B7A8-47D6-8737-456EAF227541}";
inline constexpr const char* kAutoCompactsClsid = "{319FA921-1F3B-4C35-9D64-ADDBE7D59F62}";
inline constexpr const char* kAutoCompactClsid = "{9EE7B082-171D-4B5B-8130-D6352DC5499C}";

// The Application a dispatch reference stands for; null for null. Throws type
// mismatch (13) for an object that is not a zepproc Application.
Ref<Application> ApplicationFrom(const DispatchPtr& p);
Ref<Tasks> TasksFrom(const DispatchPtr& p);

}  // namespace zep::classes

#endif  // ZEPPROC_OBJECT_MODEL_CLASSES_H_
