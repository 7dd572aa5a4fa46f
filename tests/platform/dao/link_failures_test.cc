// Linked tables that cannot be used: bad connection texts and sources,
// local tables, a source gone since the link was made, one source file too
// many, and passwords in connection texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/table_def.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using test::TempDir;
using test::WriteFile;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << sql << ": " << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

// The first value of the first row, as text ("" when there is none).
std::string Value(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  std::string out;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  return out;
}

std::string Value(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string out = Value(db, sql);
  sqlite3_close(db);
  return out;
}

using test::ErrorOf;

// A working database with the local table copied(item) and sources made on
// demand with Orders(item) holding one row that names the file.
class LinkFailureTest : public testing::Test {
 protected:
  LinkFailureTest() : work_(dir_.File("work.db")) { Exec(work_, "CREATE TABLE copied(item)"); }

  std::string Source(const std::string& file) {
    std::string path = dir_.File(file);
    Exec(path, "CREATE TABLE Orders(item TEXT); INSERT INTO Orders VALUES('" + file + "')");
    return path;
  }

  Ref<Database> Open() { return DBEngine::Instance()->OpenDatabase(work_); }

  // What a stored query reads from `link`, or the error it raises.
  static std::string ReadThrough(Database& db, const std::string& link) {
    db.Execute("DELETE FROM copied");
    db.Execute("INSERT INTO copied SELECT item FROM " + link);
    return Value(db.handle(), "SELECT group_concat(item) FROM copied");
  }

  static int Attached(Database& db) {
    return std::stoi(Value(db.handle(), "SELECT count(*) FROM pragma_database_list"));
  }

  TempDir dir_;
  std::string work_;
};

struct BadSource {
  const char* name;
  // The connection text to re-point to (after making what it names).
  std::function<std::string(const TempDir&)> connect;
  int32_t number;
  const char* names;  // what the description must name; a file relative to the folder
};

class RefreshRefusesTest : public LinkFailureTest, public testing::WithParamInterface<BadSource> {};

TEST_P(RefreshRefusesTest, NamesTheFaultMasksThePasswordAndKeepsTheLink) {
  Ref<Database> db = Open();
  db->SetLink("Orders", ";DATABASE=" + Source("good.db"), "Orders");
  std::string connect = GetParam().connect(dir_);
  Ref<TableDef> t = db->TableDefs("Orders");
  t->SetConnect(connect);
  Error e = ErrorOf([&] { t->RefreshLink(); });
  EXPECT_EQ(e.number(), GetParam().number) << e.description();
  EXPECT_EQ(e.source(), "DAO.TableDef");
  EXPECT_THAT(e.description(), HasSubstr("linked table 'Orders'"));
  std::string named = GetParam().names;
  if (named.ends_with(".db")) named = dir_.File(named);
  EXPECT_THAT(e.description(), HasSubstr(named));
  EXPECT_THAT(e.description(), Not(HasSubstr("Secret1")));
  EXPECT_THAT(e.description(), HasSubstr("PWD=***"));

  EXPECT_EQ(ReadThrough(*db, "Orders"), "good.db");
  EXPECT_EQ(db->TableDefs("Orders")->Connect(), ";DATABASE=" + dir_.File("good.db"));
  EXPECT_EQ(Attached(*db), 3);
  EXPECT_FALSE(fs::exists(dir_.File("gone.db")));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RefreshRefusesTest,
    testing::Values(
        BadSource{
            "MissingFile",
            [](const TempDir& d) { return ";DATABASE=" + d.File("gone.db") + ";PWD=Secret1"; },
            3024, "gone.db"},
        BadSource{"MissingFolder",
                  [](const TempDir& d) { return ";PWD=Secret1;DATABASE=" + d.File("no/x.db"); },
                  3044, "no/x.db"},
        BadSource{"NotADatabase",
                  [](const TempDir& d) {
                    WriteFile(d.File("notes.db"), std::string(4096, 'x'));
                    return ";DATABASE=notes.db;PWD=Secret1";
                  },
                  3343, "notes.db"},
        BadSource{"LacksTheTable",
                  [](const TempDir& d) {
                    Exec(d.File("other.db"), "CREATE TABLE t(x); CREATE VIEW orders AS SELECT 1");
                    return ";DATABASE=" + d.File("other.db") + ";PWD=Secret1";
                  },
                  3011, "other.db"},
        BadSource{
            "OtherKind",
            [](const TempDir&) { return std::string("Excel 8.0;DATABASE=x.xls;PWD=Secret1"); },
            3170, "Excel 8.0"},
        BadSource{"NoFile", [](const TempDir&) { return std::string(";PWD=Secret1"); }, 3001,
                  "names no file"},
        BadSource{"DataSource",
                  [](const TempDir&) { return std::string("ODBC;DSN=Nowhere;PWD=Secret1"); }, 3151,
                  "'Nowhere'"}),
    [](const testing::TestParamInfo<BadSource>& i) { return std::string(i.param.name); });

