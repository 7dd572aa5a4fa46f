// The type library is a fixed contract: hosts compiled against it call by
// function-table position and dispatch id. These tables pin every member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zepproc/zepproc.h"

namespace {

// A member row in the form the C interface summarises it: parameter counts rather than full
// parameter lists.
struct Member {
  const char* name;
  uint32_t dispid;
  uint16_t kind;  // 1 method, 2 get, 4 let, 8 set
  // params is the total number of parameters and optional how many of them may be omitted;
  // GetProfileString has 3 and 1.
  uint16_t params;
  uint16_t optional;
};

struct InterfaceCase {
  const char* name;
  std::vector<Member> members;
};

const std::vector<InterfaceCase>& Interfaces() {
  // The rows of each interface in function-table position order; a property with both a read and a
  // write appears twice under one dispid, in the order the library's table gives them. The table
  // is built once, on first use.
  static const std::vector<InterfaceCase> cases = {
      {"_Application",
       {{"Start", 0x60030014, 1, 2, 2},
        {"GetProfileString", 0x60030015, 1, 3, 1},
        {"GetProfileSection", 0x60030016, 1, 1, 0},
        {"OpenDatabase", 0x60030017, 1, 0, 0},
        {"Database", 0x68030013, 2, 0, 0},
        {"Workspace", 0x68030012, 2, 0, 0},
        {"ShowErrors", 0x68030011, 2, 0, 0},
        {"ShowErrors", 0x68030011, 4, 1, 0},
        {"AutoCloseProgressForm", 0x68030010, 2, 0, 0},
        {"AutoCloseProgressForm", 0x68030010, 4, 1, 0},
        {"Tasks", 0x6003001A, 1, 0, 0},
        {"RefreshDatabaseLinks", 0x6803000F, 2, 0, 0},
        {"Description", 0x6803000E, 2, 0, 0},
        {"VelquorDB", 0x6803000D, 2, 0, 0},
        {"ExternalLinks", 0x6003001B, 1, 0, 0},
        {"AutoCompacts", 0x6003001C, 1, 0, 0},
        {"DefinitionFileName", 0x6803000C, 4, 1, 0},
        {"DefinitionFileName", 0x6803000C, 2, 0, 0},
        {"AddIn", 0x6803000B, 8, 1, 0},
        {"AddIn", 0x6803000B, 2, 0, 0},
        {"OwnerObject", 0x6803000A, 8, 1, 0},
        {"OwnerObject", 0x6803000A, 2, 0, 0},
        {"Component", 0x68030009, 8, 1, 0},
        {"Component", 0x68030009, 2, 0, 0},
        {"LogFileName", 0x68030008, 2, 0, 0},
        {"HasLogFile", 0x68030007, 2, 0, 0},
        {"WriteLogMessage", 0x6003001E, 1, 1, 1},
        {"CloseLogFile", 0x6003001F, 1, 0, 0},
        {"ScriptTimeOut", 0x68030006, 2, 0, 0},
        {"ScriptTimeOut", 0x68030006, 4, 1, 0},
        {"ScriptAllowUI", 0x68030005, 2, 0, 0},
        {"ScriptAllowUI", 0x68030005, 4, 1, 0},
        {"ScriptUseSafeSubset", 0x68030004, 2, 0, 0},
        {"ScriptUseSafeSubset", 0x68030004, 4, 1, 0},
        {"ScriptSiteHwnd", 0x68030003, 2, 0, 0},
        {"ScriptSiteHwnd", 0x68030003, 4, 1, 0},
        {"ScriptLanguage", 0x68030002, 2, 0, 0},
        {"ScriptLanguage", 0x68030002, 4, 1, 0},
        {"ShowProgressForm", 0x68030001, 4, 1, 0},
        {"ShowProgressForm", 0x68030001, 2, 0, 0},
        {"Version", 0x68030000, 2, 0, 0},
        {"CloseDatabase", 0x60030021, 1, 0, 0}}},
      {"_Tasks",
       {{"NewEnum", 0xFFFFFFFC, 2, 0, 0},
        {"Item", 0, 1, 1, 0},
        {"Process", 0x60030004, 1, 3, 3},
        {"Application", 0x68030003, 8, 1, 0},
        {"Application", 0x68030003, 2, 0, 0},
        {"Count", 0x68030002, 2, 0, 0},
        {"ScriptControl", 0x68030001, 2, 0, 0},
        {"HasScripts", 0x68030000, 2, 0, 0}}},
      {"_Task",
       {{"Value", 0, 2, 1, 0},
        {"SetValue", 0x60030003, 1, 2, 0},
        {"Process", 0x60030004, 1, 0, 0},
        {"Application", 0x68030001, 8, 1, 0},
        {"Application", 0x68030001, 2, 0, 0},
        {"RunScript", 0x60030005, 1, 0, 0},
        {"Parent", 0x68030000, 8, 1, 0},
        {"Parent", 0x68030000, 2, 0, 0}}},
      {"ExternalLink",
       {{"Value", 0, 2, 1, 0},
        {"SetValue", 0x60030003, 1, 2, 0},
        {"Application", 0x68030001, 8, 1, 0},
        {"Application", 0x68030001, 2, 0, 0},
        {"Update", 0x60030004, 1, 0, 0},
        {"Changed", 0x68030000, 2, 0, 0}}},
      {"_ExternalLinks",
       {{"NewEnum", 0xFFFFFFFC, 2, 0, 0},
        {"Item", 0, 1, 1, 0},
        {"Update", 0x60030002, 1, 2, 2},
        {"Application", 0x68030001, 8, 1, 0},
        {"Application", 0x68030001, 2, 0, 0},
        {"Count", 0x68030000, 2, 0, 0}}},
      {"AutoCompact",
       {{"Value", 0x68030001, 2, 1, 0},
        {"SetValue", 0x60030003, 1, 2, 0},
        {"Application", 0x68030000, 8, 1, 0},
        {"Application", 0x68030000, 2, 0, 0},
        {"Compact", 0x60030004, 1, 0, 0},
        {"GetFileName", 0x60030005, 1, 0, 0}}},
      {"_AutoCompacts",
       {{"NewEnum", 0x68030002, 2, 0, 0},
        {"Item", 0x60030003, 1, 1, 0},
        {"Process", 0x60030004, 1, 2, 2},
        {"Application", 0x68030001, 8, 1, 0},
        {"Application", 0x68030001, 2, 0, 0},
        {"Count", 0x68030000, 2, 0, 0}}},
      {"__Application",
       {{"BeforeCompact", 1, 1, 2, 0},
        {"CompactProgress", 2, 1, 2, 0},
        {"AfterCompact", 3, 1, 1, 0},
        {"OpeningDatabase", 4, 1, 0, 0}}},
      {"__Tasks",
       {{"ProcessTask", 1, 1, 6, 0},
        {"StartTasks", 2, 1, 2, 0},
        {"EndTasks", 3, 1, 1, 0},
        {"TasksBuilt", 4, 1, 1, 0}}},
      {"__Task", {{"BeforeProcess", 1, 1, 0, 0}, {"AfterProcess", 2, 1, 1, 0}}},
      {"__ExternalLinks",
       {{"StartLinks", 1, 1, 2, 0}, {"EndLinks", 2, 1, 1, 0}, {"ChangeLink", 3, 1, 4, 0}}},
      {"__AutoCompacts",
       {{"AutoCompact", 1, 1, 4, 0}, {"StartCompacts", 2, 1, 2, 0}, {"EndCompacts", 3, 1, 1, 0}}},
  };
  return cases;
}

TEST(TypeLibrary, EveryInterfaceListsItsMembersInFunctionTableOrder) {
  for (const auto& iface : Interfaces()) {
    SCOPED_TRACE(iface.name);
    // i is the row index and the function-table position asked of the library.
    for (uint32_t i = 0; i < iface.members.size(); ++i) {
      const Member& want = iface.members[i];
      zep_member_info got{};
      ASSERT_EQ(zep_typelib_member(iface.name, i, &got), 0) << "member " << i;
      EXPECT_STREQ(got.name, want.name) << "member " << i;
      EXPECT_EQ(static_cast<uint32_t>(got.dispid), want.dispid) << want.name;
      // kind must match the encoding given in Member.
      EXPECT_EQ(got.kind, want.kind) << want.name;
      // Counts are compared as plain numbers, so a parameter that changes type but not count
      // passes here.
      EXPECT_EQ(got.param_count, want.params) << want.name;
      EXPECT_EQ(got.optional_count, want.optional) << want.name;
    }
    zep_member_info past{};
    // One past the last row answers 1, so extra members in the library fail the test.
    EXPECT_EQ(zep_typelib_member(iface.name, static_cast<uint32_t>(iface.members.size()), &past), 1)
        << "the interface has more members than listed";
  }
}

TEST(TypeLibrary, UnknownInterfaceIsNotFound) {
  zep_member_info m{};
  // An unknown interface name gives a negative code, unlike the 1 for running past the end.
  EXPECT_LT(zep_typelib_member("_Nothing", 0, &m), 0);
}

struct EnumCase {
  const char* enum_name;
  std::vector<std::pair<const char*, int32_t>> values;
};

TEST(TypeLibrary, EnumerationsHaveTheirFixedValues) {
  // The enumerations' members in index order with their fixed values; names are compared exactly,
  // letter case included.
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
