#include "object_model/typelib.h"

#include <mutex>

#include "object_model/dispids.h"
#include "zepproc/application.hpp"

namespace zep::typelib {

namespace {

using P = ParamInfo;
constexpr uint16_t kBstr = ZEP_VT_BSTR;
constexpr uint16_t kBool = ZEP_VT_BOOL;
constexpr uint16_t kI4 = ZEP_VT_I4;
constexpr uint16_t kR4 = ZEP_VT_R4;
constexpr uint16_t kDate = ZEP_VT_DATE;
constexpr uint16_t kVar = ZEP_VT_VARIANT;
constexpr uint16_t kObj = ZEP_VT_DISPATCH;

// One optional by-reference date-time, as the loops take their start and
// finish times.
P OptDateRef(const char* name) { return P{name, kDate, true, true}; }

// A property read and its write accessor (let for values, set for objects),
// in the order given.
MemberInfo Get(const char* name, int32_t id, uint16_t vt) { return {name, id, kGet, {}, vt}; }
MemberInfo Let(const char* name, int32_t id, uint16_t vt) {
  return {name, id, kLet, {P{name, vt}}};
}
MemberInfo SetRef(const char* name, int32_t id) { return {name, id, kSet, {P{name, kObj}}}; }

}  // namespace

const InterfaceInfo& ApplicationInterface() {
  using namespace dispid;
  static const InterfaceInfo info{
      "_Application",
      "{440D3CC2-1E7B-452E-BC54-9FB8F896D929}",
      {
          {"Start",
           kStart,
           kMethod,
           {P{"TaskSectionName", kBstr, true, false, "Task"},
            P{"ProcessAfterCommitTasks", kBool, true, false, "True"}},
           kBool},
          {"GetProfileString",
           kGetProfileString,
           kMethod,
           {P{"SectionName", kBstr}, P{"KeyName", kBstr}, P{"Default", kBstr, true}},
           kBstr},
          {"GetProfileSection", kGetProfileSection, kMethod, {P{"SectionName", kBstr}}, kVar},
          {"OpenDatabase", kOpenDatabase, kMethod, {}, kBool},
          Get("Database", kDatabase, kObj),
          Get("Workspace", kWorkspace, kObj),
          Get("ShowErrors", kShowErrors, kBool),
          Let("ShowErrors", kShowErrors, kBool),
          Get("AutoCloseProgressForm", kAutoCloseProgressForm, kBool),
          Let("AutoCloseProgressForm", kAutoCloseProgressForm, kBool),
          {"Tasks", kTasks, kMethod, {}, kObj},
          Get("RefreshDatabaseLinks", kRefreshDatabaseLinks, kBool),
          Get("Description", kDescription, kBstr),
          Get("VelquorDB", kVelquorDB, kObj),
          {"ExternalLinks", kExternalLinks, kMethod, {}, kObj},
          {"AutoCompacts", kAutoCompacts, kMethod, {}, kObj},
          Let("DefinitionFileName", kDefinitionFileName, kBstr),
          Get("DefinitionFileName", kDefinitionFileName, kBstr),
          SetRef("AddIn", kAddIn),
          Get("AddIn", kAddIn, kObj),
          SetRef("OwnerObject", kOwnerObject),
          Get("OwnerObject", kOwnerObject, kObj),
          SetRef("Component", kComponent),
          Get("Component", kComponent, kObj),
          Get("LogFileName", kLogFileName, kBstr),
          Get("HasLogFile", kHasLogFile, kBool),
          {"WriteLogMessage", kWriteLogMessage, kMethod, {P{"LogMessage", kBstr, true}}},
          {"CloseLogFile", kCloseLogFile, kMethod, {}},
          Get("ScriptTimeOut", kScriptTimeOut, kI4),
          Let("ScriptTimeOut", kScriptTimeOut, kI4),
          Get("ScriptAllowUI", kScriptAllowUI, kBool),
          Let("ScriptAllowUI", kScriptAllowUI, kBool),
          Get("ScriptUseSafeSubset", kScriptUseSafeSubset, kBool),
          Let("ScriptUseSafeSubset", kScriptUseSafeSubset, kBool),
          Get("ScriptSiteHwnd", kScriptSiteHwnd, kBool),
          Let("ScriptSiteHwnd", kScriptSiteHwnd, kBool),
          Get("ScriptLanguage", kScriptLanguage, kBstr),
          Let("ScriptLanguage", kScriptLanguage, kBstr),
          Let("ShowProgressForm", kShowProgressForm, kBool),
          Get("ShowProgressForm", kShowProgressForm, kBool),
          Get("Version", kVersion, kBstr),
          {"CloseDatabase", kCloseDatabase, kMethod, {}, kBool},
      },
      false,
      true,
  };
  return info;
}

const InterfaceInfo& TasksInterface() {
  using namespace dispid;
  static const InterfaceInfo info{
      "_Tasks",
      "{0FDD7F8D-077B-4676-BFF7-29C74AC0CDF5}",
      {
          Get("NewEnum", kNewEnum, kObj),
          {"Item", kTasksItem, kMethod, {P{"ItemData", kVar}}, kObj},
          {"Process",
           kTasksProcess,
           kMethod,
           {P{"TaskSectionName", kBstr, true, false, "Task"}, OptDateRef("StartTime"),
            OptDateRef("FinishTime")},
           kBool},
          SetRef("Application", kTasksApplication),
          Get("Application", kTasksApplication, kObj),
          Get("Count", kTasksCount, kI4),
          Get("ScriptControl", kTasksScriptControl, kObj),
          Get("HasScripts", kTasksHasScripts, kBool),
      },
      false,
      true,
  };
  return info;
}

const InterfaceInfo& TaskInterface() {
  using namespace dispid;
  static const InterfaceInfo info{
      "_Task",
      "{7352676B-296F-494E-BF92-2F0069996E27}",
      {
          {"Value", kTaskValue, kGet, {P{"FieldName", kBstr}}, kVar},
          {"SetValue", kTaskSetValue, kMethod, {P{"FieldName", kBstr}, P{"Value", kVar}}},
          {"Process", kTaskProcess, kMethod, {}, kBool},
          SetRef("Application", kTaskApplication),
          Get("Application", kTaskApplication, kObj),
          {"RunScript", kTaskRunScript, kMethod, {}, kVar},
          SetRef("Parent", kTaskParent),
          Get("Parent", kTaskParent, kObj),
      },
      false,
      true,
  };
  return info;
}

const InterfaceInfo& ExternalLinkInterface() {
  using namespace dispid;
  static const InterfaceInfo info{
      "ExternalLink",
      "{017C1C45-A334-4433-A102-0C5046CFD590}",
      {
          {"Value", kLinkValue, kGet, {P{"FieldName", kBstr}}, kVar},
          {"SetValue", kLinkSetValue, kMethod, {P{"FieldName", kBstr}, P{"Value", kVar}}},
          SetRef("Application", kLinkApplication),
          Get("Application", kLinkApplication, kObj),
          {"Update", kLinkUpdate, kMethod, {}, kBool},
          Get("Changed", kLinkChanged, kBool),
      },
  };
  return info;
}

const InterfaceInfo& ExternalLinksInterface() {
  using namespace dispid;
  static const InterfaceInfo info{
      "_ExternalLinks",
      "{ABAFA3CC-F69C-4C28-8116-07F492C7340D}",
      {
          Get("NewEnum", kNewEnum, kObj),
          {"Item", kLinksItem, kMethod, {P{"ItemData", kVar}}, kObj},
          {"Update",
           kLinksUpdate,
           kMethod,
           {OptDateRef("StartTime"), OptDateRef("FinishTime")},
           kBool},
          SetRef("Application", kLinksApplication),
          Get("Application", kLinksApplication, kObj),
          Get("Count", kLinksCount, kI4),
      },
      false,
      true,
  };
  return info;
}

const InterfaceInfo& AutoCompactInterface() {
  using namespace dispid;
  static const InterfaceInfo info{
      "AutoCompact",
      "{DF3F5E68-3ADC-415E-A114-503B033CA3A3}",
      {
          {"Value", kCompactValue, kGet, {P{"FieldName", kBstr}}, kVar},
          {"SetValue", kCompactSetValue, kMethod, {P{"FieldName", kBstr}, P{"Value", kVar}}},
          SetRef("Application", kCompactApplication),
          Get("Application", kCompactApplication, kObj),
          {"Compact", kCompactCompact, kMethod, {}, kBool},
          {"GetFileName", kCompactGetFileName, kMethod, {}, kBstr},
      },
  };
  return info;
}

const InterfaceInfo& AutoCompactsInterface() {
  using namespace dispid;
  static const InterfaceInfo info{
      "_AutoCompacts",
      "{F0B3F4FB-49F5-40E8-9C9E-BC3B07708DA0}",
      {
          Get("NewEnum", kCompactsNewEnum, kObj),
          {"Item", kCompactsItem, kMethod, {P{"ItemData", kVar}}, kObj},
          {"Process",
           kCompactsProcess,
           kMethod,
           {OptDateRef("StartTime"), OptDateRef("FinishTime")},
           kBool},
          SetRef("Application", kCompactsApplication),
          Get("Application", kCompactsApplication, kObj),
          Get("Count", kCompactsCount, kI4),
      },
      false,
      true,
  };
  return info;
}

namespace {
P CancelRef() { return P{"Cancel", kBool, false, true}; }
}  // namespace

const InterfaceInfo& ApplicationEvents() {
  using namespace event;
  static const InterfaceInfo info{
      "__Application",
      "{28D3FC3D-5B9A-4C47-8518-73C36AABC67E}",
      {
          {"BeforeCompact", kBeforeCompact, kMethod, {P{"CompactCount", kI4}, CancelRef()}},
          {"CompactProgress",
           kCompactProgress,
           kMethod,
           {P{"PercentComplete", kI4}, P{"Cancel", kBool}}},
          {"AfterCompact", kAfterCompact, kMethod, {P{"CompactCount", kI4}}},
          {"OpeningDatabase", kOpeningDatabase, kMethod, {}},
      },
      true,
      true,
  };
  return info;
}

const InterfaceInfo& TasksEvents() {
  using namespace event;
  static const InterfaceInfo info{
      "__Tasks",
      "{B86C8EE1-C694-4262-BBED-6CD03813B8C0}",
      {
          {"ProcessTask",
           kProcessTask,
           kMethod,
           {P{"Task", kObj, false, true}, P{"TaskNumber", kI4}, P{"Description", kBstr},
            P{"PercentComplete", kR4}, CancelRef(), P{"Skip", kBool, false, true}}},
          {"StartTasks", kStartTasks, kMethod, {P{"TaskCount", kI4}, CancelRef()}},
          {"EndTasks", kEndTasks, kMethod, {P{"TaskCount", kI4}}},
          {"TasksBuilt", kTasksBuilt, kMethod, {P{"Count", kI4}}},
      },
      true,
      true,
  };
  return info;
}

const InterfaceInfo& TaskEvents() {
  using namespace event;
  static const InterfaceInfo info{
      "__Task",
      "{85873F01-3665-461B-A16C-87E6D8F7299F}",
      {
          {"BeforeProcess", kBeforeProcess, kMethod, {}},
          {"AfterProcess", kAfterProcess, kMethod, {P{"Result", kVar}}},
      },
      true,
      true,
  };
  return info;
}

const InterfaceInfo& ExternalLinksEvents() {
  using namespace event;
  static const InterfaceInfo info{
      "__ExternalLinks",
      "{50205A53-FBE6-4897-8175-EFC3994C00FE}",
      {
          {"StartLinks", kStartLinks, kMethod, {P{"LinkCount", kI4}, CancelRef()}},
          {"EndLinks", kEndLinks, kMethod, {P{"TaskCount", kI4}}},
          {"ChangeLink",
           kChangeLink,
           kMethod,
           {P{"LinkNumber", kI4}, P{"TableName", kBstr}, P{"PercentComplete", kR4}, CancelRef()}},
      },
      true,
      true,
  };
  return info;
}

const InterfaceInfo& AutoCompactsEvents() {
  using namespace event;
  static const InterfaceInfo info{
      "__AutoCompacts",
      "{E713783C-A0E3-44C1-B627-592B98A2960A}",
      {
          {"AutoCompact",
           kAutoCompact,
           kMethod,
           {P{"CompactNumber", kI4}, P{"Description", kBstr}, P{"PercentComplete", kR4},
            CancelRef()}},
          {"StartCompacts", kStartCompacts, kMethod, {P{"CompactCount", kI4}, CancelRef()}},
          {"EndCompacts", kEndCompacts, kMethod, {P{"CompactCount", kI4}}},
      },
      true,
      true,
  };
  return info;
}

namespace {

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

void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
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
