// Compacting a database file: a compacted copy of it written with SQLite's
// VACUUM INTO, and the compacted content put back into the file through
// SQLite itself, so that the file is never seen damaged or half written.
//
//   dao::Compaction c("/data/sales.db");     // opens the file for reading only
//   c.WriteCopy("/data/sales-compact.db");   // a new file: the compacted copy
//   c.ReplaceSource();                       // sales.db now holds that content
//
// dao::CompactDatabase(source, target) is the first two lines alone: it
// writes the copy (synced to disk) and leaves the source as it was.
//
// How the content is put back: the online backup API copies the compacted
// copy into the source inside one write transaction of the source, with its
// rollback journal (or its write-ahead log) and its locks. A crash at any
// moment leaves the old or the new content, whole; the file keeps its inode,
// owner and mode; other programs that hold it open see the new content at
// their next transaction and never write into a replaced file.
//
// Nothing committed is lost: the source's change counter and data version are
// read before the copy is taken and again once the source's write lock is
// held for the replacement; a commit by anyone else in between makes
// ReplaceSource fail (3045) and leaves the source untouched. The write lock is waited for up to
// kBusyTimeoutMs; in rollback-journal mode the commit also waits that long for
// readers to finish, in WAL mode readers never hold it up.
//
// Errors are zep::Error with source "DAO.DBEngine", naming the file at fault
// (numbers in docs/errors.md). Used on one thread at a time.
#ifndef ZEPPROC_PLATFORM_DAO_COMPACT_H_
#define ZEPPROC_PLATFORM_DAO_COMPACT_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zep::dao {

class Compaction {
 public:
  // Opens `source` for reading only. Throws 3044 (empty name, folder, not a
  // regular file, missing folder), 3024 (missing), 3051 (unreadable), 3343
  // (empty file or not a database) or 3045 (another program holds a write
  // lock on it for longer than the busy wait). A file left with a hot journal
  // by a crash is first rolled back to its last commit, as any SQLite
  // connection that can write would do.
  explicit Compaction(std::string source);
  ~Compaction();
  Compaction(const Compaction&) = delete;
  Compaction& operator=(const Compaction&) = delete;

  const std::string& source() const { return source_; }

  // Writes the compacted copy of the source to `target`, a file that must not
  // exist yet (3204, also for an empty one; 3044 when its folder is missing).
  // The source is read, never written. A `durable` copy is on disk when the
  // call returns; one that only serves ReplaceSource and is deleted after it
  // may skip that sync, which saves writing it out at all. Once only (3001 on
  // a second call). The target is created with the source's permission bits
  // before anything is written to it, so the data is never readable by more
  // people than the source's. On failure a partly written target is left
  // where it is (the caller decides whether a copy is kept).
  void WriteCopy(const std::string& target, bool durable = true);

  // Makes the copy written by WriteCopy the content of the source, then lets
  // the source's write-ahead log (if any) run into the file and go. Throws
  // 3001 before WriteCopy, 3045 when another program changed the source since
  // the copy was taken or holds a lock that the busy wait does not outlast
  // (the source is then left as it was), 3051 for a write-protected source,
  // and the engine's error for anything else (the journal undoes any part
  // write). Once only; the source stays closed afterwards.
  void ReplaceSource();

 private:
  struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  using Db = std::unique_ptr<sqlite3, CloseDb>;

  // Opens the existing database at `uri` with `mode` (never creating it), with
  // extended result codes and the engine's busy wait; errors name `path`.
  static Db Open(const std::string& uri, int mode, const std::string& path,
                 const char* vfs = nullptr);
  // Waits up to the busy wait while another connection holds the source's
  // write lock; 3045 when it is still held.
  void WaitForWriters();
  // PRAGMA data_version of the reader: changes when anyone else commits.
  int64_t DataVersion();

  std::string source_;
  unsigned source_mode_ = 0600;  // permission bits of the source, given to the copy
  std::string source_uri_;
  Db reader_;         // read-only; its data version witnesses other writers
  std::string copy_;  // the target of WriteCopy, once written
  // Read together, under a read lock, just before the copy's snapshot: the
  // file change counter (every rollback-journal commit changes it) and the
  // reader's data version (every commit by another connection changes it).
  uint32_t change_counter_ = 0;
  int64_t version_ = -1;
};

// Writes a compacted copy of the closed database `source` to the new file
// `target`; the source is opened read-only and not changed. Errors as for
// Compaction and Compaction::WriteCopy.
void CompactDatabase(const std::string& source, const std::string& target);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_COMPACT_H_
