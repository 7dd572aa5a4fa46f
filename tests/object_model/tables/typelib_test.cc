// The type library is a fixed contract: hosts compiled against it call by
// function-table position and dispatch id, name parameters and pass some by
// reference. These tables write out that contract once, as hosts see it
// through the C interface, so that any change to the member tables fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_model/typelib.h"
#include "zepproc/zepproc.h"

namespace {

// One-letter shorthands for the four member kinds, so that each table row fits on a line: method,
// property read, value write and reference write.
constexpr uint16_t M = ZEP_DISPATCH_METHOD, G = ZEP_DISPATCH_PROPERTYGET,
                   L = ZEP_DISPATCH_PROPERTYPUT, S = ZEP_DISPATCH_PROPERTYPUTREF;
// Type shorthands for the rows; kNone in a result column means the member returns nothing.
constexpr uint16_t kNone = ZEP_VT_EMPTY, kStr = ZEP_VT_BSTR, kBool = ZEP_VT_BOOL, kI4 = ZEP_VT_I4,
                   kR4 = ZEP_VT_R4, kDate = ZEP_VT_DATE, kVar = ZEP_VT_VARIANT,
                   kObj = ZEP_VT_DISPATCH;

// One declared parameter as the type library reports it.
struct Param {
  const char* name;
  uint16_t vt;  // with ZEP_VT_BYREF for a by-reference one
  // default_text is the declared default as text, null when the parameter has none; only optional
  // parameters carry one in these tables.
  bool optional = false;
  const char* default_text = nullptr;
};
Param In(const char* name, uint16_t vt) { return {name, vt}; }
// An optional parameter, with or without a default text.
Param Opt(const char* name, uint16_t vt, const char* default_text = nullptr) {
  return {name, vt, true, default_text};
}
// A required by-reference parameter: the BYREF bit is ORed into the type, so Ref("Cancel", kBool)
// gives kBool | ZEP_VT_BYREF.
Param Ref(const char* name, uint16_t vt) {
  return {name, static_cast<uint16_t>(vt | ZEP_VT_BYREF)};
}
// Optional and by reference, with no default; Process and Update take their start and finish times
// this way.
Param OptRef(const char* name, uint16_t vt) {
  return {name, static_cast<uint16_t>(vt | ZEP_VT_BYREF), true};
}

// One member row: its parameters in declared order and its result as a variant type, or kNone.
struct Member {
  const char* name;
  // A property's read and write share one dispid, and event members number theirs from 1.
  uint32_t dispid;
  uint16_t kind;
  std::vector<Param> params;
  uint16_t result;
};

// A property write names its value after the property.
Member Let(const char* name, uint32_t dispid, uint16_t vt) {
  // A value write returns nothing and takes exactly one parameter of the property's type.
  return {name, dispid, L, {In(name, vt)}, kNone};
}
Member SetRef(const char* name, uint32_t dispid) {
  // A reference write always takes an object and returns nothing.
  return {name, dispid, S, {In(name, kObj)}, kNone};
}
// A read takes no parameters and returns the given type.
Member Get(const char* name, uint32_t dispid, uint16_t vt) { return {name, dispid, G, {}, vt}; }
Member Event(const char* name, uint32_t dispid, std::vector<Param> params = {}) {
  // Event members are methods with no result.
  return {name, dispid, M, std::move(params), kNone};
}

struct InterfaceCase {
  const char* name;
  std::vector<Member> members;
};

const std::vector<InterfaceCase>& Interfaces() {
  // The rows of each interface are in function-table position order, which hosts depend on, so
  // reordering any row breaks the contract; in _Application, for example, DefinitionFileName and
  // ShowProgressForm list their write before their read, unlike the pairs above them. The table is
  // built once, on first use.
  static const std::vector<InterfaceCase> cases = {
      {"_Application",
       {{"Start",
         0x60030014,
         M,
         {Opt("TaskSectionName", kStr, "Task"), Opt("ProcessAfterCommitTasks", kBool, "True")},
         kBool},
        {"GetProfileString",
         0x60030015,
         M,
         {In("SectionName", kStr), In("KeyName", kStr), Opt("Default", kStr)},
         kStr},
        {"GetProfileSection", 0x60030016, M, {In("SectionName", kStr)}, kVar},
        {"OpenDatabase", 0x60030017, M, {}, kBool},
        Get("Database", 0x68030013, kObj),
        Get("Workspace", 0x68030012, kObj),
        Get("ShowErrors", 0x68030011, kBool),
        Let("ShowErrors", 0x68030011, kBool),
        Get("AutoCloseProgressForm", 0x68030010, kBool),
        Let("AutoCloseProgressForm", 0x68030010, kBool),
        {"Tasks", 0x6003001A, M, {}, kObj},
        Get("RefreshDatabaseLinks", 0x6803000F, kBool),
        Get("Description", 0x6803000E, kStr),
        Get("VelquorDB", 0x6803000D, kObj),
        {"ExternalLinks", 0x6003001B, M, {}, kObj},
        {"AutoCompacts", 0x6003001C, M, {}, kObj},
        Let("DefinitionFileName", 0x6803000C, kStr),
        Get("DefinitionFileName", 0x6803000C, kStr),
        SetRef("AddIn", 0x6803000B),
        Get("AddIn", 0x6803000B, kObj),
        SetRef("OwnerObject", 0x6803000A),
        Get("OwnerObject", 0x6803000A, kObj),
        SetRef("Component", 0x68030009),
        Get("Component", 0x68030009, kObj),
        Get("LogFileName", 0x68030008, kStr),
        Get("HasLogFile", 0x68030007, kBool),
        {"WriteLogMessage", 0x6003001E, M, {Opt("LogMessage", kStr)}, kNone},
        {"CloseLogFile", 0x6003001F, M, {}, kNone},
        Get("ScriptTimeOut", 0x68030006, kI4),
        Let("ScriptTimeOut", 0x68030006, kI4),
        Get("ScriptAllowUI", 0x68030005, kBool),
        Let("ScriptAllowUI", 0x68030005, kBool),
        Get("ScriptUseSafeSubset", 0x68030004, kBool),
        Let("ScriptUseSafeSubset", 0x68030004, kBool),
        Get("ScriptSiteHwnd", 0x68030003, kBool),
        Let("ScriptSiteHwnd", 0x68030003, kBool),
        Get("ScriptLanguage", 0x68030002, kStr),
        Let("ScriptLanguage", 0x68030002, kStr),
        Let("ShowProgressForm", 0x68030001, kBool),
        Get("ShowProgressForm", 0x68030001, kBool),
        Get("Version", 0x68030000, kStr),
        {"CloseDatabase", 0x60030021, M, {}, kBool}}},
      {"_Tasks",
       {Get("NewEnum", 0xFFFFFFFC, kObj),
        {"Item", 0, M, {In("ItemData", kVar)}, kObj},
        {"Process",
         0x60030004,
         M,
         {Opt("TaskSectionName", kStr, "Task"), OptRef("StartTime", kDate),
          OptRef("FinishTime", kDate)},
         kBool},
        SetRef("Application", 0x68030003),
        Get("Application", 0x68030003, kObj),
        Get("Count", 0x68030002, kI4),
        Get("ScriptControl", 0x68030001, kObj),
        Get("HasScripts", 0x68030000, kBool)}},
      {"_Task",
       {{"Value", 0, G, {In("FieldName", kStr)}, kVar},
        {"SetValue", 0x60030003, M, {In("FieldName", kStr), In("Value", kVar)}, kNone},
        {"Process", 0x60030004, M, {}, kBool},
        SetRef("Application", 0x68030001),
        Get("Application", 0x68030001, kObj),
        {"RunScript", 0x60030005, M, {}, kVar},
        SetRef("Parent", 0x68030000),
        Get("Parent", 0x68030000, kObj)}},
      {"ExternalLink",
       {{"Value", 0, G, {In("FieldName", kStr)}, kVar},
        {"SetValue", 0x60030003, M, {In("FieldName", kStr), In("Value", kVar)}, kNone},
        SetRef("Application", 0x68030001),
        Get("Application", 0x68030001, kObj),
        {"Update", 0x60030004, M, {}, kBool},
        Get("Changed", 0x68030000, kBool)}},
      {"_ExternalLinks",
       {Get("NewEnum", 0xFFFFFFFC, kObj),
        {"Item", 0, M, {In("ItemData", kVar)}, kObj},
        {"Update", 0x60030002, M, {OptRef("StartTime", kDate), OptRef("FinishTime", kDate)}, kBool},
        SetRef("Application", 0x68030001),
        Get("Application", 0x68030001, kObj),
        Get("Count", 0x68030000, kI4)}},
      {"AutoCompact",
       {{"Value", 0x68030001, G, {In("FieldName", kStr)}, kVar},
        {"SetValue", 0x60030003, M, {In("FieldName", kStr), In("Value", kVar)}, kNone},
        SetRef("Application", 0x68030000),
        Get("Application", 0x68030000, kObj),
        {"Compact", 0x60030004, M, {}, kBool},
        {"GetFileName", 0x60030005, M, {}, kStr}}},
      {"_AutoCompacts",
       {Get("NewEnum", 0x68030002, kObj),
        {"Item", 0x60030003, M, {In("ItemData", kVar)}, kObj},
        {"Process",
         0x60030004,
         M,
         {OptRef("StartTime", kDate), OptRef("FinishTime", kDate)},
         kBool},
        SetRef("Application", 0x68030001),
        Get("Application", 0x68030001, kObj),
        Get("Count", 0x68030000, kI4)}},
      {"__Application",
       {Event("BeforeCompact", 1, {In("CompactCount", kI4), Ref("Cancel", kBool)}),
        Event("CompactProgress", 2, {In("PercentComplete", kI4), In("Cancel", kBool)}),
        Event("AfterCompact", 3, {In("CompactCount", kI4)}), Event("OpeningDatabase", 4)}},
      {"__Tasks",
       {Event("ProcessTask", 1,
              {Ref("Task", kObj), In("TaskNumber", kI4), In("Description", kStr),
               In("PercentComplete", kR4), Ref("Cancel", kBool), Ref("Skip", kBool)}),
        Event("StartTasks", 2, {In("TaskCount", kI4), Ref("Cancel", kBool)}),
        Event("EndTasks", 3, {In("TaskCount", kI4)}), Event("TasksBuilt", 4, {In("Count", kI4)})}},
      {"__Task", {Event("BeforeProcess", 1), Event("AfterProcess", 2, {In("Result", kVar)})}},
      {"__ExternalLinks",
       {Event("StartLinks", 1, {In("LinkCount", kI4), Ref("Cancel", kBool)}),
        Event("EndLinks", 2, {In("TaskCount", kI4)}),
        Event("ChangeLink", 3,
              {In("LinkNumber", kI4), In("TableName", kStr), In("PercentComplete", kR4),
               Ref("Cancel", kBool)})}},
      {"__AutoCompacts",
       {Event("AutoCompact", 1,
              {In("CompactNumber", kI4), In("Description", kStr), In("PercentComplete", kR4),
               Ref("Cancel", kBool)}),
        Event("StartCompacts", 2, {In("CompactCount", kI4), Ref("Cancel", kBool)}),
        Event("EndCompacts", 3, {In("CompactCount", kI4)})}},
  };
  return cases;
}

// Maps null to a marker so that a missing default and a declared one compare as text, without
// building a string from null.
std::string Text(const char* s) { return s ? s : "(none)"; }

TEST(TypeLibrary, EveryInterfaceListsItsMembersInFunctionTableOrder) {
  for (const auto& iface : Interfaces()) {
    SCOPED_TRACE(iface.name);
    // i is both the row index and the function-table position passed to the library.
    for (uint32_t i = 0; i < iface.members.size(); ++i) {
      const Member& want = iface.members[i];
      uint16_t optional = 0;
      // The optional count is derived from the rows, giving 2 for Start and 1 for
      // GetProfileString.
      for (const Param& p : want.params) optional += p.optional ? 1 : 0;
      zep_member_info got{};
      ASSERT_EQ(zep_typelib_member(iface.name, i, &got), 0) << "member " << i;
      EXPECT_STREQ(got.name, want.name) << "member " << i;
      EXPECT_EQ(static_cast<uint32_t>(got.dispid), want.dispid) << want.name;
      EXPECT_EQ(got.kind, want.kind) << want.name;
      EXPECT_EQ(got.param_count, want.params.size()) << want.name;
      EXPECT_EQ(got.optional_count, optional) << want.name;
    }
    zep_member_info past{};
    // Asking one past the last row must answer 1, not success, so an interface with extra members
    // fails here.
    EXPECT_EQ(zep_typelib_member(iface.name, static_cast<uint32_t>(iface.members.size()), &past), 1)
        << "the interface has more members than listed";
  }
}

TEST(TypeLibrary, EveryParameterHasItsNameTypeAndDefault) {
  for (const auto& iface : Interfaces()) {
    for (uint32_t i = 0; i < iface.members.size(); ++i) {
      const Member& want = iface.members[i];
      // The trace names interface, member and position, because one member name can appear twice,
      // once as a read and once as a write.
      SCOPED_TRACE(std::string(iface.name) + "." + want.name + " (member " + std::to_string(i) +
                   ")");
      for (uint32_t k = 0; k < want.params.size(); ++k) {
        const Param& p = want.params[k];
        zep_param_info got{};
        // k is the parameter's position in declared order.
        ASSERT_EQ(zep_typelib_param(iface.name, i, k, &got), 0) << "parameter " << k;
        EXPECT_STREQ(got.name, p.name);
        EXPECT_EQ(got.vt, p.vt) << p.name;
        EXPECT_EQ(got.optional != 0, p.optional) << p.name;
        // Compared through Text, so a null on either side reads as "(none)".
        EXPECT_EQ(Text(got.default_text), Text(p.default_text)) << p.name;
      }
      zep_param_info past{};
      // One past the last parameter likewise answers 1.
      EXPECT_EQ(zep_typelib_param(iface.name, i, static_cast<uint32_t>(want.params.size()), &past),
                1);
    }
  }
}

TEST(TypeLibrary, EveryMemberHasItsResultType) {
  // Result types are checked against the registered interface tables, so EnsureRegistered is
  // called first and FindInterface then looks them up by name.
  zep::typelib::EnsureRegistered();
  for (const auto& iface : Interfaces()) {
    const zep::InterfaceInfo* info = zep::FindInterface(iface.name);
    ASSERT_NE(info, nullptr) << iface.name;
    // Equal sizes make the index below valid for both tables.
    ASSERT_EQ(info->members.size(), iface.members.size()) << iface.name;
    for (size_t i = 0; i < iface.members.size(); ++i) {
      EXPECT_EQ(info->members[i].result_vt, iface.members[i].result)
          << iface.name << "." << iface.members[i].name;
    }
  }
}

TEST(TypeLibrary, ParametersOfWhatIsNotThereAreNotFound) {
  zep_param_info p{};
  // An unknown interface, a member index far past the end, a null interface name and a null output
  // pointer each give a negative code, unlike the 1 for one past the end.
  EXPECT_LT(zep_typelib_param("_Nothing", 0, 0, &p), 0);
  EXPECT_LT(zep_typelib_param("_Task", 99, 0, &p), 0);
  EXPECT_LT(zep_typelib_param(nullptr, 0, 0, &p), 0);
  EXPECT_LT(zep_typelib_param("_Task", 0, 0, nullptr), 0);
}

TEST(TypeLibrary, UnknownInterfaceIsNotFound) {
  zep_member_info m{};
  // An unknown interface name is an error, not the end-of-list answer 1.
  EXPECT_LT(zep_typelib_member("_Nothing", 0, &m), 0);
}

struct EnumCase {
  const char* enum_name;
  std::vector<std::pair<const char*, int32_t>> values;
};

TEST(TypeLibrary, EnumerationsHaveTheirFixedValues) {
  // Each enumeration's members in index order, with their fixed values.
  const std::vector<EnumCase> cases = {
      {"zepProcessErrorEnum",
       {{"zepProcessErrExternalTable", -2147221503},
        {"zepProcessErrTask", -2147221502},
        {"zepProcessErrCompact", -2147221501},
        {"ZEPProcessErrNoINI", -2147221500}}},
      {"zepProcessTaskTypeEnum",
       {{"zepProcessSQL", 1}, {"zepProcessEXE", 2}, {"zepProcessDLL", 3}, {"zepProcessScript", 4}}},
      {"zepProcessCompactTypeEnum", {{"zepCompactDSN", 1}, {"zepCompactFile", 2}}},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.enum_name);
    // i is the member's index within its enumeration.
    for (uint32_t i = 0; i < e.values.size(); ++i) {
      const char* name = nullptr;
      int32_t value = 0;
      ASSERT_EQ(zep_typelib_enum(e.enum_name, i, &name, &value), 0);
      EXPECT_STREQ(name, e.values[i].first);
      EXPECT_EQ(value, e.values[i].second);
    }
    const char* name = nullptr;
    int32_t value = 0;
    // One past the last member answers 1.
    EXPECT_EQ(zep_typelib_enum(e.enum_name, static_cast<uint32_t>(e.values.size()), &name, &value),
              1);
  }
}

}  // namespace
