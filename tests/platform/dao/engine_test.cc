// Opening working databases, the engine's error numbers, and transactions as
// another connection to the same file sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/dao/db_engine.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/workspace.h"
#include "platform/dao/peer.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using test::TempDir;
using test::WriteFile;
using testing::HasSubstr;
namespace fs = std::filesystem;

// A database file with one table t(v), made by another connection.
std::string MakeDatabase(const TempDir& dir, const std::string& name = "work.db") {
  // The table is created through Peer, a separate connection, so the engine first meets the file
  // as an existing database that someone else wrote.
  std::string path = dir.File(name);
  Peer(path).Exec("CREATE TABLE t(v INTEGER)");
  return path;
}

// Returns the Error that OpenDatabase throws for this path and discards any database it returns.
// If opening succeeds, the test is marked failed and a placeholder Error with number 0 comes back.
// That number matches none of the expected numbers, so the caller's own checks fail as well
// instead of reading garbage.
Error OpenError(const std::string& path) {
  try {
    DBEngine::Instance()->OpenDatabase(path);
  } catch (const Error& e) {
    return e;
  }
  // ADD_FAILURE is non-fatal, so the calling test keeps running and reports its other expectations
  // too.
  ADD_FAILURE() << "opening '" << path << "' succeeded";
  return Error(0, "", "");
}

// ---- opening ---------------------------------------------------------------

struct BadPath {
  // Becomes the suffix of each instance's test name through the naming lambda below, so it must be
  // a valid identifier.
  const char* name;
  // Makes what the path points at (or nothing) and returns the path.
  std::function<std::string(const TempDir&)> make;
  // The Error::number that opening this path must raise.
  int32_t number;
};

class OpenRefusesTest : public testing::TestWithParam<BadPath> {};

TEST_P(OpenRefusesTest, FailsNamingThePathAndCreatesNothing) {
  TempDir dir;
  std::string path = GetParam().make(dir);
  // Recorded before opening so the test can show that a refused open neither created nor removed
  // anything at the path. Missing stays absent, and Folder or Fifo stay present.
  bool existed = fs::exists(path);
  Error e = OpenError(path);
  EXPECT_EQ(e.number(), GetParam().number) << e.description();
  EXPECT_EQ(e.source(), "DAO.DBEngine");
  EXPECT_THAT(e.description(), HasSubstr("'" + path + "'"));
  EXPECT_EQ(fs::exists(path), existed);
  // An empty path would make the check below look for a file named just "-journal" in the working
  // folder, which says nothing about this open.
  if (!path.empty()) {
    // A leftover journal would mean the refused open had started writing.
    EXPECT_FALSE(fs::exists(path + "-journal"));
  }
}

// The expected numbers are 3024 for Missing and 3343 for NotADatabase. Every other path, one the
// engine cannot open as a file at all, expects 3044.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenRefusesTest,
    testing::Values(BadPath{"Missing", [](const TempDir& d) { return d.File("none.db"); }, 3024},
                    BadPath{"Empty", [](const TempDir&) { return std::string(); }, 3044},
                    BadPath{"MissingFolder", [](const TempDir& d) { return d.File("no/such.db"); },
                            3044},
                    BadPath{"Folder", [](const TempDir& d) { return d.path().string(); }, 3044},
                    BadPath{"BelowAFile",
                            [](const TempDir& d) {
                              // A regular file named "plain" means "plain/x.db" names a file whose
                              // parent is not a folder.
                              WriteFile(d.File("plain"), "x");
                              return d.File("plain/x.db");
                            },
                            3044},
                    BadPath{"Fifo",  // must fail at once, not wait for a writer
                            [](const TempDir& d) {
                              mkfifo(d.File("pipe").c_str(), 0600);
                              return d.File("pipe");
                            },
                            3044},
                    BadPath{"NotADatabase",
                            [](const TempDir& d) {
                              // 4096 bytes of 'x' make a readable file without a database header.
                              // 3343 is the same number the code table below expects for
                              // SQLITE_NOTADB while opening.
                              WriteFile(d.File("notes.db"), std::string(4096, 'x'));
                              return d.File("notes.db");
                            },
                            3343}),
    [](const testing::TestParamInfo<BadPath>& i) { return std::string(i.param.name); });