TEST_F(LinkFailureTest, ACatalogWriteThatFailsLeavesTheLinkAsItWas) {
  Ref<Database> db = Open();
  db->SetLink("Orders", ";DATABASE=" + Source("a.db"), "Orders");
  std::string b = ";DATABASE=" + Source("b.db");
  db->Execute(
      "CREATE TRIGGER frozen BEFORE INSERT ON zep_linkdefs "
      "BEGIN SELECT RAISE(ABORT, 'links are frozen'); END");
  Ref<TableDef> t = db->TableDefs("Orders");
  t->SetConnect(b);
  Error e = ErrorOf([&] { t->RefreshLink(); });
  EXPECT_THAT(e.description(), HasSubstr("links are frozen"));
  EXPECT_THAT(e.description(), HasSubstr("zep_linkdefs"));
  EXPECT_EQ(ReadThrough(*db, "Orders"), "a.db");
  EXPECT_EQ(Attached(*db), 3);  // b.db let go again
  EXPECT_EQ(db->TableDefs("Orders")->Connect(), ";DATABASE=" + dir_.File("a.db"));
}

TEST_F(LinkFailureTest, LocalTablesCannotBeRepointedNorShadowedByALink) {
  Ref<Database> db = Open();
  Ref<TableDef> local = db->TableDefs("COPIED");
  EXPECT_EQ(local->Name(), "copied");
  EXPECT_EQ(local->Connect(), "");
  EXPECT_EQ(local->SourceTableName(), "");
  local->SetConnect(";DATABASE=" + Source("src.db"));
  Error e = ErrorOf([&] { local->RefreshLink(); });
  EXPECT_EQ(e.number(), 3219);
  EXPECT_THAT(e.description(), HasSubstr("'copied'"));

  Error missing = ErrorOf([&] { db->TableDefs("Nope"); });
  EXPECT_EQ(missing.number(), 3265);
  EXPECT_THAT(missing.description(), HasSubstr("'Nope'"));
  EXPECT_THAT(missing.description(), HasSubstr(work_));

  std::string src = ";DATABASE=" + dir_.File("src.db");
  EXPECT_EQ(ErrorOf([&] { db->SetLink("Copied", src, "Orders"); }).number(), 3010);
  EXPECT_EQ(ErrorOf([&] { db->SetLink(" Orders", src, "Orders"); }).number(), 3001);
  EXPECT_EQ(ErrorOf([&] { db->SetLink("Orders", src, " "); }).number(), 3001);
  EXPECT_EQ(ErrorOf([&] { db->SetLink("Orders", "", "Orders"); }).number(), 3001);
  EXPECT_TRUE(db->ListLinks().empty());
}

TEST_F(LinkFailureTest, ASourceGoneAtOpenFailsOnlyWhereItIsUsedNamingTheLink) {
  std::string gone = Source("gone.db");
  std::string kept = Source("kept.db");
  // kept.db also has a table named like the broken link; it must not stand in.
  Exec(kept, "CREATE TABLE Lost(item); INSERT INTO Lost VALUES('wrong table')");
  {
    Ref<Database> db = Open();
    db->SetLink("Gone", ";DATABASE=" + gone, "Orders");
    db->SetLink("Lost", ";DATABASE=" + gone, "Orders");
    db->SetLink("Kept", ";DATABASE=" + kept, "Orders");
  }
  fs::remove(gone);

  Ref<Database> db = Open();
  EXPECT_EQ(ReadThrough(*db, "Kept"), "kept.db");
  for (const std::string sql : {"INSERT INTO copied SELECT item FROM Gone",
                                "UPDATE gone SET item = 'x'", "DELETE FROM Lost"}) {
    Error e = ErrorOf([&] { db->Execute(sql); });
    EXPECT_THAT(e.description(), HasSubstr("linked table '"));
    EXPECT_THAT(e.description(), HasSubstr(gone)) << sql;
  }
  EXPECT_EQ(Value(kept, "SELECT count(*) FROM Lost"), "1");

  std::vector<LinkListing> links = db->ListLinks();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].name, "Gone");
  EXPECT_THAT(links[0].problem, HasSubstr(gone));
  EXPECT_EQ(links[1].problem, "");

  // Once the source is back, refreshing the link makes it usable again.
  Source("gone.db");
  db->TableDefs("gone")->RefreshLink();
  EXPECT_EQ(ReadThrough(*db, "Gone"), "gone.db");
  EXPECT_EQ(db->ListLinks()[0].problem, "");
}

