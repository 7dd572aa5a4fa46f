// The SQLite engine of the working database: an Engine over one Connection
// (connection.h), with the statement rules of action.h, the catalog of
// catalog.h and the links of links.h. The default engine and the reference
// for every behaviour.
#ifndef ZEPPROC_PLATFORM_DAO_SQLITE_SQLITE_ENGINE_H_
#define ZEPPROC_PLATFORM_DAO_SQLITE_SQLITE_ENGINE_H_

#include <memory>
#include <string>

#include "platform/dao/sqlite/connection.h"
#include "platform/dao/engine.h"

namespace zep::dao {

// Opens the SQLite file at `path` (Connection::Open has the checks and
// errors).
std::shared_ptr<Engine> OpenSqliteEngine(const std::string& path, Access access);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_SQLITE_SQLITE_ENGINE_H_
