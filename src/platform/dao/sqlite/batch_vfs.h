// A SQLite VFS over the default one that gathers the small sequential writes
// of a database file and its rollback journal into large ones.
//
// Writing a database's content back page by page (the safe replace of a
// compaction) makes SQLite journal every page it overwrites as three writes
// (page number, page, checksum) and then write the page: four system calls
// per page, most of them tiny. Gathered, they become a few large writes.
//
// Nothing SQLite relies on changes. The gathered bytes go to the system
// before anything that could see them or depends on them: a sync, a read, a
// memory map, a size or truncation, any lock change (so another process can
// only ever read what was written), a file control, the shared-memory index,
// and close. A process that dies with bytes gathered has simply not written
// them yet, which SQLite's journal is made for. Write-ahead logs and all
// other files pass straight through.
#ifndef ZEPPROC_PLATFORM_DAO_BATCH_VFS_H_
#define ZEPPROC_PLATFORM_DAO_BATCH_VFS_H_

#include <cstdint>

namespace zep::dao {

// The name of the VFS, registered (not as the default) on first use; null
// when it cannot be registered, and the caller then uses the default.
const char* BatchVfsName();

// How many times gathered bytes could not be written when a file was closed,
// since the process started. SQLite does not hear of a failure at close, so
// a caller that needs a file complete without syncing it (a compacted copy
// that is only read back) compares this before and after.
uint64_t BatchVfsLostWrites();

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_BATCH_VFS_H_
