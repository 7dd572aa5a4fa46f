#include "platform/dao/sqlite/compact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "platform/dao/sqlite/batch_vfs.h"
#include "platform/dao/sqlite/connection.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sqlite/engine_setup.h"

namespace zep::dao {
namespace {

// Page cache of the connection that writes the compacted content back, in
// KiB. The backup journals and rewrites every page; each time a full cache
// spills into a rollback-journal database the journal is synced first, so a
// roomier cache means far fewer syncs. It is only a ceiling: pages are taken
// as they are needed and handed back when the connection closes.
constexpr int kReplaceCacheKib = 64 * 1024;

// How much of the compacted copy is read through a memory map (SQLite caps
// it at its own limit, 2 GB by default); the rest is read as usual.
constexpr int64_t kCopyMapBytes = int64_t{1} << 40;

// How often the write lock of another program is looked at while waiting.
constexpr std::chrono::milliseconds kLockPollInterval(10);

[[noreturn]] void Fail(int32_t number, const std::string& path, std::string_view detail) {
  throw MakeError(number, kSourceEngine, FileContext(path), detail);
}

// The path made absolute, after refusing names SQLite must never see.
std::string Absolute(const std::string& path, const char* what) {
  if (path.empty())
    Fail(errnum::kNotValidPath, path, std::string("the ") + what + " name is empty");
  if (path.find('\0') != std::string::npos) {
    throw MakeError(errnum::kNotValidPath, kSourceEngine, std::string("the ") + what + " name",
                    "the name holds a NUL character");
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) Fail(errnum::kNotValidPath, path, ec.message());
  return abs.string();
}

// The error for a path that stat or lstat could not look at (errno `e`).
[[noreturn]] void FailMissing(int e, const std::string& path, const std::string& absolute,
                              bool must_exist) {
  if (e == ENOENT) {
    std::filesystem::path folder = std::filesystem::path(absolute).parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      Fail(errnum::kNotValidPath, path, "the folder '" + folder.string() + "' does not exist");
    }
    if (must_exist) Fail(errnum::kCouldNotFindFile, path, "no such file");
  }
  if (e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP) {
    Fail(errnum::kNotValidPath, path, std::strerror(e));
  }
  Fail(errnum::kCannotOpen, path, std::strerror(e));
}

// The source must be a regular file with something in it: SQLite would take
// an empty file for an empty database, but there is nothing to compact.
unsigned CheckSource(const std::string& path, const std::string& absolute) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) FailMissing(errno, path, absolute, true);
  if (S_ISDIR(st.st_mode)) Fail(errnum::kNotValidPath, path, "it is a folder, not a database file");
  if (!S_ISREG(st.st_mode)) Fail(errnum::kNotValidPath, path, "it is not a regular file");
  if (st.st_size == 0) {
    Fail(errnum::kUnrecognizedFormat, path,
         "the file is empty (0 bytes): there is no database in it");
  }
  return st.st_mode & 0777;
}

// Creates the empty file `path` with exactly the permission bits `mode`;
// VACUUM INTO then writes into it (it takes an empty file as a new one). Made
// new (O_EXCL), never through a symbolic link.
void CreateTarget(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  static_cast<mode_t>(mode));
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST)
      Fail(errnum::kDatabaseExists, path, "a compacted copy is written to a new file only");
    Fail(errnum::kCannotOpen, path, std::strerror(e));
  }
  // The umask may have taken bits away; the copy gets the source's own.
  int rc = ::fchmod(fd, static_cast<mode_t>(mode));
  int e = errno;
  ::close(fd);
  if (rc != 0) {
    ::unlink(path.c_str());
    Fail(errnum::kCannotOpen, path, std::strerror(e));
  }
}

// The target must not exist in any form: a compacted copy is only ever
// written to a new file.
void CheckTarget(const std::string& path, const std::string& absolute) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    Fail(errnum::kDatabaseExists, path,
         S_ISDIR(st.st_mode) ? "a folder of that name is in the way"
                             : "a compacted copy is written to a new file only");
  }
  int e = errno;
  std::error_code ec;
  if (e == ENOENT &&
      std::filesystem::is_directory(std::filesystem::path(absolute).parent_path(), ec)) {
    return;  // free to be written
  }
  FailMissing(e, path, absolute, false);
}

// Reads the schema, which makes SQLite read and check the header (waiting for
// a lock that keeps readers out). SQLITE_ROW when all is well.
int ReadSchema(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &raw, nullptr);
  Statement probe(raw);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe.get());
  return rc;
}