// A zero-length file opens as an empty database with no tables, and looking at it writes nothing.
// The file size after Close must still be 0 bytes, so not even a header is added.
TEST(OpenTest, ZeroLengthFileIsAnEmptyDatabaseAndStaysUntouched) {
  TempDir dir;
  std::string path = dir.File("empty.db");
  WriteFile(path, "");
  Ref<Database> db = DBEngine::Instance()->OpenDatabase(path);
  // Name gives back the path exactly as it was passed in.
  EXPECT_EQ(db->Name(), path);
  EXPECT_FALSE(db->TableExists("t"));
  db->Close();
  EXPECT_EQ(fs::file_size(path), 0u);
}

// In SQLite's URI filename syntax, "file:" starts a URI, "?mode=rwc" is an option, "#" begins a
// fragment and "%20" is an escape. Read that way, the name would open or create "x.db". The test
// requires the whole string to be used as one literal file name.
TEST(OpenTest, NamesAreTakenLiterallyNeverAsUriOptions) {
  TempDir dir;
  std::string odd = "file:x.db?mode=rwc#a%20b";
  MakeDatabase(dir, odd);
  // Relative to the working folder, so that the name starts with "file:".
  fs::path before = fs::current_path();
  // Changes the working folder of the whole process. The try block below catches Error so that the
  // folder is put back before any expectation is checked.
  fs::current_path(dir.path());
  bool found = false;
  try {
    Ref<Database> db = DBEngine::Instance()->OpenDatabase(odd);
    // Set only on success, so a throw leaves found false.
    found = db->TableExists("t");
  } catch (const Error& e) {
    ADD_FAILURE() << e.description();
  }
  fs::current_path(before);
  EXPECT_TRUE(found);
  // "x.db" would exist only if the name had been read as a URI with mode=rwc.
  EXPECT_FALSE(fs::exists(dir.File("x.db")));
}

TEST(OpenTest, FileLockedByAnotherWriterFailsAfterTheBusyWait) {
  // Shortens the busy wait for this scope, so the expected failure arrives quickly.
  ScopedLockWait short_wait(kShortLockWaitMs);
  TempDir dir;
  std::string path = MakeDatabase(dir);
  Peer other(path);
  // An exclusive transaction blocks even reading the schema, so the open itself hits busy. The
  // test expects 3045, the open-phase number for SQLITE_BUSY in the code table below.
  other.Exec("BEGIN EXCLUSIVE");
  Error e = OpenError(path);
  EXPECT_EQ(e.number(), 3045);
  EXPECT_THAT(e.description(), HasSubstr(path));
  other.Exec("ROLLBACK");
  // The table was created as t and is asked for as "T", so TableExists matches names without
  // regard to case. Once the peer rolls back, opening succeeds again.
  EXPECT_TRUE(DBEngine::Instance()->OpenDatabase(path)->TableExists("T"));
}

TEST(OpenTest, IdleAcceptsTheEngineActionsOnly) {
  TempDir dir;
  Ref<Database> db = DBEngine::Instance()->OpenDatabase(MakeDatabase(dir));
  Ref<DBEngine> engine = DBEngine::Instance();
  // Both named flags together are accepted. The call just below shows that 2 is refused with 3001.
  engine->Idle(DBEngine::kFreeLocks | DBEngine::kRefreshCache);
  try {
    engine->Idle(2);
    ADD_FAILURE() << "Idle(2) succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 3001);
  }
  // Idle, whether it succeeds or fails, leaves the open database usable.
  EXPECT_TRUE(db->TableExists("t"));
}

