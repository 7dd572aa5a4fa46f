// Links written "ODBC;DSN=...": the data source's SQLite file, looked up in
// odbc.ini files written for this program. libodbcinst remembers where those
// files are at its first use, so a global environment points ODBCSYSINI and
// ODBCINI at them before any test runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/dao/db_engine.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using testing::HasSubstr;
using testing::Not;

// Opens the SQLite file at path and runs sql, expecting the exec to succeed; the result of the
// open itself is not checked.
void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// The odbc.ini files and the SQLite files their data sources name:
//   system: zep_system (Database=), zep_dbq (DBQ=), zep_nofile (no file)
//   user:   zep_user (Database=)
class OdbcFiles : public testing::Environment {
 public:
  // Runs once before any test. Each of the three file-backed data sources gets a SQLite file whose
  // Orders row holds its own name, which the link tests read back to see which file a link
  // reached.
  void SetUp() override {
    dir_ = std::make_unique<test::TempDir>();
    for (const char* dsn : {"zep_system", "zep_dbq", "zep_user"}) {
      Exec(File(dsn),
           std::string("CREATE TABLE Orders(item TEXT); INSERT INTO Orders VALUES('") + dsn + "')");
    }
    // zep_system names its file with Database= and zep_dbq with DBQ=, while zep_nofile has no file
    // key at all.
    test::WriteFile(dir_->File("odbc.ini"),
                    "[zep_system]\nDriver=SQLite3\nDatabase=" + File("zep_system") +
                        "\n\n[zep_dbq]\nDriver=SQLite3\nDBQ=" + File("zep_dbq") +
                        "\n\n[zep_nofile]\nDriver=SQLite3\nDescription=no file here\n");
    test::WriteFile(dir_->File("odbcinst.ini"), "");
    test::WriteFile(dir_->File("user-odbc.ini"),
                    "[zep_user]\nDriver=SQLite3\nDatabase=" + File("zep_user") + "\n");
    // ODBCSYSINI names the directory of odbc.ini and odbcinst.ini, and ODBCINI names the user
    // file. Both calls overwrite any value already in the environment.
    setenv("ODBCSYSINI", dir_->path().c_str(), 1);
    setenv("ODBCINI", dir_->File("user-odbc.ini").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

  // Static so that SetUp and the tests can reach the files; valid only while dir_ is set, between
  // SetUp and TearDown.
  static std::string File(const std::string& dsn) { return dir_->File(dsn + ".db"); }

 private:
  static inline std::unique_ptr<test::TempDir> dir_;
};

// Registered during static initialization, so it is in place before the tests run; Google Test
// takes ownership of the object.
[[maybe_unused]] testing::Environment* const kOdbcFiles =
    testing::AddGlobalTestEnvironment(new OdbcFiles);

using test::ErrorOf;

TEST(OdbcLinkTest, DataSourcesOfBothOdbcIniFilesNameTheSourceFile) {
  test::TempDir dir;
  std::string work = dir.File("work.db");
  Exec(work, "CREATE TABLE copied(item TEXT)");
  Ref<Database> db = DBEngine::Instance()->OpenDatabase(work);
  const char* dsns[] = {"zep_system", "zep_dbq", "zep_user"};
  for (const char* dsn : dsns) {
    std::string name = std::string("L_") + dsn;
    // Each DSN is linked as L_<dsn> with a user and a password, and its row is copied through the
    // link, so copied gets one row per data source in this order.
    db->SetLink(name, std::string("ODBC;DSN=") + dsn + ";UID=me;PWD=Secret1", "Orders");
    db->Execute("INSERT INTO copied SELECT item FROM " + name);
  }
  db->Close();
  // Reopening resolves the data sources again.
  db = DBEngine::Instance()->OpenDatabase(work);
  // After reopening, the DBQ= source is resolved once more, which adds a fourth row.
  db->Execute("INSERT INTO copied SELECT item FROM L_zep_dbq");
  sqlite3* check = nullptr;
  sqlite3_open(work.c_str(), &check);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(check, "SELECT group_concat(item, ',') FROM copied", -1, &s, nullptr);
  sqlite3_step(s);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
               "zep_system,zep_dbq,zep_user,zep_dbq");
  sqlite3_finalize(s);
  sqlite3_close(check);
  // Every listed link must show its password as PWD=*** and report no problem.
  for (const LinkListing& l : db->ListLinks()) {
    EXPECT_THAT(l.connect, HasSubstr("PWD=***"));
    EXPECT_EQ(l.problem, "");
  }
}

TEST(OdbcLinkTest, ADataSourceThatNamesNoFileIsNamedInTheError) {
  test::TempDir dir;
  std::string work = dir.File("work.db");
  Exec(work, "");
  Ref<Database> db = DBEngine::Instance()->OpenDatabase(work);
  // zep_nofile is declared without a file, and zep_missing is in neither odbc.ini. Both must fail
  // with 3151, naming the source but not the password, and leave no link behind.
  for (const char* dsn : {"zep_nofile", "zep_missing"}) {
    Error e = ErrorOf(
        [&] { db->SetLink("Orders", std::string("ODBC;DSN=") + dsn + ";PWD=Secret1", "Orders"); });
    EXPECT_EQ(e.number(), 3151);
    EXPECT_THAT(e.description(), HasSubstr(std::string("data source '") + dsn + "'"));
    EXPECT_THAT(e.description(), Not(HasSubstr("Secret1")));
  }
  EXPECT_TRUE(db->ListLinks().empty());
}

}  // namespace
}  // namespace zep::dao
