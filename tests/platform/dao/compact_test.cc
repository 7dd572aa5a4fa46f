// Compacting database files: the compacted copy, the sources refused, putting
// the compacted content back while other connections hold the file, and a
// compaction killed at random moments in a child process.
#include "platform/dao/sqlite/compact.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dao/peer.h"
#include "test_util.h"
#include "zepproc/error.hpp"

extern char** environ;

namespace zep::dao {
namespace {

using test::ErrorOf;
using test::TempDir;
using test::WriteFile;
using testing::HasSubstr;
namespace fs = std::filesystem;

// A database of about `rows` * 400 bytes from which 30 rows in every hundred
// were deleted again: free pages and half-empty pages, as compaction finds
// them. `journal_mode` is "delete" or "wal".
std::string MakeDatabase(const std::string& path, int rows = 2000,
                         const std::string& journal_mode = "delete") {
  Peer p(path);
  p.Exec("PRAGMA journal_mode=" + journal_mode);
  p.Exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, payload BLOB);"
      "CREATE INDEX t_name ON t(name);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO t SELECT i, 'row ' || i, randomblob(300 + i % 100) FROM n;"
      "DELETE FROM t WHERE id % 100 < 30;");
  return path;
}

struct Facts {
  uint64_t checksum;
  int64_t pages;
  int64_t free_pages;
  std::string integrity;
  std::string journal_mode;
};

Facts FactsOf(const std::string& path) {
  Peer p(path);
  return {p.Checksum(), p.Int("PRAGMA page_count"), p.Int("PRAGMA freelist_count"),
          p.Text("PRAGMA integrity_check"), p.Text("PRAGMA journal_mode")};
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// ---- the compacted copy -----------------------------------------------------------

TEST(CompactDatabaseTest, WritesASmallerCopyWithTheSameDataAndLeavesTheSourceAlone) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"));
  Facts before = FactsOf(src);
  std::string bytes = test::ReadFile(src);
  ASSERT_GT(before.free_pages, 0);

  CompactDatabase(src, dir.File("copy.db"));

  Facts copy = FactsOf(dir.File("copy.db"));
  EXPECT_EQ(copy.checksum, before.checksum);
  EXPECT_EQ(copy.integrity, "ok");
  EXPECT_EQ(copy.free_pages, 0);
  EXPECT_LT(copy.pages, before.pages);
  EXPECT_EQ(test::ReadFile(src), bytes);
  EXPECT_FALSE(fs::exists(src + "-journal"));
}

// A copy that cannot be written whole is an error, never a copy that looks
// complete, whichever of its gathered writes fails. File size limits short
// of the copy's size make the last writes fail, or writes in the middle.
TEST(CompactDatabaseTest, ACopyThatCannotBeWrittenWholeIsAnError) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"), 4000);
  CompactDatabase(src, dir.File("probe.db"));
  const auto full_size = static_cast<rlim_t>(fs::file_size(dir.File("probe.db")));
  for (rlim_t cut : {full_size - 1, full_size - 70000, full_size / 2}) {
    SCOPED_TRACE("limit " + std::to_string(cut) + " of " + std::to_string(full_size));
    std::string copy = dir.File("copy-" + std::to_string(cut) + ".db");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // an over-long write fails instead of killing
      rlimit limit{cut, cut};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      int code = 3;
      try {
        Compaction c(src);
        c.WriteCopy(copy, /*durable=*/false);
        code = 1;  // no error: the copy is taken for whole
      } catch (const Error& e) {
        code = e.number() == 3043 || e.number() == 3035 ? 0 : 2;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another error";
  }
  EXPECT_EQ(FactsOf(src).integrity, "ok");
}

struct BadSource {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns the source path
  int32_t number;
};

class BadSourceTest : public testing::TestWithParam<BadSource> {};