TEST(OpenTest, EngineLivesOnlyWhileHeldAndAnotherOneStillReachesOpenDatabases) {
  TempDir dir;
  // LiveCount is the number of live Objects. The test compares it before and after to show that
  // nothing is leaked.
  long before = Object::LiveCount();
  {
    Ref<DBEngine> first = DBEngine::Instance();
    EXPECT_EQ(DBEngine::Instance().get(), first.get());  // one per thread while held
  }
  // Dropping the only Ref ends the engine, so Instance does not keep one alive behind the caller.
  EXPECT_EQ(Object::LiveCount(), before);  // the thread itself holds no engine

  // The engine Ref here is a temporary that ends with the statement, while db keeps the database
  // alive.
  Ref<Database> db = DBEngine::Instance()->OpenDatabase(MakeDatabase(dir));
  // A later engine hands back the caches of what an earlier one opened.
  DBEngine::Instance()->Idle(DBEngine::kFreeLocks);
  EXPECT_TRUE(db->TableExists("t"));
  db->Close();
  // Dropping the last Ref to the closed database must return the count to its starting value.
  db = nullptr;
  EXPECT_EQ(Object::LiveCount(), before);
}

// Result codes that a test cannot easily provoke, and how each one reads.
struct CodeCase {
  // A SQLite result code, primary or extended.
  int code;
  // Whether the code arose while opening or while working, which can change the number.
  Phase phase;
  int32_t number;
};

// The same code can map to different numbers: SQLITE_BUSY gives 3045 at open and 3050 during work.
// The extended SQLITE_CONSTRAINT_ROWID gives 3022, but the plain SQLITE_CONSTRAINT falls to 3146,
// the same number as SQLITE_INTERRUPT.
TEST(EngineErrorTest, ResultCodesMapToEngineNumbers) {
  const CodeCase cases[] = {
      {SQLITE_BUSY, Phase::kOpen, 3045},
      {SQLITE_BUSY, Phase::kWork, 3050},
      {SQLITE_LOCKED, Phase::kWork, 3050},
      {SQLITE_NOTADB, Phase::kOpen, 3343},
      {SQLITE_CORRUPT, Phase::kWork, 3049},
      {SQLITE_CANTOPEN, Phase::kOpen, 3051},
      {SQLITE_READONLY, Phase::kWork, 3027},
      {SQLITE_IOERR_WRITE, Phase::kWork, 3043},
      {SQLITE_FULL, Phase::kWork, 3026},
      {SQLITE_NOMEM, Phase::kWork, 3035},
      {SQLITE_CONSTRAINT_ROWID, Phase::kWork, 3022},
      {SQLITE_CONSTRAINT, Phase::kWork, 3146},
      {SQLITE_INTERRUPT, Phase::kWork, 3146},
  };
  for (const CodeCase& c : cases) {
    // sqlite3_errstr gives SQLite's English text for the code, which identifies the failing row of
    // the table.
    EXPECT_EQ(NumberForCode(c.code, c.phase), c.number) << sqlite3_errstr(c.code);
  }
}

// ---- transactions ----------------------------------------------------------

class WorkspaceTest : public testing::Test {
 protected:
  // Each test gets a fresh folder, a database holding the empty table t, and that database's
  // workspace.
  void SetUp() override {
    path_ = MakeDatabase(dir_);
    db_ = DBEngine::Instance()->OpenDatabase(path_);
    ws_ = db_->workspace();
  }
  // Runs on the engine's own connection, so the row joins any transaction the workspace has open.
  void Insert(int v) { db_->Execute("INSERT INTO t VALUES(" + std::to_string(v) + ")"); }
  // Opens a new Peer on every call, so the count is what a separate connection reads, which means
  // committed rows only.
  int64_t SeenByOthers() { return Peer(path_).Int("SELECT count(*) FROM t"); }

  TempDir dir_;
  std::string path_;
  Ref<Database> db_;
  Ref<Workspace> ws_;
};

TEST_F(WorkspaceTest, CommitIsSeenByOthersOnlyWhenItReturns) {
  ws_->BeginTrans();
  Insert(1);
  EXPECT_EQ(SeenByOthers(), 0);
  // The peer still saw 0 just before this call and must see the row as soon as it returns.
  ws_->CommitTrans(Workspace::kForceOSFlush);
  EXPECT_EQ(SeenByOthers(), 1);
  EXPECT_EQ(ws_->TransactionDepth(), 0);
}

TEST_F(WorkspaceTest, RollbackUndoesEverySinceBeginTrans) {
  // Inserted before BeginTrans, so this row is committed on its own and survives the rollback.
  Insert(1);
  ws_->BeginTrans();
  Insert(2);
  // Undone together with the row, so schema changes belong to the transaction too.
  db_->Execute("CREATE TABLE u(x)");
  ws_->Rollback();
  EXPECT_EQ(SeenByOthers(), 1);
  EXPECT_FALSE(db_->TableExists("u"));
}

