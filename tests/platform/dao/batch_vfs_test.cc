// The VFS that gathers small writes: whatever it gathered is in the file by
// the time anyone else could look, a rollback restores every page, and a
// process killed in the middle of a transaction leaves the old database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/dao/sqlite/batch_vfs.h"
#include "platform/dao/peer.h"
#include "test_util.h"

namespace zep::dao {
namespace {

using test::TempDir;

// A connection through the gathering VFS, with a small page cache so that
// a transaction of a few megabytes spills pages (and syncs the journal)
// before it commits.
class Batched {
 public:
  explicit Batched(const std::string& path) {
    const char* vfs = BatchVfsName();
    EXPECT_NE(vfs, nullptr);
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
              SQLITE_OK);
    Exec("PRAGMA synchronous=FULL; PRAGMA cache_size=50");
  }
  ~Batched() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
        << sql << ": " << (msg ? msg : "");
    sqlite3_free(msg);
  }

 private:
  sqlite3* db_ = nullptr;
};

constexpr const char* kFill =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, payload BLOB);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
    "INSERT INTO t SELECT i, randomblob(1000) FROM n;";
constexpr const char* kRewrite =
    "BEGIN; UPDATE t SET payload = zeroblob(1500); DELETE FROM t WHERE id % 3 = 0;";

TEST(BatchVfsTest, ACommitIsWholeForEveryOtherConnection) {
  TempDir dir;
  std::string path = dir.File("b.db");
  {
    Batched db(path);
    db.Exec(kFill);
    Peer peer(path);
    EXPECT_EQ(peer.Int("SELECT count(*) FROM t"), 3000);
    db.Exec(std::string(kRewrite) + "COMMIT");
    EXPECT_EQ(peer.Int("SELECT count(*) FROM t"), 2000);
    EXPECT_EQ(peer.Int("SELECT sum(length(payload)) FROM t"), 2000 * 1500);
    EXPECT_EQ(peer.Text("PRAGMA integrity_check"), "ok");
  }
}

TEST(BatchVfsTest, ARollbackRestoresEveryPage) {
  TempDir dir;
  std::string path = dir.File("b.db");
  uint64_t before = 0;
  {
    Batched db(path);
    db.Exec(kFill);
    before = Peer(path).Checksum();
    db.Exec(std::string(kRewrite) + "ROLLBACK");
  }
  Peer peer(path);
  EXPECT_EQ(peer.Checksum(), before);
  EXPECT_EQ(peer.Text("PRAGMA integrity_check"), "ok");
}

TEST(BatchVfsTest, AProcessKilledInsideATransactionLeavesTheOldDatabase) {
  TempDir dir;
  std::string path = dir.File("b.db");
  { Batched(path).Exec(kFill); }
  const uint64_t before = Peer(path).Checksum();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Batched db(path);
    db.Exec(kRewrite);  // spilled pages are in the file, the journal is hot
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  Peer peer(path);  // the default VFS plays the journal back
  EXPECT_EQ(peer.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(peer.Checksum(), before);
}

}  // namespace
}  // namespace zep::dao