TEST_P(BadSourceTest, FailsNamingTheSourceAndWritesNoCopy) {
  TempDir dir;
  std::string src = GetParam().make(dir);
  Error e = ErrorOf([&] { CompactDatabase(src, dir.File("copy.db")); });
  EXPECT_EQ(e.number(), GetParam().number) << e.description();
  EXPECT_EQ(e.source(), "DAO.DBEngine");
  EXPECT_THAT(e.description(), HasSubstr("'" + src + "'"));
  EXPECT_FALSE(fs::exists(dir.File("copy.db")));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BadSourceTest,
    testing::Values(BadSource{"Missing", [](const TempDir& d) { return d.File("none.db"); }, 3024},
                    BadSource{"EmptyName", [](const TempDir&) { return std::string(); }, 3044},
                    BadSource{"MissingFolder",
                              [](const TempDir& d) { return d.File("no/such.db"); }, 3044},
                    BadSource{"Folder", [](const TempDir& d) { return d.path().string(); }, 3044},
                    BadSource{"ZeroBytes",
                              [](const TempDir& d) {
                                WriteFile(d.File("empty.db"), "");
                                return d.File("empty.db");
                              },
                              3343},
                    BadSource{"NotADatabase",
                              [](const TempDir& d) {
                                WriteFile(d.File("notes.db"), std::string(4096, 'x'));
                                return d.File("notes.db");
                              },
                              3343}),
    [](const testing::TestParamInfo<BadSource>& i) { return std::string(i.param.name); });

TEST(CompactDatabaseTest, AnExistingTargetIsNeverWrittenOver) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"));
  MakeDatabase(dir.File("old.db"), 10);
  std::string old_bytes = test::ReadFile(dir.File("old.db"));
  WriteFile(dir.File("empty.db"), "");
  for (const std::string& target : {dir.File("old.db"), dir.File("empty.db")}) {
    Error e = ErrorOf([&] { CompactDatabase(src, target); });
    EXPECT_EQ(e.number(), 3204) << e.description();
    EXPECT_THAT(e.description(), HasSubstr("'" + target + "'"));
  }
  EXPECT_EQ(test::ReadFile(dir.File("old.db")), old_bytes);
  EXPECT_EQ(fs::file_size(dir.File("empty.db")), 0u);

  Error e = ErrorOf([&] { CompactDatabase(src, dir.File("no/copy.db")); });
  EXPECT_EQ(e.number(), 3044) << e.description();
}

TEST(CompactDatabaseTest, TargetNamesAreTakenLiterallyNeverAsUriOptions) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"), 50);
  std::string odd = dir.File("copy?mode=memory#x%20.db");
  CompactDatabase(src, odd);
  EXPECT_EQ(FactsOf(odd).checksum, FactsOf(src).checksum);
}

// A writer that keeps the file locked longer than the busy wait.
TEST(CompactDatabaseTest, ASourceAnotherProgramIsWritingToIsRefused) {
  ScopedLockWait short_wait(kShortLockWaitMs);
  for (const char* lock : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE; INSERT INTO t(name) VALUES('x')"}) {
    SCOPED_TRACE(lock);
    TempDir dir;
    std::string src = MakeDatabase(dir.File("sales.db"), 50);
    Peer writer(src);
    writer.Exec(lock);
    Error e = ErrorOf([&] { CompactDatabase(src, dir.File("copy.db")); });
    EXPECT_EQ(e.number(), 3045) << e.description();
    EXPECT_THAT(e.description(), HasSubstr("'" + src + "'"));
    EXPECT_THAT(e.description(), HasSubstr("in use"));
    writer.Exec("ROLLBACK");
  }
}

// ---- putting the compacted content back ----------------------------------------------

// As AutoCompact does it when the copy is not kept: a copy not synced to disk.
void CompactInPlace(const std::string& src, const std::string& copy) {
  Compaction c(src);
  c.WriteCopy(copy, /*durable=*/false);
  c.ReplaceSource();
}

