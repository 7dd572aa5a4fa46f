// Dispatch ids of the object model's members and events, and the identity of
// the type library. These numbers are fixed: hosts compiled against the type
// library call by them.
#ifndef ZEPPROC_OBJECT_MODEL_DISPIDS_H_
#define ZEPPROC_OBJECT_MODEL_DISPIDS_H_

#include <cstdint>

namespace zep::typelib {

inline constexpr const char* kLibraryName = "ZEPPROC";
inline constexpr const char* kLibraryHelp = "Velquor Process Sequencer";
inline constexpr const char* kLibraryId = "{1DBB4982-771E-43D4-801D-686ABFD6DD15}";
inline constexpr int kLibraryMajor = 4;
inline constexpr int kLibraryMinor = 0;

inline constexpr int32_t kNewEnum = -4;

}  // namespace zep::typelib

namespace zep::dispid {

// _Application
inline constexpr int32_t kStart = 0x60030014;
inline constexpr int32_t kGetProfileString = 0x60030015;
inline constexpr int32_t kGetProfileSection = 0x60030016;
inline constexpr int32_t kOpenDatabase = 0x60030017;
inline constexpr int32_t kDatabase = 0x68030013;
inline constexpr int32_t kWorkspace = 0x68030012;
inline constexpr int32_t kShowErrors = 0x68030011;
inline constexpr int32_t kAutoCloseProgressForm = 0x68030010;
inline constexpr int32_t kTasks = 0x6003001A;
inline constexpr int32_t kRefreshDatabaseLinks = 0x6803000F;
inline constexpr int32_t kDescription = 0x6803000E;
inline constexpr int32_t kVelquorDB = 0x6803000D;
inline constexpr int32_t kExternalLinks = 0x6003001B;
inline constexpr int32_t kAutoCompacts = 0x6003001C;
inline constexpr int32_t kDefinitionFileName = 0x6803000C;
inline constexpr int32_t kAddIn = 0x6803000B;
inline constexpr int32_t kOwnerObject = 0x6803000A;
inline constexpr int32_t kComponent = 0x68030009;
inline constexpr int32_t kLogFileName = 0x68030008;
inline constexpr int32_t kHasLogFile = 0x68030007;
inline constexpr int32_t kWriteLogMessage = 0x6003001E;
inline constexpr int32_t kCloseLogFile = 0x6003001F;
inline constexpr int32_t kScriptTimeOut = 0x68030006;
inline constexpr int32_t kScriptAllowUI = 0x68030005;
inline constexpr int32_t kScriptUseSafeSubset = 0x68030004;
inline constexpr int32_t kScriptSiteHwnd = 0x68030003;
inline constexpr int32_t kScriptLanguage = 0x68030002;
inline constexpr int32_t kShowProgressForm = 0x68030001;
inline constexpr int32_t kVersion = 0x68030000;
inline constexpr int32_t kCloseDatabase = 0x60030021;

// _Tasks
inline constexpr int32_t kTasksItem = 0;
inline constexpr int32_t kTasksProcess = 0x60030004;
inline constexpr int32_t kTasksApplication = 0x68030003;
inline constexpr int32_t kTasksCount = 0x68030002;
inline constexpr int32_t kTasksScriptControl = 0x68030001;
inline constexpr int32_t kTasksHasScripts = 0x68030000;

// _Task
inline constexpr int32_t kTaskValue = 0;
inline constexpr int32_t kTaskSetValue = 0x60030003;
inline constexpr int32_t kTaskProcess = 0x60030004;
inline constexpr int32_t kTaskApplication = 0x68030001;
inline constexpr int32_t kTaskRunScript = 0x60030005;
inline constexpr int32_t kTaskParent = 0x68030000;

// ExternalLink
inline constexpr int32_t kLinkValue = 0;
inline constexpr int32_t kLinkSetValue = 0x60030003;
inline constexpr int32_t kLinkApplication = 0x68030001;
inline constexpr int32_t kLinkUpdate = 0x60030004;
inline constexpr int32_t kLinkChanged = 0x68030000;

// _ExternalLinks
inline constexpr int32_t kLinksItem = 0;
inline constexpr int32_t kLinksUpdate = 0x60030002;
inline constexpr int32_t kLinksApplication = 0x68030001;
inline constexpr int32_t kLinksCount = 0x68030000;

// AutoCompact
inline constexpr int32_t kCompactValue = 0x68030001;
inline constexpr int32_t kCompactSetValue = 0x60030003;
inline constexpr int32_t kCompactApplication = 0x68030000;
inline constexpr int32_t kCompactCompact = 0x60030004;
inline constexpr int32_t kCompactGetFileName = 0x60030005;

// _AutoCompacts
inline constexpr int32_t kCompactsNewEnum = 0x68030002;
inline constexpr int32_t kCompactsItem = 0x60030003;
inline constexpr int32_t kCompactsProcess = 0x60030004;
inline constexpr int32_t kCompactsApplication = 0x68030001;
inline constexpr int32_t kCompactsCount = 0x68030000;

}  // namespace zep::dispid

// Event ids, as raised.
namespace zep::event {

// __Application
inline constexpr int32_t kBeforeCompact = 1;
inline constexpr int32_t kCompactProgress = 2;
inline constexpr int32_t kAfterCompact = 3;
inline constexpr int32_t kOpeningDatabase = 4;
// __Tasks
inline constexpr int32_t kProcessTask = 1;
inline constexpr int32_t kStartTasks = 2;
inline constexpr int32_t kEndTasks = 3;
inline constexpr int32_t kTasksBuilt = 4;
// __Task
inline constexpr int32_t kBeforeProcess = 1;
inline constexpr int32_t kAfterProcess = 2;
// __ExternalLinks
inline constexpr int32_t kStartLinks = 1;
inline constexpr int32_t kEndLinks = 2;
inline constexpr int32_t kChangeLink = 3;
// __AutoCompacts
inline constexpr int32_t kAutoCompact = 1;
inline constexpr int32_t kStartCompacts = 2;
inline constexpr int32_t kEndCompacts = 3;

}  // namespace zep::event

#endif  // ZEPPROC_OBJECT_MODEL_DISPIDS_H_