TEST_F(LinkFailureTest, MoreDistinctSourcesThanSQLiteAttachesFailSayingSo) {
  std::vector<std::string> files;
  for (int i = 1; i <= 11; ++i) files.push_back(Source("s" + std::to_string(i) + ".db"));
  {
    Ref<Database> db = Open();
    for (int i = 0; i < 10; ++i) {
      db->SetLink("L" + std::to_string(i + 1), ";DATABASE=" + files[i], "Orders");
    }
    Error e = ErrorOf([&] { db->SetLink("L11", ";DATABASE=" + files[10], "Orders"); });
    EXPECT_EQ(e.number(), 3048);
    EXPECT_THAT(e.description(), HasSubstr("10 files SQLite can attach at once"));
    EXPECT_THAT(e.description(), HasSubstr(files[10]));

    // A link that alone uses its file may move to an eleventh file.
    Ref<TableDef> first = db->TableDefs("L1");
    first->SetConnect(";DATABASE=" + files[10]);
    first->RefreshLink();
    EXPECT_EQ(ReadThrough(*db, "L1"), "s11.db");
  }
  Exec(work_, "INSERT INTO zep_linkdefs VALUES('L11', ';DATABASE=" + files[0] + "', 'Orders')");
  Ref<Database> db = Open();
  std::vector<LinkListing> links = db->ListLinks();
  int refused = 0;
  for (const LinkListing& l : links) {
    if (l.problem.empty()) continue;
    ++refused;
    EXPECT_THAT(l.problem, HasSubstr("10 files SQLite can attach at once"));
    EXPECT_THAT(ErrorOf([&] { ReadThrough(*db, l.name); }).description(),
                HasSubstr("linked table '" + l.name + "'"));
  }
  EXPECT_EQ(refused, 1);
}

TEST_F(LinkFailureTest, PasswordsNeverShowInListings) {
  std::string src = Source("src.db");
  Ref<Database> db = Open();
  db->SetLink("A", ";DATABASE=" + src + ";PWD=Secret1", "Orders");
  db->SetLink("B", "ODBC;DATABASE=" + src + ";UID=me;Password={Sec;ret1}", "Orders");
  std::vector<LinkListing> links = db->ListLinks();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].connect, ";DATABASE=" + src + ";PWD=***");
  EXPECT_EQ(links[1].connect, "ODBC;DATABASE=" + src + ";UID=me;Password=***");
  EXPECT_EQ(ReadThrough(*db, "B"), "src.db");
}

TEST(MaskSecretsTest, HidesEveryPasswordValueAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"ODBC;DSN=x;PWD=abc;UID=me", "ODBC;DSN=x;PWD=***;UID=me"},
      {";pwd = abc", ";pwd = ***"},
      {"PassWord={a;b};x=1", "PassWord=***;x=1"},
      // Masking stops at the end of the secret: the quote that closes the
      // text and the rest of the message stay.
      {"error in 'ODBC;Password=abc' here\nnext", "error in 'ODBC;Password=***' here\nnext"},
      {"(connection text ';DATABASE=a.db;PWD=x')", "(connection text ';DATABASE=a.db;PWD=***')"},
      {"PWDX=1;NOPWD=2;DATABASE=/pwd=/x.db", "PWDX=1;NOPWD=2;DATABASE=/pwd=/x.db"},
      // Every blank and line break the reading accepts around the key and value.
      {";PWD=\nHunter2", ";PWD=\n***"},
      {";PWD\n=Hunter2", ";PWD\n=***"},
      {";\r\n pwd \t\r\n= \n Hunter2\n;x=1", ";\r\n pwd \t\r\n= \n ***;x=1"},
      {"ODBC;DSN=x;PWD=Hunter\n2", "ODBC;DSN=x;PWD=***"},
      // PostgreSQL connection texts inside messages.
      {"could not connect to 'postgresql://me:Hunter2@db/work': refused",
       "could not connect to 'postgresql://me:***@db/work': refused"},
      {"'postgres:host=/run/pg password=Hunter2 dbname=work' is down",
       "'postgres:host=/run/pg password=*** dbname=work' is down"},
      {"open postgres:password='Hunter 2' user=me\nnext",
       "open postgres:password=*** user=me\nnext"},
      // What follows "postgres:" but is no keyword/value text is read as entries.
      {"a9postgres:x.y;DA;PWD==Hunter2\nDA;=", "a9postgres:x.y;DA;PWD=***;="},
      {"at postgres:host=a;PWD={Hunter2} now", "at postgres:host=a;PWD=*** now"},
      {"at postgres:host=a;;PWD={Hun;ter2} now", "at postgres:host=a;;PWD=*** now"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(MaskSecrets(text), masked) << text;
}