// The file change counter in the header of the file behind `db`, read from
// the file itself: the caller holds a lock that keeps commits out.
uint32_t ChangeCounter(sqlite3* db, const std::string& path) {
  sqlite3_file* file = nullptr;
  unsigned char b[4] = {0, 0, 0, 0};
  int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  if (rc == SQLITE_OK && (file == nullptr || file->pMethods == nullptr)) rc = SQLITE_CANTOPEN;
  if (rc == SQLITE_OK) rc = file->pMethods->xRead(file, b, sizeof b, 24);
  if (rc != SQLITE_OK) throw EngineError(nullptr, rc, kSourceEngine, FileContext(path));
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Whether the database of `db` is in WAL mode; a failure to tell goes to `rc`.
bool IsWal(sqlite3* db, int* rc) {
  sqlite3_stmt* raw = nullptr;
  *rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &raw, nullptr);
  Statement mode(raw);
  if (*rc == SQLITE_OK) *rc = sqlite3_step(mode.get());
  if (*rc != SQLITE_ROW) return false;
  *rc = SQLITE_OK;
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
  return text != nullptr && std::string_view(text) == "wal";
}

bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Finishes a backup that is still running when the replacement stops early;
// finishing an unfinished backup rolls back its transaction.
struct BackupGuard {
  sqlite3_backup* backup;
  ~BackupGuard() {
    if (backup != nullptr) sqlite3_backup_finish(backup);
  }
  int Finish() {
    int rc = sqlite3_backup_finish(backup);
    backup = nullptr;
    return rc;
  }
};

}  // namespace

Compaction::Db Compaction::Open(const std::string& uri, int mode, const std::string& path,
                                const char* vfs) {
  EnsureEngineSetUp();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, mode | SQLITE_OPEN_URI, vfs);
  Db db(raw);
  if (rc != SQLITE_OK) throw EngineError(raw, rc, kSourceEngine, FileContext(path), Phase::kOpen);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, LockWaitMs());
  return db;
}

Compaction::Compaction(std::string source) : source_(std::move(source)) {
  std::string absolute = Absolute(source_, "database file");
  source_mode_ = CheckSource(source_, absolute);
  source_uri_ = DatabaseUri(absolute, {});
  // Through the gathering VFS: VACUUM INTO writes the copy through the
  // reader's VFS, page by page, and gathered that is far fewer calls.
  reader_ = Open(source_uri_, SQLITE_OPEN_READONLY, source_, BatchVfsName());
  int rc = ReadSchema(reader_.get());
  if (rc == SQLITE_READONLY_ROLLBACK) {
    // A crash left a hot journal that a reader may not play back. Opening the
    // file for writing rolls it back to the last commit; then read again.
    Db writer = Open(source_uri_, SQLITE_OPEN_READWRITE, source_);
    ReadSchema(writer.get());
    writer.reset();
    rc = ReadSchema(reader_.get());
  }
  if (rc != SQLITE_ROW) {
    throw EngineError(reader_.get(), rc, kSourceEngine, FileContext(source_), Phase::kOpen);
  }
  WaitForWriters();
}

Compaction::~Compaction() = default;

void Compaction::WaitForWriters() {
  // A rollback-journal writer keeps readers out only while it commits; its
  // RESERVED lock shows that it is writing all along. (WAL writers hold no
  // lock on the file; ReplaceSource finds them.)
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(reader_.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs());
  for (;;) {
    int reserved = 0;
    if (file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK || reserved == 0) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      Fail(errnum::kFileInUse, source_,
           "the database is in use by another program, which is writing to it");
    }
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

int64_t Compaction::DataVersion() {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(reader_.get(), "PRAGMA data_version", -1, &raw, nullptr);
  Statement st(raw);
  if (rc == SQLITE_OK) rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) {
    throw EngineError(reader_.get(), rc, kSourceEngine, FileContext(source_), Phase::kOpen);
  }
  return sqlite3_column_int64(st.get(), 0);
}