TEST(ReplaceSourceTest, TheSourceFileTakesTheCompactedContentInPlace) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"));
  ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
  Facts before = FactsOf(src);
  struct stat st_before = StatOf(src);

  CompactInPlace(src, dir.File("copy.db"));

  Facts after = FactsOf(src);
  EXPECT_EQ(after.checksum, before.checksum);
  EXPECT_EQ(after.integrity, "ok");
  EXPECT_EQ(after.pages, FactsOf(dir.File("copy.db")).pages);
  EXPECT_LT(after.pages, before.pages);
  EXPECT_EQ(fs::file_size(src), fs::file_size(dir.File("copy.db")));
  EXPECT_EQ(after.journal_mode, "delete");
  struct stat st_after = StatOf(src);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(st_after.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(src + "-journal"));
}

TEST(ReplaceSourceTest, AWalDatabaseKeepsItsLogContentAndLeavesNoLogFiles) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"), 2000, "wal");
  uint64_t checksum;
  {
    // Rows that live only in the log: this connection leaves it behind.
    Peer late(src, /*checkpoint_on_close=*/false);
    late.Exec("INSERT INTO t(name, payload) VALUES('late', randomblob(5000))");
    checksum = late.Checksum();
  }
  ASSERT_GT(fs::file_size(src + "-wal"), 0u);

  CompactInPlace(src, dir.File("copy.db"));

  EXPECT_FALSE(fs::exists(src + "-wal"));
  EXPECT_FALSE(fs::exists(src + "-shm"));
  EXPECT_EQ(FactsOf(dir.File("copy.db")).checksum, checksum);
  Facts after = FactsOf(src);
  EXPECT_EQ(after.checksum, checksum);
  EXPECT_EQ(after.integrity, "ok");
  EXPECT_EQ(after.free_pages, 0);
  EXPECT_EQ(after.journal_mode, "wal");
}

// Rollback-journal mode: a reader in the middle of a transaction keeps the
// commit out, so the replacement waits, gives up, and changes nothing.
TEST(ReplaceSourceTest, AReaderInATransactionMakesItFailAndChangesNothing) {
  ScopedLockWait short_wait(kShortLockWaitMs);
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"));
  Facts before = FactsOf(src);
  std::string bytes = test::ReadFile(src);
  Peer reader(src);
  reader.Exec("BEGIN");
  ASSERT_EQ(reader.Checksum(), before.checksum);

  Compaction c(src);
  c.WriteCopy(dir.File("copy.db"));
  Error e = ErrorOf([&] { c.ReplaceSource(); });
  EXPECT_EQ(e.number(), 3045) << e.description();
  EXPECT_THAT(e.description(), HasSubstr("database is in use"));
  EXPECT_THAT(e.description(), HasSubstr("'" + src + "'"));

  EXPECT_EQ(reader.Checksum(), before.checksum);
  reader.Exec("COMMIT");
  EXPECT_EQ(test::ReadFile(src), bytes);
}

// WAL mode: readers never hold a commit up. The reader goes on with its
// snapshot, and its next transaction reads the compacted file.
TEST(ReplaceSourceTest, AWalReaderKeepsItsSnapshotAndThenSeesTheCompactedFile) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"), 2000, "wal");
  Facts before = FactsOf(src);
  Peer reader(src);
  reader.Exec("BEGIN");
  ASSERT_EQ(reader.Checksum(), before.checksum);

  CompactInPlace(src, dir.File("copy.db"));

  EXPECT_EQ(reader.Checksum(), before.checksum);
  EXPECT_EQ(reader.Int("PRAGMA page_count"), before.pages);
  reader.Exec("COMMIT");
  EXPECT_EQ(reader.Checksum(), before.checksum);
  EXPECT_LT(reader.Int("PRAGMA page_count"), before.pages);
  EXPECT_EQ(reader.Text("PRAGMA integrity_check"), "ok");
}

