// The entry points a host (the zepproc command among them) uses besides
// Application: stored queries and linked tables of a working database, the
// library's own classes, and the run report, through the public headers on
// real SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "zepproc/application.hpp"
#include "zepproc/maintenance.hpp"
#include "zepproc/run_report.hpp"
#include "zepproc/zepproc.h"

namespace zep {
namespace {

using test::ErrorOf;
using test::TempDir;

// A working database with one table, t(x).
std::string MakeDatabase(const TempDir& dir, const std::string& name) {
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
  // return void, and this one returns the path.
  const std::string path = dir.File(name);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

class HostEntryPoints : public test::LiveObjectCheck {
 protected:
  // Declared before db_ because db_'s initializer calls MakeDatabase with dir_, and members are
  // built in declaration order.
  TempDir dir_;
  std::string db_ = MakeDatabase(dir_, "work.db");
};

TEST_F(HostEntryPoints, StoredQueriesAreListedShownReplacedAndDeleted) {
  SetQueryDef(db_, "Load", "INSERT INTO t VALUES (1)");
  SetQueryDef(db_, "Clear", "DELETE FROM t");
  // "load" differs from "Load" only in letter case, so it replaces the first query; the list then
  // holds two entries, not three.
  SetQueryDef(db_, "load", "INSERT INTO t VALUES (2)");  // letter case ignored: replaces

  std::vector<StoredQuery> queries = ListQueryDefs(db_);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].name, "Clear");
  // The surviving Load entry carries the text of the later call, not of the first.
  EXPECT_EQ(queries[1].sql, "INSERT INTO t VALUES (2)");
  // Lookup by name ignores case too: "LOAD" finds the query stored as "load".
  EXPECT_EQ(QueryDefSQL(db_, "LOAD"), "INSERT INTO t VALUES (2)");

  EXPECT_TRUE(DeleteQueryDef(db_, "Load"));
  // Deleting a name that is gone returns false and raises no error.
  EXPECT_FALSE(DeleteQueryDef(db_, "Load"));
  EXPECT_EQ(ListQueryDefs(db_).size(), 1u);
}

TEST_F(HostEntryPoints, LinkedTablesAreCheckedStoredListedAndDeleted) {
  const std::string source = MakeDatabase(dir_, "source.db");
  SetLink(db_, "Remote", ";DATABASE=" + source + ";PWD=secret", "t");

  std::vector<LinkedTable> links = ListLinks(db_);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].name, "Remote");
  EXPECT_EQ(links[0].source_table, "t");
  // An empty problem means the link to source.db was found to work.
  EXPECT_EQ(links[0].problem, "");
  EXPECT_EQ(links[0].connect.find("secret"), std::string::npos) << links[0].connect;

  // A source without the table is never stored.
  EXPECT_NE(ErrorOf([&] { SetLink(db_, "Broken", ";DATABASE=" + source, "nope"); }).number(), 0);
  EXPECT_EQ(ListLinks(db_).size(), 1u);

  // The lower-case name removes the link stored as "Remote", so link names also ignore case.
  EXPECT_TRUE(DeleteLink(db_, "remote"));
  EXPECT_FALSE(DeleteLink(db_, "remote"));
}

TEST_F(HostEntryPoints, EachFailsOnADatabaseThatDoesNotExist) {
  const std::string missing = dir_.File("missing.db");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // Each entry pairs a name, used by SCOPED_TRACE, with a call on the absent path; every call must
  // raise an error.
  const Case cases[] = {
      {"ListQueryDefs", [&] { ListQueryDefs(missing); }},
      {"QueryDefSQL", [&] { QueryDefSQL(missing, "Load"); }},
      {"SetQueryDef", [&] { SetQueryDef(missing, "Load", "DELETE FROM t"); }},
      {"DeleteQueryDef", [&] { DeleteQueryDef(missing, "Load"); }},
      {"ListLinks", [&] { ListLinks(missing); }},
      {"DeleteLink", [&] { DeleteLink(missing, "Remote"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(ErrorOf(c.call).number(), 0);
  }
  // Checked once all six calls have failed: none of them left a file behind.
  EXPECT_FALSE(std::filesystem::exists(missing)) << "opening must never create the file";
}

TEST_F(HostEntryPoints, AStoredQueryThatIsNotThereIsAnErrorNamingIt) {
  Error e = ErrorOf([&] { QueryDefSQL(db_, "Nowhere"); });
  // The error's description must contain the missing query's name.
  EXPECT_NE(e.description().find("Nowhere"), std::string::npos) << e.description();
}

// The static build registers the library's own classes on first use, as the
// shared library does: every one is creatable by identifier and written by
// DllRegisterServer, in one order.
TEST_F(HostEntryPoints, EveryClassOfTheLibraryIsCreatableAndRegistered) {
  const std::vector<std::string> progids = {
      "ZEPPROC.Application",  "ZEPPROC.Tasks",  "ZEPPROC.Task",      "ZEPPROC.ExternalLinks",
      "ZEPPROC.AutoCompacts", "ZEPCPT.Utility", "ZEPPROC.RunReport",
  };
  std::vector<std::string> files;
  for (const std::string& p : progids) {
    SCOPED_TRACE(p);
    zep_dispatch* object = nullptr;
    ASSERT_EQ(zep_create_object(p.c_str(), &object), 0);
    ASSERT_NE(object, nullptr);
    // Only creation is being tested, so the reference returned by zep_create_object is released at
    // once.
    object->vtbl->Release(object);
    // One registration file per class, named after its identifier with ".ini" appended.
    files.push_back(p + ".ini");
  }
  EXPECT_EQ(ClassRegistrationFiles(), files);

  zep_member_info member{};
  // Entry 0 of the _RunReport type information is the member Attach.
  EXPECT_EQ(zep_typelib_member("_RunReport", 0, &member), 0);
  EXPECT_STREQ(member.name, "Attach");
}

TEST_F(HostEntryPoints, ARunReportRecordsARunOfAnApplication) {
  TempDir run;
  const std::string ini = run.File("run.ini");
  test::WriteFile(ini, "[Define]\r\nDatabase=" + db_ + "\r\n");
  Ref<Application> app = CreateApplication();
  app->SetDefinitionFileName(ini);
  Ref<RunReport> report = CreateRunReport();
  // Before anything is attached or run, a report's first problem is kNotEnded.
  EXPECT_EQ(report->FirstProblem(), RunReport::Problem::kNotEnded);
  // Attached before Start and detached after it, so the report records the whole run.
  report->Attach(app.AsDispatch());
  EXPECT_TRUE(app->Start());
  report->Detach();
  EXPECT_EQ(report->Outcome(), "committed");
  EXPECT_EQ(report->FirstProblem(), RunReport::Problem::kNone);
  EXPECT_EQ(report->Summary(), "");
  EXPECT_NE(report->Json().find("\"outcome\""), std::string::npos) << report->Json();
}

TEST(MaskSecrets, HidesThePasswordOfAConnectionTextInAMessage) {
  // Only the PWD value is replaced; the other fields of the connection text stay as they were.
  EXPECT_EQ(MaskSecrets("cannot attach ODBC;DSN=w;PWD=hunter2;UID=x"),
            "cannot attach ODBC;DSN=w;PWD=***;UID=x");
}

}  // namespace
}  // namespace zep
