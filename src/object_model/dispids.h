// Dispatch ids of the object model's members and events, by name, as C++ code
// raises and calls them, and the identity of the type library. Each id is
// read from its interface's table (interfaces.h), where the fixed number is
// written once.
#ifndef ZEPPROC_OBJECT_MODEL_DISPIDS_H_
#define ZEPPROC_OBJECT_MODEL_DISPIDS_H_

#include <cstdint>

#include "object_model/interfaces.h"

namespace zep::typelib {

inline constexpr const char* kLibraryName = "ZEPPROC";
inline constexpr const char* kLibraryHelp = "Velquor Process Sequencer";
inline constexpr const char* kLibraryId = "{1DBB4982-771E-43D4-801D-686ABFD6DD15}";
inline constexpr int kLibraryMajor = 4;
inline constexpr int kLibraryMinor = 0;

}  // namespace zep::typelib

namespace zep::dispid {

// _Application
inline constexpr int32_t kStart = IdOf(typelib::kApplicationMembers, "Start");
inline constexpr int32_t kGetProfileString = IdOf(typelib::kApplicationMembers, "GetProfileString");
inline constexpr int32_t kGetProfileSection =
    IdOf(typelib::kApplicationMembers, "GetProfileSection");
inline constexpr int32_t kOpenDatabase = IdOf(typelib::kApplicationMembers, "OpenDatabase");
inline constexpr int32_t kDatabase = IdOf(typelib::kApplicationMembers, "Database");
inline constexpr int32_t kWorkspace = IdOf(typelib::kApplicationMembers, "Workspace");
inline constexpr int32_t kShowErrors = IdOf(typelib::kApplicationMembers, "ShowErrors");
inline constexpr int32_t kAutoCloseProgressForm =
    IdOf(typelib::kApplicationMembers, "AutoCloseProgressForm");
inline constexpr int32_t kTasks = IdOf(typelib::kApplicationMembers, "Tasks");
inline constexpr int32_t kRefreshDatabaseLinks =
    IdOf(typelib::kApplicationMembers, "RefreshDatabaseLinks");
inline constexpr int32_t kDescription = IdOf(typelib::kApplicationMembers, "Description");
inline constexpr int32_t kVelquorDB = IdOf(typelib::kApplicationMembers, "VelquorDB");
inline constexpr int32_t kExternalLinks = IdOf(typelib::kApplicationMembers, "ExternalLinks");
inline constexpr int32_t kAutoCompacts = IdOf(typelib::kApplicationMembers, "AutoCompacts");
inline constexpr int32_t kDefinitionFileName =
    IdOf(typelib::kApplicationMembers, "DefinitionFileName");
inline constexpr int32_t kAddIn = IdOf(typelib::kApplicationMembers, "AddIn");
inline constexpr int32_t kOwnerObject = IdOf(typelib::kApplicationMembers, "OwnerObject");
inline constexpr int32_t kComponent = IdOf(typelib::kApplicationMembers, "Component");
inline constexpr int32_t kLogFileName = IdOf(typelib::kApplicationMembers, "LogFileName");
inline constexpr int32_t kHasLogFile = IdOf(typelib::kApplicationMembers, "HasLogFile");
inline constexpr int32_t kWriteLogMessage = IdOf(typelib::kApplicationMembers, "WriteLogMessage");
inline constexpr int32_t kCloseLogFile = IdOf(typelib::kApplicationMembers, "CloseLogFile");
inline constexpr int32_t kScriptTimeOut = IdOf(typelib::kApplicationMembers, "ScriptTimeOut");
inline constexpr int32_t kScriptAllowUI = IdOf(typelib::kApplicationMembers, "ScriptAllowUI");
inline constexpr int32_t kScriptUseSafeSubset =
    IdOf(typelib::kApplicationMembers, "ScriptUseSafeSubset");
inline constexpr int32_t kScriptSiteHwnd = IdOf(typelib::kApplicationMembers, "ScriptSiteHwnd");
inline constexpr int32_t kScriptLanguage = IdOf(typelib::kApplicationMembers, "ScriptLanguage");
inline constexpr int32_t kShowProgressForm = IdOf(typelib::kApplicationMembers, "ShowProgressForm");
inline constexpr int32_t kVersion = IdOf(typelib::kApplicationMembers, "Version");
inline constexpr int32_t kCloseDatabase = IdOf(typelib::kApplicationMembers, "CloseDatabase");

// _Tasks
inline constexpr int32_t kTasksItem = IdOf(typelib::kTasksMembers, "Item");
inline constexpr int32_t kTasksProcess = IdOf(typelib::kTasksMembers, "Process");
inline constexpr int32_t kTasksApplication = IdOf(typelib::kTasksMembers, "Application");
inline constexpr int32_t kTasksCount = IdOf(typelib::kTasksMembers, "Count");
inline constexpr int32_t kTasksScriptControl = IdOf(typelib::kTasksMembers, "ScriptControl");
inline constexpr int32_t kTasksHasScripts = IdOf(typelib::kTasksMembers, "HasScripts");

// _Task
inline constexpr int32_t kTaskValue = IdOf(typelib::kTaskMembers, "Value");
inline constexpr int32_t kTaskSetValue = IdOf(typelib::kTaskMembers, "SetValue");
inline constexpr int32_t kTaskProcess = IdOf(typelib::kTaskMembers, "Process");
inline constexpr int32_t kTaskApplication = IdOf(typelib::kTaskMembers, "Application");
inline constexpr int32_t kTaskRunScript = IdOf(typelib::kTaskMembers, "RunScript");
inline constexpr int32_t kTaskParent = IdOf(typelib::kTaskMembers, "Parent");

// ExternalLink
inline constexpr int32_t kLinkValue = IdOf(typelib::kExternalLinkMembers, "Value");
inline constexpr int32_t kLinkSetValue = IdOf(typelib::kExternalLinkMembers, "SetValue");
inline constexpr int32_t kLinkApplication = IdOf(typelib::kExternalLinkMembers, "Application");
inline constexpr int32_t kLinkUpdate = IdOf(typelib::kExternalLinkMembers, "Update");
inline constexpr int32_t kLinkChanged = IdOf(typelib::kExternalLinkMembers, "Changed");

// _ExternalLinks
inline constexpr int32_t kLinksItem = IdOf(typelib::kExternalLinksMembers, "Item");
inline constexpr int32_t kLinksUpdate = IdOf(typelib::kExternalLinksMembers, "Update");
inline constexpr int32_t kLinksApplication = IdOf(typelib::kExternalLinksMembers, "Application");
inline constexpr int32_t kLinksCount = IdOf(typelib::kExternalLinksMembers, "Count");

// AutoCompact
inline constexpr int32_t kCompactValue = IdOf(typelib::kAutoCompactMembers, "Value");
inline constexpr int32_t kCompactSetValue = IdOf(typelib::kAutoCompactMembers, "SetValue");
inline constexpr int32_t kCompactApplication = IdOf(typelib::kAutoCompactMembers, "Application");
inline constexpr int32_t kCompactCompact = IdOf(typelib::kAutoCompactMembers, "Compact");
inline constexpr int32_t kCompactGetFileName = IdOf(typelib::kAutoCompactMembers, "GetFileName");

// _AutoCompacts
inline constexpr int32_t kCompactsNewEnum = IdOf(typelib::kAutoCompactsMembers, "NewEnum");
inline constexpr int32_t kCompactsItem = IdOf(typelib::kAutoCompactsMembers, "Item");
inline constexpr int32_t kCompactsProcess = IdOf(typelib::kAutoCompactsMembers, "Process");
inline constexpr int32_t kCompactsApplication = IdOf(typelib::kAutoCompactsMembers, "Application");
inline constexpr int32_t kCompactsCount = IdOf(typelib::kAutoCompactsMembers, "Count");

}  // namespace zep::dispid