// What another program writes between the copy and the replacement is never
// lost: the replacement is refused and the source keeps the new row.
TEST(ReplaceSourceTest, AWriteAfterTheCopyWasTakenIsNeverLost) {
  ScopedLockWait short_wait(kShortLockWaitMs);
  struct Case {
    const char* journal_mode;
    bool still_writing;  // the writer's transaction is open during the replacement
  };
  for (Case c :
       {Case{"delete", false}, Case{"wal", false}, Case{"delete", true}, Case{"wal", true}}) {
    SCOPED_TRACE(std::string(c.journal_mode) + (c.still_writing ? ", still writing" : ""));
    TempDir dir;
    std::string src = MakeDatabase(dir.File("sales.db"), 500, c.journal_mode);
    Compaction compaction(src);
    compaction.WriteCopy(dir.File("copy.db"));
    Peer writer(src);
    writer.Exec("BEGIN IMMEDIATE; INSERT INTO t(name) VALUES('written meanwhile')");
    if (!c.still_writing) writer.Exec("COMMIT");

    Error e = ErrorOf([&] { compaction.ReplaceSource(); });
    EXPECT_EQ(e.number(), 3045) << e.description();
    EXPECT_THAT(e.description(), HasSubstr("database is in use"));

    if (c.still_writing) writer.Exec("COMMIT");
    EXPECT_EQ(writer.Int("SELECT count(*) FROM t WHERE name = 'written meanwhile'"), 1);
    EXPECT_EQ(writer.Text("PRAGMA integrity_check"), "ok");
  }
}

TEST(ReplaceSourceTest, ASourceLeftWithAHotJournalIsRolledBackFirst) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"));
  Facts before = FactsOf(src);
  // A writer that dies half-way through a large update leaves its journal.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(src.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE t SET payload = zeroblob(400)", nullptr,
                 nullptr, nullptr);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(fs::exists(src + "-journal"));

  CompactInPlace(src, dir.File("copy.db"));

  Facts after = FactsOf(src);
  EXPECT_EQ(after.checksum, before.checksum);
  EXPECT_EQ(after.integrity, "ok");
  EXPECT_FALSE(fs::exists(src + "-journal"));
}

TEST(ReplaceSourceTest, AWriteProtectedSourceIsCopiedButNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind the superuser";
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"), 200);
  std::string bytes = test::ReadFile(src);
  ASSERT_EQ(::chmod(src.c_str(), 0444), 0);
  Compaction c(src);
  c.WriteCopy(dir.File("copy.db"));
  Error e = ErrorOf([&] { c.ReplaceSource(); });
  EXPECT_EQ(e.number(), 3051) << e.description();
  EXPECT_EQ(test::ReadFile(src), bytes);
}

TEST(ReplaceSourceTest, StepsOutOfOrderAreRefused) {
  TempDir dir;
  std::string src = MakeDatabase(dir.File("sales.db"), 50);
  Compaction c(src);
  EXPECT_EQ(ErrorOf([&] { c.ReplaceSource(); }).number(), 3001);
  c.WriteCopy(dir.File("copy.db"));
  EXPECT_EQ(ErrorOf([&] { c.WriteCopy(dir.File("copy2.db")); }).number(), 3001);
  c.ReplaceSource();
  EXPECT_EQ(ErrorOf([&] { c.ReplaceSource(); }).number(), 3001);
}

// ---- killed at any moment -------------------------------------------------------------

// The child of the kill test runs this binary again with these variables set
// and only the test below selected: it compacts the source in place.
constexpr const char* kChildSource = "ZEP_COMPACT_CHILD_SOURCE";
constexpr const char* kChildCopy = "ZEP_COMPACT_CHILD_COPY";
constexpr const char* kChildReadyFd = "ZEP_COMPACT_CHILD_READY_FD";

