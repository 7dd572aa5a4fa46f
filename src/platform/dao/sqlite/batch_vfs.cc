/*
 * Implements a wrapper VFS. Each BatchFile is followed in the same block by the default VFS's own
 * file (szOsFile covers both), and Open only opens that inner file in place. Write gathers the
 * contiguous writes of main databases and their journals in a 64 KiB buffer. The other file
 * methods either flush that buffer first through AfterFlush or pass straight through, and the
 * VFS-level methods forward to the default VFS. Register must fill g_real, g_methods and g_vfs
 * before any file opens, which BatchVfsName ensures by calling it once under call_once.
 */
#include "platform/dao/sqlite/batch_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace zep::dao {
namespace {

// Gathered bytes of one file: sequential writes up to this size go out as
// one. The default VFS takes at most 128 KiB less one byte in one write.
constexpr int kBufferBytes = 64 << 10;

// The layout of the block SQLite allocates for each file opened through this VFS.
struct BatchFile {
  sqlite3_file base;   // first: SQLite sees this
  sqlite3_file* real;  // the default VFS's file, placed right after this
  // This flag is set in Open from the open flags and never changes afterwards.
  bool gather;         // a database or its rollback journal
  // The buffer is allocated on the first gathered write and freed in Close.
  char* buffer;        // kBufferBytes once the first write is gathered
  // start is the file offset of buffer[0]. size is the number of bytes held, and 0 means nothing
  // is gathered.
  sqlite3_int64 start;
  int size;
};

sqlite3_vfs* g_real = nullptr;
// This counter is incremented where a flush error cannot be returned to SQLite: from Close and
// ShmBarrier.
std::atomic<uint64_t> g_lost_writes{0};
sqlite3_vfs g_vfs;
// Open installs the address of this table, so every gathered file shares it.
sqlite3_io_methods g_methods;

// The cast is valid because base is the first member of BatchFile.
BatchFile* Of(sqlite3_file* f) { return reinterpret_cast<BatchFile*>(f); }
const sqlite3_io_methods* Real(BatchFile* f) { return f->real->pMethods; }

// Hands the gathered bytes to the file. They are gone from the buffer even
// when the write fails: the error reaches SQLite, which then rolls back.
int Flush(BatchFile* f) {
  if (f->size == 0) return SQLITE_OK;
  int size = f->size;
  // size is cleared before the write, so the bytes are dropped whether or not the write succeeds.
  f->size = 0;
  return Real(f)->xWrite(f->real, f->buffer, size, f->start);
}

int Close(sqlite3_file* file) {
  BatchFile* f = Of(file);
  int rc = Flush(f);
  // The real file is still closed and the buffer freed when the flush fails; the flush error is
  // what Close returns.
  if (rc != SQLITE_OK) ++g_lost_writes;
  int closed = Real(f)->xClose(f->real);
  sqlite3_free(f->buffer);
  f->buffer = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  BatchFile* f = Of(file);
  if (!f->gather) return Real(f)->xWrite(f->real, data, amount, offset);
  // This is the append case. For example, with start 4096 and size 4096, a 4096-byte write at
  // offset 8192 is copied in and size becomes 8192, as long as it fits in 65536 - size.
  if (f->size > 0 && offset == f->start + f->size && amount <= kBufferBytes - f->size) {
    std::memcpy(f->buffer + f->size, data, static_cast<size_t>(amount));
    f->size += amount;
    return SQLITE_OK;
  }
  // A write that is not contiguous or does not fit flushes the earlier run first, so bytes reach
  // the file in the order SQLite wrote them.
  int rc = Flush(f);
  if (rc != SQLITE_OK) return rc;
  // Writes of 32 KiB or more go straight to the file, because gathering them saves little.
  if (amount >= kBufferBytes / 2) return Real(f)->xWrite(f->real, data, amount, offset);
  if (f->buffer == nullptr) {
    f->buffer = static_cast<char*>(sqlite3_malloc(kBufferBytes));
    // If the allocation fails, the write goes straight through instead of failing.
    if (f->buffer == nullptr) return Real(f)->xWrite(f->real, data, amount, offset);
  }
  // The write that could not join the old run begins a new one.
  std::memcpy(f->buffer, data, static_cast<size_t>(amount));
  f->start = offset;
  f->size = amount;
  return SQLITE_OK;
}

// The methods below first hand over what is gathered, then do as the file
// itself does.
template <class Call>
int AfterFlush(sqlite3_file* file, Call call) {
  // When the flush fails, the real method is not called and the flush error is returned.
  BatchFile* f = Of(file);
  int rc = Flush(f);
  return rc != SQLITE_OK ? rc : call(f->real, Real(f));
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return AfterFlush(file,
                    [&](sqlite3_file* r, auto* m) { return m->xRead(r, out, amount, offset); });
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return AfterFlush(file, [&](sqlite3_file* r, auto* m) { return m->xTruncate(r, size); });
}

int Sync(sqlite3_file* file, int flags) {
  return AfterFlush(file, [&](sqlite3_file* r, auto* m) { return m->xSync(r, flags); });
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return AfterFlush(file, [&](sqlite3_file* r, auto* m) { return m->xFileSize(r, size); });
}

int Lock(sqlite3_file* file, int level) {
  return AfterFlush(file, [&](sqlite3_file* r, auto* m) { return m->xLock(r, level); });
}

int Unlock(sqlite3_file* file, int level) {
  BatchFile* f = Of(file);
  int rc = Flush(f);
  // The unlock happens even after a failed flush so that no lock stays held; the flush error takes
  // precedence in the result.
  int unlocked = Real(f)->xUnlock(f->real, level);
  return rc != SQLITE_OK ? rc : unlocked;
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  BatchFile* f = Of(file);
  // This call passes straight through: it reads lock state only and needs no flush.
  return Real(f)->xCheckReservedLock(f->real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  return AfterFlush(file, [&](sqlite3_file* r, auto* m) { return m->xFileControl(r, op, arg); });
}

int SectorSize(sqlite3_file* file) {
  BatchFile* f = Of(file);
  return Real(f)->xSectorSize(f->real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  BatchFile* f = Of(file);
  return Real(f)->xDeviceCharacteristics(f->real);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  // Real methods older than version 2 have no shared-memory entries, so the call fails here.
  if (Real(Of(file))->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return AfterFlush(
      file, [&](sqlite3_file* r, auto* m) { return m->xShmMap(r, region, size, extend, out); });
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  if (Real(Of(file))->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return AfterFlush(file,
                    [&](sqlite3_file* r, auto* m) { return m->xShmLock(r, offset, n, flags); });
}

void ShmBarrier(sqlite3_file* file) {
  BatchFile* f = Of(file);
  if (Real(f)->iVersion < 2) return;
  // ShmBarrier returns nothing, so a failed flush can only be counted.
  if (Flush(f) != SQLITE_OK) ++g_lost_writes;
  Real(f)->xShmBarrier(f->real);
}

int ShmUnmap(sqlite3_file* file, int delete_flag) {
  BatchFile* f = Of(file);
  // Without shared memory there is nothing to unmap.
  if (Real(f)->iVersion < 2) return SQLITE_OK;
  int rc = Flush(f);
  int unmapped = Real(f)->xShmUnmap(f->real, delete_flag);
  return rc != SQLITE_OK ? rc : unmapped;
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  // A null *out makes SQLite read the page through Read.
  if (Real(Of(file))->iVersion < 3) return SQLITE_OK;  // read as usual instead
  return AfterFlush(file,
                    [&](sqlite3_file* r, auto* m) { return m->xFetch(r, offset, amount, out); });
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  BatchFile* f = Of(file);
  if (Real(f)->iVersion < 3) return SQLITE_OK;
  return Real(f)->xUnfetch(f->real, offset, page);
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  BatchFile* f = Of(file);
  // Zeroing leaves size 0 and buffer null, so a Close with nothing gathered frees nothing and
  // writes nothing.
  std::memset(f, 0, sizeof *f);
  // The inner file lives just past BatchFile in the same block; g_vfs.szOsFile reserves that
  // space.
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  // Write-ahead logs, temp files and others are not gathered and pass straight through Write.
  f->gather = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
  int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
  // With methods set, the file is closed through them even after a failure.
  f->base.pMethods = f->real->pMethods != nullptr ? &g_methods : nullptr;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_real->xDlError(g_real, size, out); }
void (*DlSym(sqlite3_vfs*, void* lib, const char* symbol))(void) {
  return g_real->xDlSym(g_real, lib, symbol);
}
void DlClose(sqlite3_vfs*, void* lib) { g_real->xDlClose(g_real, lib); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_real->xRandomness(g_real, size, out); }
int Sleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
  // xGetLastError may be absent; 0 is returned then.
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

bool Register() {
  g_real = sqlite3_vfs_find(nullptr);
  // Version 2 is required because xCurrentTimeInt64 is forwarded unconditionally.
  if (g_real == nullptr || g_real->iVersion < 2) return false;
  // Version 3 tells SQLite that the shared-memory and fetch entries exist; each of them checks the
  // real file's version itself.
  g_methods = sqlite3_io_methods{3,
                                 Close,
                                 Read,
                                 Write,
                                 Truncate,
                                 Sync,
                                 FileSize,
                                 Lock,
                                 Unlock,
                                 CheckReservedLock,
                                 FileControl,
                                 SectorSize,
                                 DeviceCharacteristics,
                                 ShmMap,
                                 ShmLock,
                                 ShmBarrier,
                                 ShmUnmap,
                                 Fetch,
                                 Unfetch};
  g_vfs = sqlite3_vfs{};
  g_vfs.iVersion = 2;
  // Each file needs room for the BatchFile followed by the default VFS's file.
  g_vfs.szOsFile = static_cast<int>(sizeof(BatchFile)) + g_real->szOsFile;
  g_vfs.mxPathname = g_real->mxPathname;
  g_vfs.zName = "zep-batch";
  g_vfs.xOpen = Open;
  g_vfs.xDelete = Delete;
  g_vfs.xAccess = Access;
  g_vfs.xFullPathname = FullPathname;
  g_vfs.xDlOpen = DlOpen;
  g_vfs.xDlError = DlError;
  g_vfs.xDlSym = DlSym;
  g_vfs.xDlClose = DlClose;
  g_vfs.xRandomness = Randomness;
  g_vfs.xSleep = Sleep;
  g_vfs.xCurrentTime = CurrentTime;
  g_vfs.xGetLastError = GetLastError;
  g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The VFS is registered but not as the default, so only connections that ask for it by name use
  // it.
  return sqlite3_vfs_register(&g_vfs, /*makeDflt=*/0) == SQLITE_OK;
}

}  // namespace

uint64_t BatchVfsLostWrites() { return g_lost_writes.load(); }

const char* BatchVfsName() {
  static std::once_flag once;
  static bool registered = false;
  // Concurrent first callers wait for the single Register call, and any later call returns its
  // stored result.
  std::call_once(once, [] { registered = Register(); });
  return registered ? g_vfs.zName : nullptr;
}

}  // namespace zep::dao
