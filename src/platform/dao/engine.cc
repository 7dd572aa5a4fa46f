#include "platform/dao/engine.h"

#include "platform/dao/postgresql/pg_engine.h"
#include "platform/dao/sqlite/sqlite_engine.h"

namespace zep::dao {

bool NamesServer(std::string_view name) { return PgConninfo(name).has_value(); }

std::shared_ptr<Engine> OpenEngine(const std::string& name, Access access) {
  if (NamesServer(name)) return OpenPgEngine(name, access);
  return OpenSqliteEngine(name, access);
}

}  // namespace zep::dao