void Compaction::WriteCopy(const std::string& target, bool durable) {
  if (!copy_.empty()) {
    Fail(errnum::kInvalidArgument, source_, "its compacted copy has been written already");
  }
  std::string absolute = Absolute(target, "compacted copy's file");
  CheckTarget(target, absolute);
  CreateTarget(target, source_mode_);
  const std::string context = "compacting " + FileContext(source_) + " into " + FileContext(target);

  // Read under one read lock, before the copy's snapshot is taken: a commit
  // by anyone else from here on changes one of them, which ReplaceSource sees.
  int rc = sqlite3_exec(reader_.get(), "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw EngineError(reader_.get(), rc, kSourceEngine, context, Phase::kOpen);
  {
    struct EndRead {
      sqlite3* db;
      ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end_read{reader_.get()};
    rc = ReadSchema(reader_.get());  // takes the read lock
    if (rc != SQLITE_ROW)
      throw EngineError(reader_.get(), rc, kSourceEngine, context, Phase::kOpen);
    change_counter_ = ChangeCounter(reader_.get(), source_);
    version_ = DataVersion();
  }
  // VACUUM INTO syncs the copy as the connection's setting says. A copy that
  // only carries the content back into the source needs no sync: the
  // replacement reads it through the system's cache and makes the source
  // durable itself.
  rc = sqlite3_exec(reader_.get(), durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw EngineError(reader_.get(), rc, kSourceEngine, context, Phase::kOpen);
  sqlite3_stmt* raw = nullptr;
  rc = sqlite3_prepare_v2(reader_.get(), "VACUUM INTO ?1", -1, &raw, nullptr);
  Statement vacuum(raw);
  if (rc == SQLITE_OK) {
    // As a URI too: the connection takes URIs, and a name is only ever a name.
    std::string uri = DatabaseUri(absolute, {});
    rc = sqlite3_bind_text(vacuum.get(), 1, uri.c_str(), static_cast<int>(uri.size()),
                           SQLITE_TRANSIENT);
  }
  const uint64_t lost_before = BatchVfsLostWrites();
  if (rc == SQLITE_OK) rc = sqlite3_step(vacuum.get());
  if (rc != SQLITE_DONE) throw EngineError(reader_.get(), rc, kSourceEngine, context, Phase::kOpen);
  // A copy that is not synced has its last gathered bytes written when
  // VACUUM INTO closes it, where SQLite hears of no failure: ask.
  if (BatchVfsLostWrites() != lost_before) {
    throw MakeError(errnum::kDiskError, kSourceEngine, context,
                    "the compacted copy could not be written completely");
  }
  copy_ = target;
}

void Compaction::ReplaceSource() {
  if (copy_.empty()) Fail(errnum::kInvalidArgument, source_, "no compacted copy has been written");
  if (!reader_) Fail(errnum::kInvalidArgument, source_, "its content has been replaced already");
  // A lock that the busy wait did not outlast means someone else has the
  // database; anything else is the engine's error.
  auto failure = [this](sqlite3* db, int rc) {
    if (!IsBusy(rc)) return EngineError(db, rc, kSourceEngine, FileContext(source_));
    return MakeError(errnum::kFileInUse, kSourceEngine, FileContext(source_),
                     std::string("the database is in use by another program, so it was left as "
                                 "it was (") +
                         sqlite3_errstr(rc) + ")");
  };

  // Written through the gathering VFS (batch_vfs.h): the journal's records
  // and the pages go out in large writes instead of four calls a page.
  Db dest = Open(source_uri_, SQLITE_OPEN_READWRITE, source_, BatchVfsName());
  if (sqlite3_db_readonly(dest.get(), "main") == 1) {
    Fail(errnum::kCannotOpen, source_,
         "the file is write-protected, so its content cannot be replaced");
  }
  std::string cache = "PRAGMA cache_size=-" + std::to_string(kReplaceCacheKib);
  for (const char* sql : {"PRAGMA synchronous=FULL", cache.c_str()}) {
    int rc = sqlite3_exec(dest.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw failure(dest.get(), rc);
  }
  int rc = SQLITE_OK;
  bool wal = IsWal(dest.get(), &rc);
  if (rc != SQLITE_OK) throw failure(dest.get(), rc);

  Db copy =
      Open(DatabaseUri(Absolute(copy_, "compacted copy's file"), {}), SQLITE_OPEN_READONLY, copy_);
  // The copy was written moments ago and sits in the system's cache: mapping
  // it spares a read call and a copy per page.
  std::string map = "PRAGMA mmap_size=" + std::to_string(kCopyMapBytes);
  rc = sqlite3_exec(copy.get(), map.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw EngineError(copy.get(), rc, kSourceEngine, FileContext(copy_));

  BackupGuard backup{sqlite3_backup_init(dest.get(), "main", copy.get(), "main")};
  if (backup.backup == nullptr) throw failure(dest.get(), sqlite3_errcode(dest.get()));
  // A step of no pages opens the write transaction of the source and keeps
  // it: from here on nobody else can commit, so an unchanged change counter
  // (and, with write-ahead logging, where readers are not locked out, an
  // unchanged data version) means nothing was committed since the copy.
  rc = sqlite3_backup_step(backup.backup, 0);
  if (rc == SQLITE_OK) {
    if (ChangeCounter(dest.get(), source_) != change_counter_ ||
        (wal && DataVersion() != version_)) {
      Fail(errnum::kFileInUse, source_,
           "the database is in use: another program changed it while it was being compacted, "
           "so it was left as it was");  // the guard rolls the transaction back
    }
    rc = sqlite3_backup_step(backup.backup, -1);
  }
  int finished = backup.Finish();
  if (rc != SQLITE_DONE) throw failure(dest.get(), rc);
  if (finished != SQLITE_OK) throw failure(dest.get(), finished);

  // Done: the reader's snapshot is stale and the copy no longer needed. With
  // write-ahead logging the new content sits in the log; run it into the
  // file, without waiting for the readers of other programs: what they still
  // read stays in the log (SQLITE_BUSY), and the last of them to close
  // empties it. Nothing is lost either way.
  copy.reset();
  reader_.reset();
  sqlite3_busy_timeout(dest.get(), 0);
  sqlite3_wal_checkpoint_v2(dest.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  dest.reset();  // the last connection to close removes the -wal and -shm files
}

void CompactDatabase(const std::string& source, const std::string& target) {
  Compaction compaction(source);
  compaction.WriteCopy(target, /*durable=*/true);
}

}  // namespace zep::dao
