// Dispatch ids of the object model's events, by name, as C++ code raises
// them. Each id is read from its interface's table (interfaces.h), where the
// fixed number is written once.
#ifndef ZEPPROC_OBJECT_MODEL_DISPIDS_H_
#define ZEPPROC_OBJECT_MODEL_DISPIDS_H_

#include <cstdint>

#include "object_model/interfaces.h"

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