// Worked trace: the outer level inserts 1, and the inner one inserts 2 and is rolled back. A
// second inner level inserts 3 and commits into the outer one, leaving depth 1 and nothing visible
// to others. The outer commit then publishes 1 + 3 = 4.
TEST_F(WorkspaceTest, NestedTransactionsCommitAndRollBackInnermostFirst) {
  ws_->BeginTrans();
  Insert(1);
  ws_->BeginTrans();
  Insert(2);
  ws_->Rollback();  // undoes 2 only
  ws_->BeginTrans();
  Insert(3);
  ws_->CommitTrans();  // 3 joins the outer transaction
  EXPECT_EQ(ws_->TransactionDepth(), 1);
  EXPECT_EQ(SeenByOthers(), 0);
  ws_->CommitTrans();
  EXPECT_EQ(Peer(path_).Int("SELECT sum(v) FROM t"), 4);
}

// A begin and commit pair leaves depth 0. Any further CommitTrans or Rollback is an error of its
// own (3034 from DAO.Workspace) and is not ignored.
TEST_F(WorkspaceTest, CommitOrRollbackWithoutTransactionFail) {
  ws_->BeginTrans();
  ws_->CommitTrans();
  // Both calls share the same set of checks in one loop.
  for (auto op : {std::function<void()>([&] { ws_->CommitTrans(); }),
                  std::function<void()>([&] { ws_->Rollback(); })}) {
    try {
      op();
      ADD_FAILURE() << "no error without a transaction";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 3034);
      EXPECT_EQ(e.source(), "DAO.Workspace");
      EXPECT_THAT(e.description(), HasSubstr(path_));
    }
  }
}

TEST_F(WorkspaceTest, BeginTransWaitsForAnotherWriterThenFails) {
  ScopedLockWait short_wait(kShortLockWaitMs);
  // The database from SetUp was opened with the default wait, so it is reopened while the short
  // wait is in effect.
  db_ = DBEngine::Instance()->OpenDatabase(path_);  // opened with the short wait
  ws_ = db_->workspace();
  Peer other(path_);
  // BEGIN IMMEDIATE takes the write lock without writing anything. BeginTrans is expected to fail
  // right here, before any insert, so it claims the write lock at once.
  other.Exec("BEGIN IMMEDIATE");
  try {
    ws_->BeginTrans();
    ADD_FAILURE() << "BeginTrans succeeded while another connection writes";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 3050);
  }
  // A failed BeginTrans leaves no half-open level behind.
  EXPECT_EQ(ws_->TransactionDepth(), 0);
  other.Exec("COMMIT");
  // Once the peer commits, BeginTrans works again. The rollback leaves nothing open when the
  // fixture is torn down.
  ws_->BeginTrans();
  ws_->Rollback();
}

TEST_F(WorkspaceTest, CloseRollsBackAndEverythingFailsAfterwards) {
  ws_->BeginTrans();
  Insert(1);
  // Closing with a transaction open rolls it back, so the peer sees no rows.
  db_->Close();
  EXPECT_EQ(SeenByOthers(), 0);
  // Name stays readable after Close, while every entry in the list below throws.
  EXPECT_EQ(db_->Name(), path_);
  // Includes a second Close, which is refused like any other use.
  const std::function<void()> uses[] = {
      [&] { db_->Close(); }, [&] { ws_->BeginTrans(); },   [&] { ws_->CommitTrans(); },
      [&] { Insert(2); },    [&] { db_->QueryDefs("q"); }, [&] { db_->TableExists("t"); },
  };
  for (const auto& use : uses) {
    try {
      use();
      ADD_FAILURE() << "a use after Close succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 3420);
      EXPECT_THAT(e.description(), HasSubstr("database is closed"));
      EXPECT_THAT(e.description(), HasSubstr(path_));
    }
  }
}

}  // namespace
}  // namespace zep::dao

