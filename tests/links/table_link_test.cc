// The link phase over a run's working database: the current connection of a
// table, re-pointing it, the NonDSNLink_n sections walked by
// ExternalLinks.Update, and the re-pointing that tblLinkedTableDefs asks for.
#include "links/table_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/dao/db_engine.h"
#include "platform/zepcpt/velquor_db.h"
#include "run_fixture.h"

namespace zep::test {
namespace {

using testing::HasSubstr;
using testing::Not;

using test::ErrorOf;

// The working database w.db of the fixture, with the link Orders to a.db;
// the sources a.db and b.db each hold Orders(item) with one row naming them.
class TableLinkTest : public RunFixture {
 protected:
  // Each source file gets an Orders row holding its own file name, and a_ and b_ are the connect
  // strings that point at those files. The link Orders is stored in the working database before
  // any Application opens it.
  TableLinkTest() {
    for (const char* name : {"a.db", "b.db"}) {
      Query(dir_.File(name), std::string("CREATE TABLE Orders(item TEXT); INSERT INTO Orders "
                                         "VALUES('") +
                                 name + "')");
    }
    a_ = ";DATABASE=" + dir_.File("a.db");
    b_ = ";DATABASE=" + dir_.File("b.db");
    dao::DBEngine::Instance()->OpenDatabase(db_)->SetLink("Orders", a_, "Orders");
  }

  // An Application with the working database open, from a definition file
  // with `sections` after "Define".
  Ref<core::ApplicationImpl> OpenApp(const std::string& sections = "") {
    auto app = NewApp(WriteIni(Define() + sections));
    app->ReadSettings();
    app->OpenLogFile();
    // A failed open is reported, but the Application is returned anyway.
    EXPECT_TRUE(app->OpenDatabase());
    return app;
  }

  // The item a stored query reads through the link Orders.
  std::string ReadOrders(Application& app) {
    Ref<dao::Database> db = RefFrom<dao::Database>(app.Database());
    // Row 9 of t is rebuilt from the link and then read back with a separate query on the working
    // file, so the result names whichever source the link reached.
    db->Execute("DELETE FROM t");
    db->Execute("INSERT INTO t(id, v, s) SELECT 9, 0, item FROM Orders");
    return Query(db_, "SELECT s FROM t WHERE id = 9");
  }

