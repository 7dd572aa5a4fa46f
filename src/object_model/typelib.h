// The type library of the object model: every interface with its members in
// function-table order, the event interfaces, and the enumerations. The
// tables are registered with the readable type library (zep_typelib_member,
// zep_typelib_enum) and drive late-bound calls on the public classes.
#ifndef ZEPPROC_OBJECT_MODEL_TYPELIB_H_
#define ZEPPROC_OBJECT_MODEL_TYPELIB_H_

#include "platform/automation/dispatch.h"

namespace zep::typelib {

const InterfaceInfo& ApplicationInterface();    // _Application
const InterfaceInfo& TasksInterface();          // _Tasks
const InterfaceInfo& TaskInterface();           // _Task
const InterfaceInfo& ExternalLinkInterface();   // ExternalLink
const InterfaceInfo& ExternalLinksInterface();  // _ExternalLinks
const InterfaceInfo& AutoCompactInterface();    // AutoCompact
const InterfaceInfo& AutoCompactsInterface();   // _AutoCompacts

const InterfaceInfo& ApplicationEvents();    // __Application
const InterfaceInfo& TasksEvents();          // __Tasks
const InterfaceInfo& TaskEvents();           // __Task
const InterfaceInfo& ExternalLinksEvents();  // __ExternalLinks
const InterfaceInfo& AutoCompactsEvents();   // __AutoCompacts

// Registers every interface and enumeration with the readable type library.
// Safe to call more than once.
void EnsureRegistered();

}  // namespace zep::typelib

#endif  // ZEPPROC_OBJECT_MODEL_TYPELIB_H_