namespace zep::dao {
namespace {

// ---- opening for inspection --------------------------------------------------

struct FileState {
  // The whole file content.
  std::string bytes;
  // Modification time in nanoseconds, so even a rewrite with identical bytes shows up.
  int64_t mtime_ns;
  // The defaulted comparison checks both fields.
  bool operator==(const FileState&) const = default;
};

// Reads the file and its POSIX st_mtim as one count of nanoseconds; for example, 2 s and 5 ns give
// 2000000005.
FileState StateOf(const std::string& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, so a failed stat is reported and the zeroed st is used for the
  // time.
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {test::ReadFile(path), int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

using test::ErrorOf;

// Sets up a link L to table s in source.db and a stored query Q that copies from L into t, then
// reopens read-only. Executing Q, retargeting the link and refreshing it are all tried. Both files
// must keep their bytes and times, and no file may be created.
TEST(ReadOnlyOpenTest, SeesQueriesAndLinksAndWritesNothing) {
  TempDir dir;
  std::string work = MakeDatabase(dir);
  std::string source = dir.File("source.db");
  std::string other = dir.File("other.db");
  std::string bare = dir.File("bare.db");
  Peer(source).Exec("CREATE TABLE s(x); INSERT INTO s VALUES (1)");
  Peer(other).Exec("CREATE TABLE s(x)");
  Peer(bare).Exec("CREATE TABLE unrelated(x)");
  {
    Ref<Database> db = DBEngine::Instance()->OpenDatabase(work);
    // The link connect string names the linked file after ";DATABASE=".
    db->SetLink("L", ";DATABASE=" + source, "s");
    db->SetQueryDef("Q", "INSERT INTO t SELECT x FROM L");
    db->Close();
  }
  // Taken after the writable session closed, so the comparison covers only the read-only session.
  FileState work_before = StateOf(work), source_before = StateOf(source);

  Ref<Database> db = DBEngine::Instance()->OpenDatabase(work, Access::kReadOnly);
  // Check prepares Q without running it, which attaches the linked source. Execute is then refused
  // with kReadOnly.
  db->QueryDefs("Q")->Check();  // prepares: the link is attached
  Error e = ErrorOf([&] { db->QueryDefs("Q")->Execute(kFailOnError); });
  EXPECT_EQ(e.number(), errnum::kReadOnly) << e.description();

  Ref<TableDef> link = db->TableDefs("L");
  link->SetConnect(";DATABASE=" + other);
  // other.db has a table s, so the refresh check passes. bare.db lacks it, which gives
  // kObjectNotFound.
  link->CheckRefreshLink();
  link->SetConnect(";DATABASE=" + bare);
  EXPECT_EQ(ErrorOf([&] { link->CheckRefreshLink(); }).number(), errnum::kObjectNotFound);
  // gone.db does not exist, and the PWD part lets the test check how the password is shown in the
  // message.
  link->SetConnect(";DATABASE=" + dir.File("gone.db") + ";PWD=hush");
  e = ErrorOf([&] { link->CheckRefreshLink(); });
  EXPECT_EQ(e.number(), errnum::kCouldNotFindFile);
  // The description masks the password as "***" and does not contain "hush".
  EXPECT_THAT(e.description(),
              testing::AllOf(HasSubstr("PWD=***"), testing::Not(HasSubstr("hush"))));
  // t is a local table, not a link, so refreshing it is an invalid operation.
  EXPECT_EQ(ErrorOf([&] { db->TableDefs("t")->CheckRefreshLink(); }).number(),
            errnum::kInvalidOperation);
  // Looking changed nothing: the link still reads its own source.
  db->QueryDefs("Q")->Check();
  // None of the SetConnect calls was kept, so the link still names source.db.
  EXPECT_EQ(db->TableDefs("L")->Connect(), ";DATABASE=" + source);
  db->Close();

  EXPECT_TRUE(StateOf(work) == work_before);
  EXPECT_TRUE(StateOf(source) == source_before);
  // No journal remains, so no write was started on the working file.
  EXPECT_FALSE(fs::exists(work + "-journal"));
  // Probing a missing link target does not create it.
  EXPECT_FALSE(fs::exists(dir.File("gone.db")));
}

}  // namespace
}  // namespace zep::dao
