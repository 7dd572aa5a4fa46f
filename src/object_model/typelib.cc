/*
 * Builds the type-library description of every object-model interface and event interface from the
 * member tables in interfaces.h, each as a function-local static made on first use.
 * EnsureRegistered then registers all twelve of them, with the three enums, once per process. Each
 * InterfaceInfo pairs a name and an interface id string with its table's rows. Event interfaces
 * pass true as the first trailing flag and default interfaces pass false.
 */
#include "object_model/typelib.h"

#include <mutex>

#include "object_model/interfaces.h"
#include "zepproc/application.hpp"

namespace zep::typelib {

// A function-local static is initialized once, with no race, on first call, so the classes in
// classes.cc and the registry can keep its address for the life of the program.
const InterfaceInfo& ApplicationInterface() {
  static const InterfaceInfo info{"_Application", "{440D3CC2-1E7B-452E-BC54-9FB8F896D929}",
                                  InterfaceInfo::Rows(kApplicationMembers), false, true};
  return info;
}

const InterfaceInfo& TasksInterface() {
  static const InterfaceInfo info{"_Tasks", "{0FDD7F8D-077B-4676-BFF7-29C74AC0CDF5}",
                                  InterfaceInfo::Rows(kTasksMembers), false, true};
  return info;
}

const InterfaceInfo& TaskInterface() {
  static const InterfaceInfo info{"_Task", "{7352676B-296F-494E-BF92-2F0069996E27}",
                                  InterfaceInfo::Rows(kTaskMembers), false, true};
  return info;
}

// ExternalLink and AutoCompact leave both trailing flags at InterfaceInfo's defaults, unlike the
// other default interfaces.
const InterfaceInfo& ExternalLinkInterface() {
  static const InterfaceInfo info{"ExternalLink", "{017C1C45-A334-4433-A102-0C5046CFD590}",
                                  InterfaceInfo::Rows(kExternalLinkMembers)};
  return info;
}

const InterfaceInfo& ExternalLinksInterface() {
  static const InterfaceInfo info{"_ExternalLinks", "{ABAFA3CC-F69C-4C28-8116-07F492C7340D}",
                                  InterfaceInfo::Rows(kExternalLinksMembers), false, true};
  return info;
}

const InterfaceInfo& AutoCompactInterface() {
  static const InterfaceInfo info{"AutoCompact", "{DF3F5E68-3ADC-415E-A114-503B033CA3A3}",
                                  InterfaceInfo::Rows(kAutoCompactMembers)};
  return info;
}

const InterfaceInfo& AutoCompactsInterface() {
  static const InterfaceInfo info{"_AutoCompacts", "{F0B3F4FB-49F5-40E8-9C9E-BC3B07708DA0}",
                                  InterfaceInfo::Rows(kAutoCompactsMembers), false, true};
  return info;
}

// The event interfaces are built from the event tables, so their member ids are the same ones
// dispids.h reads.
const InterfaceInfo& ApplicationEvents() {
  static const InterfaceInfo info{"__Application", "{28D3FC3D-5B9A-4C47-8518-73C36AABC67E}",
                                  InterfaceInfo::Rows(kApplicationEventMembers), true, true};
  return info;
}

const InterfaceInfo& TasksEvents() {
  static const InterfaceInfo info{"__Tasks", "{B86C8EE1-C694-4262-BBED-6CD03813B8C0}",
                                  InterfaceInfo::Rows(kTasksEventMembers), true, true};
  return info;
}

const InterfaceInfo& TaskEvents() {
  static const InterfaceInfo info{"__Task", "{85873F01-3665-461B-A16C-87E6D8F7299F}",
                                  InterfaceInfo::Rows(kTaskEventMembers), true, true};
  return info;
}

const InterfaceInfo& ExternalLinksEvents() {
  static const InterfaceInfo info{"__ExternalLinks", "{50205A53-FBE6-4897-8175-EFC3994C00FE}",
                                  InterfaceInfo::Rows(kExternalLinksEventMembers), true, true};
  return info;
}

const InterfaceInfo& AutoCompactsEvents() {
  static const InterfaceInfo info{"__AutoCompacts", "{E713783C-A0E3-44C1-B627-592B98A2960A}",
                                  InterfaceInfo::Rows(kAutoCompactsEventMembers), true, true};
  return info;
}

namespace {

// The enum values come from the constants in application.hpp and the names are kept as spelled
// here. These objects have static storage, so the pointers RegisterEnum receives stay valid.
const EnumInfo kErrorEnum{
    "zepProcessErrorEnum",
    "{24E26C3B-5F1B-4D97-A094-463F41C7B944}",
    {{"zepProcessErrExternalTable", zepProcessErrExternalTable},
     {"zepProcessErrTask", zepProcessErrTask},
     {"zepProcessErrCompact", zepProcessErrCompact},
     {"ZEPProcessErrNoINI", ZEPProcessErrNoINI}},
};
const EnumInfo kTaskTypeEnum{
    "zepProcessTaskTypeEnum",
    "{4CF977BA-AE85-4102-B84D-A3DD4D4FBFFB}",
    {{"zepProcessSQL", zepProcessSQL},
     {"zepProcessEXE", zepProcessEXE},
     {"zepProcessDLL", zepProcessDLL},
     {"zepProcessScript", zepProcessScript}},
};
const EnumInfo kCompactTypeEnum{
    "zepProcessCompactTypeEnum",
    "{27184FCB-9FBC-4456-8CCB-006DA80184CB}",
    {{"zepCompactDSN", zepCompactDSN}, {"zepCompactFile", zepCompactFile}},
};

}  // namespace

// std::call_once makes any later call a no-op; if a registration throws, the flag stays unset and
// the next call runs the whole list again.
void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The list holds the seven default interfaces, then the five event interfaces; an interface
    // left out here is never registered.
    for (const InterfaceInfo* i :
         {&ApplicationInterface(), &TasksInterface(), &TaskInterface(), &ExternalLinkInterface(),
          &ExternalLinksInterface(), &AutoCompactInterface(), &AutoCompactsInterface(),
          &ApplicationEvents(), &TasksEvents(), &TaskEvents(), &ExternalLinksEvents(),
          &AutoCompactsEvents()}) {
      RegisterInterface(i);
    }
    RegisterEnum(&kErrorEnum);
    RegisterEnum(&kTaskTypeEnum);
    RegisterEnum(&kCompactTypeEnum);
  });
}

}  // namespace zep::typelib
