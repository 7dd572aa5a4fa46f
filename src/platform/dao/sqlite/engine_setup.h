// The process-wide set-up of the SQLite library that every host of zepproc
// gets, whether it is the zepproc command, a C program or a Python script.
//
// SQLite takes these settings only before it is first initialised, so they
// are made once, just before zepproc opens its first database. A host that
// has already used SQLite itself keeps the settings it chose: the calls are
// then refused by SQLite and ignored here. A host that uses SQLite on other
// threads while zepproc opens its first database must initialise SQLite
// itself first (sqlite3_initialize), as SQLite asks of every caller of
// sqlite3_config.
#ifndef ZEPPROC_PLATFORM_DAO_ENGINE_SETUP_H_
#define ZEPPROC_PLATFORM_DAO_ENGINE_SETUP_H_

namespace zep::dao {

// Makes the settings once per process; cheap on every later call.
//  - no memory statistics: they take a global lock on every allocation, and
//    zepproc never reads them;
//  - a lookaside of 512 slots of 1024 bytes per connection for the many small
//    allocations of parsing statements (where SQLite is built with one).
void EnsureEngineSetUp();

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_ENGINE_SETUP_H_
