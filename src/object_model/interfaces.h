// The interfaces of the object model, each member declared once: its name,
// dispatch id, kind, parameters and the virtual function of the C++ API it
// calls. The type library (typelib.h), late binding (classes.h), the script
// bridge and the dispatch ids (dispids.h) all read these tables; their order
// is the function-table order hosts rely on, and their numbers are fixed.
#ifndef ZEPPROC_OBJECT_MODEL_INTERFACES_H_
#define ZEPPROC_OBJECT_MODEL_INTERFACES_H_

#include "platform/automation/members.h"
#include "zepproc/application.hpp"

namespace zep {

// How a type mismatch names the object an argument should have been.
inline const char* AutomationName(const Application*) { return "Application"; }
// The pointer only picks the overload and is never read, so a null of the right type names the
// object.
inline const char* AutomationName(const Tasks*) { return "Tasks"; }

namespace typelib {

// Tasks and ExternalLinks give this id to their NewEnum getter; AutoCompacts writes a number of
// its own.
inline constexpr int32_t kNewEnum = kNewEnumId;

// Each Get row and the Let or Set row of the same property share one name and id, so both resolve
// to one property. The order within a pair varies from property to property and is part of the
// fixed table order, so it must not be tidied. AddIn, OwnerObject and Component use Set, the
// object-assignment form, while the rest use Let for plain values. Start's optional parameters
// default to "Task" and "True", and GetProfileString's Default has no default value. Tasks,
// ExternalLinks and AutoCompacts are methods, not getters, so hosts reach them as calls.
inline constexpr MemberInfo kApplicationMembers[] = {
    Method<&Application::Start>(
        "Start", 0x60030014,
        {Opt("TaskSectionName", "Task"), Opt("ProcessAfterCommitTasks", "True")}),
    Method<&Application::GetProfileString>("GetProfileString", 0x60030015,
                                           {"SectionName", "KeyName", Opt("Default")}),
    Method<&Application::GetProfileSection>("GetProfileSection", 0x60030016, {"SectionName"}),
    Method<&Application::OpenDatabase>("OpenDatabase", 0x60030017),
    Get<&Application::Database>("Database", 0x68030013),
    Get<&Application::Workspace>("Workspace", 0x68030012),
    Get<&Application::ShowErrors>("ShowErrors", 0x68030011),
    Let<&Application::SetShowErrors>("ShowErrors", 0x68030011),
    Get<&Application::AutoCloseProgressForm>("AutoCloseProgressForm", 0x68030010),
    Let<&Application::SetAutoCloseProgressForm>("AutoCloseProgressForm", 0x68030010),
    Method<&Application::Tasks>("Tasks", 0x6003001A),
    Get<&Application::RefreshDatabaseLinks>("RefreshDatabaseLinks", 0x6803000F),
    Get<&Application::Description>("Description", 0x6803000E),
    Get<&Application::VelquorDB>("VelquorDB", 0x6803000D),
    Method<&Application::ExternalLinks>("ExternalLinks", 0x6003001B),
    Method<&Application::AutoCompacts>("AutoCompacts", 0x6003001C),
    Let<&Application::SetDefinitionFileName>("DefinitionFileName", 0x6803000C),
    Get<&Application::DefinitionFileName>("DefinitionFileName", 0x6803000C),
    Set<&Application::SetAddIn>("AddIn", 0x6803000B),
    Get<&Application::AddIn>("AddIn", 0x6803000B),
    Set<&Application::SetOwnerObject>("OwnerObject", 0x6803000A),
    Get<&Application::OwnerObject>("OwnerObject", 0x6803000A),
    Set<&Application::SetComponent>("Component", 0x68030009),
    Get<&Application::Component>("Component", 0x68030009),
    Get<&Application::LogFileName>("LogFileName", 0x68030008),
    Get<&Application::HasLogFile>("HasLogFile", 0x68030007),
    Method<&Application::WriteLogMessage>("WriteLogMessage", 0x6003001E, {Opt("LogMessage")}),
    Method<&Application::CloseLogFile>("CloseLogFile", 0x6003001F),
    Get<&Application::ScriptTimeOut>("ScriptTimeOut", 0x68030006),
    Let<&Application::SetScriptTimeOut>("ScriptTimeOut", 0x68030006),
    Get<&Application::ScriptAllowUI>("ScriptAllowUI", 0x68030005),
    Let<&Application::SetScriptAllowUI>("ScriptAllowUI", 0x68030005),
    Get<&Application::ScriptUseSafeSubset>("ScriptUseSafeSubset", 0x68030004),
    Let<&Application::SetScriptUseSafeSubset>("ScriptUseSafeSubset", 0x68030004),
    Get<&Application::ScriptSiteHwnd>("ScriptSiteHwnd", 0x68030003),
    Let<&Application::SetScriptSiteHwnd>("ScriptSiteHwnd", 0x68030003),
    Get<&Application::ScriptLanguage>("ScriptLanguage", 0x68030002),
    Let<&Application::SetScriptLanguage>("ScriptLanguage", 0x68030002),
    Let<&Application::SetShowProgressForm>("ShowProgressForm", 0x68030001),
    Get<&Application::ShowProgressForm>("ShowProgressForm", 0x68030001),
    Get<&Application::Version>("Version", 0x68030000),
    Method<&Application::CloseDatabase>("CloseDatabase", 0x60030021),
};

// Item has id 0, the default member, so indexing the collection directly calls Item with ItemData.
// Process defaults its section name to "Task", as Start does, and its StartTime and FinishTime are
// optional with no default. Application is a Set and a Get under one id.
inline constexpr MemberInfo kTasksMembers[] = {
    Get<&Tasks::NewEnum>("NewEnum", kNewEnum),
    Method<&Tasks::Item>("Item", 0, {"ItemData"}),
    Method<&Tasks::Process>("Process", 0x60030004,
                            {Opt("TaskSectionName", "Task"), Opt("StartTime"), Opt("FinishTime")}),
    Set<&Tasks::SetApplication>("Application", 0x68030003),
    Get<&Tasks::Application>("Application", 0x68030003),
    Get<&Tasks::Count>("Count", 0x68030002),
    Get<&Tasks::ScriptControl>("ScriptControl", 0x68030001),
    Get<&Tasks::HasScripts>("HasScripts", 0x68030000),
};

// Value is a getter with a parameter and id 0, so reading a task with a field name reads that
// field. Writing goes through the separate SetValue method, not through a Let row. Parent is a Set
// and a Get under one id, like Application.
inline constexpr MemberInfo kTaskMembers[] = {
    Get<&Task::Value>("Value", 0, {"FieldName"}),
    Method<&Task::SetValue>("SetValue", 0x60030003, {"FieldName", "Value"}),
    Method<&Task::Process>("Process", 0x60030004),
    Set<&Task::SetApplication>("Application", 0x68030001),
    Get<&Task::Application>("Application", 0x68030001),
    Method<&Task::RunScript>("RunScript", 0x60030005),
    Set<&Task::SetParent>("Parent", 0x68030000),
    Get<&Task::Parent>("Parent", 0x68030000),
};

// This table has the same Value and SetValue shape as Task, with ids 0 and 0x60030003. Changed has
// only a Get row, so hosts cannot assign it.
inline constexpr MemberInfo kExternalLinkMembers[] = {
    Get<&ExternalLink::Value>("Value", 0, {"FieldName"}),
    Method<&ExternalLink::SetValue>("SetValue", 0x60030003, {"FieldName", "Value"}),
    Set<&ExternalLink::SetApplication>("Application", 0x68030001),
    Get<&ExternalLink::Application>("Application", 0x68030001),
    Method<&ExternalLink::Update>("Update", 0x60030004),
    Get<&ExternalLink::Changed>("Changed", 0x68030000),
};

// Item takes id 0, as in Tasks. Update takes only the optional StartTime and FinishTime and no
// section name.
inline constexpr MemberInfo kExternalLinksMembers[] = {
    Get<&ExternalLinks::NewEnum>("NewEnum", kNewEnum),
    Method<&ExternalLinks::Item>("Item", 0, {"ItemData"}),
    Method<&ExternalLinks::Update>("Update", 0x60030002, {Opt("StartTime"), Opt("FinishTime")}),
    Set<&ExternalLinks::SetApplication>("Application", 0x68030001),
    Get<&ExternalLinks::Application>("Application", 0x68030001),
    Get<&ExternalLinks::Count>("Count", 0x68030000),
};

// Unlike Task and ExternalLink, Value here does not have id 0, so it is not the default member.
// Compact and GetFileName take no parameters.
inline constexpr MemberInfo kAutoCompactMembers[] = {
    Get<&AutoCompact::Value>("Value", 0x68030001, {"FieldName"}),
    Method<&AutoCompact::SetValue>("SetValue", 0x60030003, {"FieldName", "Value"}),
    Set<&AutoCompact::SetApplication>("Application", 0x68030000),
    Get<&AutoCompact::Application>("Application", 0x68030000),
    Method<&AutoCompact::Compact>("Compact", 0x60030004),
    Method<&AutoCompact::GetFileName>("GetFileName", 0x60030005),
};

// NewEnum and Item carry numbers of their own rather than kNewEnum and 0. Process takes the same
// optional time window as ExternalLinks.Update.
inline constexpr MemberInfo kAutoCompactsMembers[] = {
    Get<&AutoCompacts::NewEnum>("NewEnum", 0x68030002),
    Method<&AutoCompacts::Item>("Item", 0x60030003, {"ItemData"}),
    Method<&AutoCompacts::Process>("Process", 0x60030004, {Opt("StartTime"), Opt("FinishTime")}),
    Set<&AutoCompacts::SetApplication>("Application", 0x68030001),
    Get<&AutoCompacts::Application>("Application", 0x68030001),
    Get<&AutoCompacts::Count>("Count", 0x68030000),
};

// ---- events: what a source raises and a sink answers ----------------------------

inline constexpr ParamInfo kCancelRef{"Cancel", ZEP_VT_BOOL, false, true};

// Event ids count from 1 within each table, and dispids.h finds them by name through IdOf, so
// renaming an event means renaming it there too. BeforeCompact uses kCancelRef, while
// CompactProgress declares its Cancel without kCancelRef's trailing flags.
inline constexpr MemberInfo kApplicationEventMembers[] = {
    Event("BeforeCompact", 1, {{"CompactCount", ZEP_VT_I4}, kCancelRef}),
    Event("CompactProgress", 2, {{"PercentComplete", ZEP_VT_I4}, {"Cancel", ZEP_VT_BOOL}}),
    Event("AfterCompact", 3, {{"CompactCount", ZEP_VT_I4}}),
    Event("OpeningDatabase", 4),
};

// ProcessTask's Task and Skip carry the same trailing true flag as kCancelRef. PercentComplete is
// typed R4 here, while compaction counts elsewhere are I4.
inline constexpr MemberInfo kTasksEventMembers[] = {
    Event("ProcessTask", 1,
          {{"Task", ZEP_VT_DISPATCH, false, true},
           {"TaskNumber", ZEP_VT_I4},
           {"Description", ZEP_VT_BSTR},
           {"PercentComplete", ZEP_VT_R4},
           kCancelRef,
           {"Skip", ZEP_VT_BOOL, false, true}}),
    Event("StartTasks", 2, {{"TaskCount", ZEP_VT_I4}, kCancelRef}),
    Event("EndTasks", 3, {{"TaskCount", ZEP_VT_I4}}),
    Event("TasksBuilt", 4, {{"Count", ZEP_VT_I4}}),
};

// BeforeProcess carries nothing. AfterProcess's Result is a VARIANT, so a value of any type can be
// handed to sinks.
inline constexpr MemberInfo kTaskEventMembers[] = {
    Event("BeforeProcess", 1),
    Event("AfterProcess", 2, {{"Result", ZEP_VT_VARIANT}}),
};

// EndLinks's count parameter is named TaskCount as it stands, and hosts bind to that name.
// ChangeLink reports the link's number, table name and progress, plus kCancelRef.
inline constexpr MemberInfo kExternalLinksEventMembers[] = {
    Event("StartLinks", 1, {{"LinkCount", ZEP_VT_I4}, kCancelRef}),
    Event("EndLinks", 2, {{"TaskCount", ZEP_VT_I4}}),
    Event("ChangeLink", 3,
          {{"LinkNumber", ZEP_VT_I4},
           {"TableName", ZEP_VT_BSTR},
           {"PercentComplete", ZEP_VT_R4},
           kCancelRef}),
};

// The AutoCompact event shares its name with the AutoCompact class. dispids.h reads it as
// kAutoCompact from this table only, so the names do not collide.
inline constexpr MemberInfo kAutoCompactsEventMembers[] = {
    Event("AutoCompact", 1,
          {{"CompactNumber", ZEP_VT_I4},
           {"Description", ZEP_VT_BSTR},
           {"PercentComplete", ZEP_VT_R4},
           kCancelRef}),
    Event("StartCompacts", 2, {{"CompactCount", ZEP_VT_I4}, kCancelRef}),
    Event("EndCompacts", 3, {{"CompactCount", ZEP_VT_I4}}),
};

}  // namespace typelib
}  // namespace zep

#endif  // ZEPPROC_OBJECT_MODEL_INTERFACES_H_