TEST(CompactionChild, DISABLED_CompactsInPlace) {
  const char* src = std::getenv(kChildSource);
  const char* copy = std::getenv(kChildCopy);
  const char* ready = std::getenv(kChildReadyFd);
  if (src == nullptr || copy == nullptr || ready == nullptr) GTEST_SKIP() << "run by KillTest";
  int fd = std::atoi(ready);
  ASSERT_EQ(::write(fd, "r", 1), 1);  // tells the parent that the compaction begins now
  ::close(fd);
  CompactInPlace(src, copy);
}

// Starts the child above; returns its pid once it is about to compact.
pid_t StartChild(const std::string& src, const std::string& copy) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildSource) + "=" + src);
  env.push_back(std::string(kChildCopy) + "=" + copy);
  env.push_back(std::string(kChildReadyFd) + "=" + std::to_string(fds[1]));
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=CompactionChild.DISABLED_CompactsInPlace";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  EXPECT_EQ(rc, 0) << "cannot start " << exe;
  char c = 0;
  EXPECT_EQ(::read(fds[0], &c, 1), 1) << "the child ended before compacting";
  ::close(fds[0]);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

class KillTest : public testing::TestWithParam<const char*> {};

// A compaction killed with SIGKILL at moments spread over its whole run
// (VACUUM INTO, the replacement, the checkpoint) never leaves a damaged
// source or one that holds anything but its data: SQLite's journal (or log)
// takes it back to the old content or it has the new, compacted content.
TEST_P(KillTest, TheSourceIsWholeWithItsDataAfterAKillAtAnyMoment) {
  constexpr int kKills = 50;
  TempDir dir;
  std::string fixture = MakeDatabase(dir.File("fixture.db"), 12000, GetParam());  // ~4 MB
  const Facts original = FactsOf(fixture);
  const std::string src = dir.File("sales.db");
  const std::string copy = dir.File("sales-compact.db");
  auto reset = [&] {
    for (const char* leftover : {"", "-journal", "-wal", "-shm"}) fs::remove(src + leftover);
    fs::remove(copy);
    fs::copy_file(fixture, src);
  };

  // Runs to their end show how long a compaction takes on this machine; the
  // syncs make that vary, so the longest of a few sets the span.
  std::chrono::steady_clock::duration span{};
  for (int run = 0; run < 3; ++run) {
    reset();
    pid_t pid = StartChild(src, copy);
    auto start = std::chrono::steady_clock::now();
    int status = WaitFor(pid);
    span = std::max(span, std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the compaction failed";
  }
  const Facts compacted = FactsOf(src);
  ASSERT_EQ(compacted.checksum, original.checksum);
  ASSERT_LT(compacted.pages, original.pages);

  unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int old_content = 0, new_content = 0, recovered = 0, finished = 0;
  for (int i = 0; i < kKills; ++i) {
    reset();
    // One moment in each of kKills slices of the span and a little beyond.
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        span * (1.2 * (i + within(rng)) / kKills));
    pid_t pid = StartChild(src, copy);
    std::this_thread::sleep_for(delay);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ++finished;
    } else {
      ::kill(pid, SIGKILL);
      WaitFor(pid);
    }

    bool left_journal = fs::exists(src + "-journal") ||
                        (fs::exists(src + "-wal") && fs::file_size(src + "-wal") > 0);
    Facts f = FactsOf(src);
    ASSERT_EQ(f.integrity, "ok") << "killed " << delay.count() << " us into the compaction";
    ASSERT_EQ(f.checksum, original.checksum) << "killed " << delay.count() << " us in";
    ASSERT_TRUE(f.pages == original.pages || f.pages == compacted.pages) << f.pages;
    (f.pages == original.pages ? old_content : new_content)++;
    recovered += left_journal ? 1 : 0;
  }
  std::cout << "[ kills    ] " << GetParam() << ": " << old_content << " with the old content, "
            << new_content << " with the new (" << finished << " had finished), " << recovered
            << " left a journal or log to recover from; the longest full run took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(JournalModes, KillTest, testing::Values("delete", "wal"));

}  // namespace
}  // namespace zep::dao