  std::string a_, b_;
};

TEST_F(TableLinkTest, CurrentConnectAndRepointWorkOnTheRunsDatabase) {
  auto app = OpenApp();
  // Table names are matched without regard to letter case, and a local table such as t has an
  // empty connect string.
  EXPECT_EQ(links::CurrentConnect(*app, "ORDERS"), a_);
  EXPECT_EQ(links::CurrentConnect(*app, "T"), "");
  EXPECT_EQ(ReadOrders(*app), "a.db");

  links::Repoint(*app, "orders", b_);
  EXPECT_EQ(links::CurrentConnect(*app, "Orders"), b_);
  EXPECT_EQ(ReadOrders(*app), "b.db");

  // Re-pointing a local table fails with 3219, and an unknown name fails with 3265 and is quoted
  // in the message. Any lookup after CloseDatabase fails with kObjectNotSet.
  EXPECT_EQ(ErrorOf([&] { links::Repoint(*app, "t", b_); }).number(), 3219);
  Error missing = ErrorOf([&] { links::CurrentConnect(*app, "Nothing"); });
  EXPECT_EQ(missing.number(), 3265);
  EXPECT_THAT(missing.description(), HasSubstr("'Nothing'"));

  app->CloseDatabase();
  EXPECT_EQ(ErrorOf([&] { links::CurrentConnect(*app, "Orders"); }).number(), err::kObjectNotSet);
}

TEST_F(TableLinkTest, UpdateRepointsLinksWhoseTextDiffersBeyondLetterCase) {
  Query(dir_.File("b.db"), "CREATE TABLE Items(item TEXT); INSERT INTO Items VALUES('item b')");
  {
    Ref<dao::Database> db = dao::DBEngine::Instance()->OpenDatabase(db_);
    // Items starts out linked to a.db, like Orders.
    db->SetLink("Items", a_, "Orders");
  }
  std::string upper = ";database=" + dir_.File("a.db");
  // Section 1 differs from the stored Orders link only in the case of the keyword and the table
  // name; section 2 points Items at b.db.
  auto app = OpenApp("[NonDSNLink_1]\nTableName=orders\nConnect=" + upper +
                     "\n[NonDSNLink_2]\nTableName=Items\nConnect=" + b_ + "\n");
  ASSERT_TRUE(app->ExternalLinks()->Update());
  EXPECT_EQ(links::CurrentConnect(*app, "Orders"), a_);  // the stored text, untouched
  EXPECT_EQ(links::CurrentConnect(*app, "Items"), b_);
  EXPECT_EQ(ReadOrders(*app), "a.db");
  // The new connect string of Items is also written to zep_linkdefs.
  EXPECT_EQ(Query(db_, "SELECT connect FROM zep_linkdefs WHERE name = 'Items'"), b_);
}

TEST_F(TableLinkTest, AFailingLinkStopsUpdateWithItsPasswordMasked) {
  std::string gone = dir_.File("gone.db");
  auto app =
      OpenApp("[NonDSNLink_1]\nTableName=Orders\nConnect=;DATABASE=" + gone + ";PWD=Secret1\n");
  // gone.db does not exist. The error carries the path and 3024 with the password masked, and
  // Orders still reads a.db.
  Error e = ErrorOf([&] { app->ExternalLinks()->Update(); });
  EXPECT_EQ(e.number(), zepProcessErrExternalTable);
  EXPECT_THAT(e.description(), HasSubstr(gone));
  EXPECT_THAT(e.description(), HasSubstr("3024"));
  EXPECT_THAT(e.description(), Not(HasSubstr("Secret1")));
  EXPECT_EQ(ReadOrders(*app), "a.db");
}

TEST_F(TableLinkTest, RelinkTableDefsRepointsTheRowsOfTblLinkedTableDefs) {
  Query(db_,
        "CREATE TABLE tblLinkedTableDefs(TableName TEXT, Connect TEXT);"
        "INSERT INTO tblLinkedTableDefs VALUES('ORDERS', '" +
            b_ + "')");
  auto app = OpenApp();
  Ref<zepcpt::VelquorDB> helper = RefFrom<zepcpt::VelquorDB>(app->VelquorDB());
  // The row's table name 'ORDERS' still matches the link Orders, and an empty argument works on
  // the run's database.
  helper->RelinkTableDefs(DispatchPtr());
  EXPECT_EQ(ReadOrders(*app), "b.db");

  // The first failing row stops the walk, named by its number and table.
  Query(db_,
        "DELETE FROM tblLinkedTableDefs;"
        "INSERT INTO tblLinkedTableDefs VALUES('Orders', '" +
            a_ +
            "'),"
            "('Orders', ';DATABASE=" +
            dir_.File("gone.db") +
            ";PWD=Secret1'),"
            "('t', '" +
            b_ + "')");
  // Row 1 points Orders back at a.db, and row 2 names a missing file and stops the walk. Row 3 is
  // never reached, so Orders reads a.db.
  Error e = ErrorOf([&] { helper->RelinkTableDefs(app->Database()); });
  EXPECT_EQ(e.number(), 3024);
  EXPECT_EQ(e.source(), "ZEPCPT.VelquorDB");
  EXPECT_THAT(e.description(), HasSubstr("tblLinkedTableDefs row 2 (TableName 'Orders')"));
  EXPECT_THAT(e.description(), HasSubstr("gone.db"));
  EXPECT_THAT(e.description(), Not(HasSubstr("Secret1")));
  EXPECT_EQ(ReadOrders(*app), "a.db");

  // Without row 2 the walk reaches row 3, which names a local table, and fails with 3219.
  Query(db_, "DELETE FROM tblLinkedTableDefs WHERE rowid = 2");
  EXPECT_EQ(ErrorOf([&] { helper->RelinkTableDefs(DispatchPtr()); }).number(), 3219);

  // A path that differs only in letter case names another file.
  Query(db_,
        "DELETE FROM tblLinkedTableDefs;"
        "INSERT INTO tblLinkedTableDefs VALUES('Orders', ';DATABASE=" +
            dir_.File("A.db") + "')");
  // Only a.db exists, so the walk fails with 3024.
  EXPECT_EQ(ErrorOf([&] { helper->RelinkTableDefs(DispatchPtr()); }).number(), 3024);
  // A Workspace given in place of a Database gives kTypeMismatch, and a VelquorDB not obtained
  // from an Application gives kObjectNotSet.
  EXPECT_EQ(ErrorOf([&] { helper->RelinkTableDefs(app->Workspace()); }).number(),
            err::kTypeMismatch);
  EXPECT_EQ(ErrorOf([&] { MakeRef<zepcpt::VelquorDB>()->RelinkTableDefs(DispatchPtr()); }).number(),
            err::kObjectNotSet);
}

TEST_F(TableLinkTest, UpdateAppliesTblLinkedTableDefsBeforeTheSections) {
  Query(db_,
        "CREATE TABLE tblLinkedTableDefs(TableName TEXT, Connect TEXT);"
        "INSERT INTO tblLinkedTableDefs VALUES('Orders', '" +
            b_ + "')");
  auto app = OpenApp();
  // Update alone applies the row of tblLinkedTableDefs.
  ASSERT_TRUE(app->ExternalLinks()->Update());
  EXPECT_EQ(ReadOrders(*app), "b.db");

  // A tblLinkedTableDefs without a TableName column makes Update fail, and the error names both
  // the table and the column.
  Query(db_, "DROP TABLE tblLinkedTableDefs; CREATE TABLE tblLinkedTableDefs(Name, Link)");
  Error e = ErrorOf([&] { app->ExternalLinks()->Update(); });
  EXPECT_THAT(e.description(), HasSubstr("tblLinkedTableDefs"));
  EXPECT_THAT(e.description(), HasSubstr("TableName"));
}

}  // namespace
}  // namespace zep::test
