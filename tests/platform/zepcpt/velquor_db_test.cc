/*
 * Tests VelquorDB, which opens an existing database file, hands the opened database's workspace
 * back through an out argument and keeps it, and answers whether a table exists in the database it
 * holds open. Only all-zero mode arguments open; any other combination raises error 5 naming the
 * path. A missing file raises the engine's error 3024 without creating the file. The same Open is
 * also driven late-bound through its dispatch interface.
 */
#include "platform/zepcpt/velquor_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "test_util.h"

namespace zep::zepcpt {
namespace {

using test::TempDir;
using testing::HasSubstr;

// A database file with the table Orders, made by another connection.
std::string MakeDatabase(const TempDir& dir) {
  std::string path = dir.File("work.db");
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE Orders(id INTEGER)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The connection is closed before the helper opens the file, so only the helper holds it.
  sqlite3_close(db);
  return path;
}

using test::ErrorOf;

TEST(VelquorDBTest, OpenHandsBackAndKeepsTheWorkspace) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  Ref<VelquorDB> helper = MakeRef<VelquorDB>();
  EXPECT_FALSE(helper->Workspace());
  EXPECT_FALSE(helper->TableExists("Orders"));

  Ref<dao::Workspace> ws;
  Ref<dao::Database> db = helper->Open(path, 0, 0, &ws, 0);
  EXPECT_EQ(db->Name(), path);
  EXPECT_TRUE(ws == db->workspace());
  EXPECT_TRUE(helper->Workspace() == ws);
  // Table names compare without regard to case, so "orders" finds Orders.
  EXPECT_TRUE(helper->TableExists("orders"));
  EXPECT_FALSE(helper->TableExists("Customers"));

  db->Close();
  // Once the database is closed, the helper no longer finds the table.
  EXPECT_FALSE(helper->TableExists("Orders"));
}

TEST(VelquorDBTest, OnlySharedReadWriteOpensAndEngineErrorsPassThrough) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  Ref<VelquorDB> helper = MakeRef<VelquorDB>();
  // Each row sets exactly one of Exclusive, ReadOnly or the last argument to a nonzero value.
  const std::vector<std::vector<int32_t>> modes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 4}};
  for (const auto& m : modes) {
    Error e = ErrorOf([&] { helper->Open(path, m[0], m[1], nullptr, m[2]); });
    EXPECT_EQ(e.number(), 5);
    EXPECT_THAT(e.description(), HasSubstr(path));
  }
  Error missing = ErrorOf([&] { helper->Open(dir.File("none.db"), 0, 0, nullptr, 0); });
  EXPECT_EQ(missing.number(), 3024);
  EXPECT_EQ(missing.source(), "DAO.DBEngine");
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.db")));
}

TEST(VelquorDBTest, LateBoundOpenFillsTheWorkspaceArgument) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  Ref<VelquorDB> helper = MakeRef<VelquorDB>();
  DispatchPtr obj = helper.AsDispatch();

  // Path, Exclusive, ReadOnly, then the workspace by reference as a host passes it.
  zep_dispatch* ws_out = nullptr;
  std::vector<Variant> given = {Variant::Text(path), Variant::I4(0), Variant::I4(0)};
  // The fourth slot starts empty and is then marked as a workspace passed by reference, pointing
  // at ws_out for Open to fill.
  zep_variant args[4] = {given[0].raw(), given[1].raw(), given[2].raw(), {}};
  args[3].vt = ZEP_VT_DISPATCH | ZEP_VT_BYREF;
  args[3].byref = &ws_out;
  Variant result;
  int32_t hr = InvokeObject(*helper, obj.IdOf("Open"), kMethod, args, 4, &result);
  ASSERT_EQ(hr, 0);
  // add_ref false adopts the reference that Open wrote into ws_out without adding another.
  DispatchPtr ws(ws_out, /*add_ref=*/false);
  EXPECT_TRUE(RefFrom<dao::Workspace>(ws) == helper->Workspace());
  // The result is the opened database, whose Name is the path.
  EXPECT_EQ(result.ToObject().Get("Name").ToText(), path);

  EXPECT_TRUE(obj.Call("TableExists", {Variant::Text("ORDERS")}).ToBool());
  obj.Call("RelinkTableDefs", {result});  // no tblLinkedTableDefs: nothing to re-point
}

}  // namespace
}  // namespace zep::zepcpt