// Event ids, as raised.
namespace zep::event {

// __Application
inline constexpr int32_t kBeforeCompact = IdOf(typelib::kApplicationEventMembers, "BeforeCompact");
inline constexpr int32_t kCompactProgress =
    IdOf(typelib::kApplicationEventMembers, "CompactProgress");
inline constexpr int32_t kAfterCompact = IdOf(typelib::kApplicationEventMembers, "AfterCompact");
inline constexpr int32_t kOpeningDatabase =
    IdOf(typelib::kApplicationEventMembers, "OpeningDatabase");
// __Tasks
inline constexpr int32_t kProcessTask = IdOf(typelib::kTasksEventMembers, "ProcessTask");
inline constexpr int32_t kStartTasks = IdOf(typelib::kTasksEventMembers, "StartTasks");
inline constexpr int32_t kEndTasks = IdOf(typelib::kTasksEventMembers, "EndTasks");
inline constexpr int32_t kTasksBuilt = IdOf(typelib::kTasksEventMembers, "TasksBuilt");
// __Task
inline constexpr int32_t kBeforeProcess = IdOf(typelib::kTaskEventMembers, "BeforeProcess");
inline constexpr int32_t kAfterProcess = IdOf(typelib::kTaskEventMembers, "AfterProcess");
// __ExternalLinks
inline constexpr int32_t kStartLinks = IdOf(typelib::kExternalLinksEventMembers, "StartLinks");
inline constexpr int32_t kEndLinks = IdOf(typelib::kExternalLinksEventMembers, "EndLinks");
inline constexpr int32_t kChangeLink = IdOf(typelib::kExternalLinksEventMembers, "ChangeLink");
// __AutoCompacts
inline constexpr int32_t kAutoCompact = IdOf(typelib::kAutoCompactsEventMembers, "AutoCompact");
inline constexpr int32_t kStartCompacts = IdOf(typelib::kAutoCompactsEventMembers, "StartCompacts");
inline constexpr int32_t kEndCompacts = IdOf(typelib::kAutoCompactsEventMembers, "EndCompacts");

}  // namespace zep::event

#endif  // ZEPPROC_OBJECT_MODEL_DISPIDS_H_