// A connection text alone is masked by the reading that parses it: whatever
// value that reading finds for a secret key is gone from the masked text.
TEST(MaskSecretsTest, AConnectionTextLosesEverySecretItsReadingFinds) {
  const std::pair<const char*, const char*> cases[] = {
      {";DATABASE=a.db;PWD=\nHunter2", ";DATABASE=a.db;PWD=\n***"},
      {";DATABASE=a.db;PWD\n=Hunter2", ";DATABASE=a.db;PWD\n=***"},
      {"ODBC;DSN=x; Password = {a;'b'} ;UID=me", "ODBC;DSN=x; Password = ***;UID=me"},
      {"ODBC;DSN=x;PWD=it's;UID=me", "ODBC;DSN=x;PWD=***;UID=me"},
      {"PWD=first", "PWD=***"},
      {";DATABASE=a.db;PWD=", ";DATABASE=a.db;PWD=***"},
      // PostgreSQL URIs: the password of user:password@ and of a query parameter.
      {"postgresql://me:Hunter2@db.example:5432/work", "postgresql://me:***@db.example:5432/work"},
      {"postgres://me:p%40ss@/work?host=/run/pg", "postgres://me:***@/work?host=/run/pg"},
      {"postgresql:///work?user=me&password=Hunter2&sslmode=require",
       "postgresql:///work?user=me&password=***&sslmode=require"},
      {"postgresql://me@db/work", "postgresql://me@db/work"},
      // libpq keyword/value texts, plain or quoted values.
      {"postgres:host=/run/pg password=Hunter2 dbname=work",
       "postgres:host=/run/pg password=*** dbname=work"},
      {"postgres:password = 'it\\'s secret' user=me", "postgres:password = *** user=me"},
      {"postgres:service=nightly", "postgres:service=nightly"},
      // A password written as an entry is masked too, wherever libpq would
      // read it.
      {"postgres:host=/run/pg;PWD=Hunter2", "postgres:host=/run/pg;PWD=***"},
      {"postgres:a.b;PWD=Hunter2", "postgres:a.b;PWD=***"},
      {"postgres://db/work;PWD=Hunter2", "postgres://db/work;PWD=***"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(MaskConnect(text), masked) << text;
    // Put into a message, the masked text stays as it is.
    std::string message = "(connection text '" + MaskConnect(text) + "')";
    EXPECT_EQ(MaskSecrets(message), message);
  }
}

TEST_F(LinkFailureTest, TableDefsAnswerLateBoundCalls) {
  std::string a = Source("a.db");
  std::string b = Source("b.db");
  Ref<Database> db = Open();
  db->SetLink("Orders", ";DATABASE=" + a, "orders");
  DispatchPtr table = db.AsDispatch().Get("TableDefs", {Variant::Text("ORDERS")}).ToObject();
  EXPECT_EQ(table.Get("Name").ToText(), "Orders");
  EXPECT_EQ(table.Get("SourceTableName").ToText(), "Orders");
  table.Put("Connect", Variant::Text(";DATABASE=" + b));
  EXPECT_EQ(table.Get("Connect").ToText(), ";DATABASE=" + b);
  table.Call("RefreshLink");
  EXPECT_EQ(ReadThrough(*db, "Orders"), "b.db");
  EXPECT_EQ(ErrorOf([&] { db.AsDispatch().Get("TableDefs", {Variant::Text("x")}); }).number(),
            3265);
}

}  // namespace
}  // namespace zep::dao
