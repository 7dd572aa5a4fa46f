// The database engine: the entry point that opens working databases.
//
//   Ref<dao::Database> db = dao::DBEngine::Instance()->OpenDatabase(path);
//
// There is at most one engine per thread (objects are used on the thread that
// made them), alive while someone holds it: the thread keeps no reference of
// its own, so that a host that has let go of every object sees the library
// free to unload (DllCanUnloadNow). OpenDatabase opens an existing SQLite 3 file for reading and
// writing and never creates one; the rules and the errors are those of Connection::Open
// (sqlite/connection.h, docs/errors.md), or the PostgreSQL database that a
// "postgresql://" URI or a "postgres:" text names (postgresql/pg_engine.h).
#ifndef ZEPPROC_PLATFORM_DAO_DB_ENGINE_H_
#define ZEPPROC_PLATFORM_DAO_DB_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/class_info.h"
#include "platform/dao/engine.h"
#include "platform/dao/database.h"
#include "zepproc/object.hpp"

namespace zep::dao {

class DBEngine : public Object {
 public:
  // Idle actions.
  static constexpr int32_t kFreeLocks = 1;
  static constexpr int32_t kRefreshCache = 8;

  // The engine of the calling thread: the one alive, or a new one.
  static Ref<DBEngine> Instance();

  // Late-bound members: OpenDatabase(name), Idle([action]).
  const ClassInfo& class_info() const noexcept override;

  // Opens the existing database at `path` (an SQLite file; see sqlite/connection.h
  // for the checks and errors, source "DAO.DBEngine") or the PostgreSQL
  // database a "postgresql://" URI or "postgres:" text names
  // (postgresql/pg_engine.h). Access::kReadOnly opens it for inspection only.
  Ref<Database> OpenDatabase(const std::string& path, Access access = Access::kReadWrite);

  // Lets the engine catch up while the caller is idle. On SQLite there are no
  // read locks to free between statements and every transaction already sees
  // the latest committed data, so kFreeLocks and kRefreshCache need no work;
  // either one (or 0) also hands the page caches of this thread's open
  // databases back to the system (sqlite3_db_release_memory). Any other
  // action raises 3001.
  void Idle(int32_t action = 0);

 private:
  DBEngine() = default;

  // Databases opened on this thread, to reach their caches in Idle; closed
  // or dropped ones fall out. Kept by the thread rather than by one engine,
  // so that an engine made again still reaches what an earlier one opened.
  static std::vector<std::weak_ptr<Engine>>& Opened();
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_DB_ENGINE_H_
