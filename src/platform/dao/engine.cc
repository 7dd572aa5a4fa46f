/*
 * Holds the engine-independent parts of Engine: checking Execute options before any engine runs a
 * statement, and choosing the engine from a database name.
 */
#include "platform/dao/engine.h"

#include "platform/dao/engine_error.h"
#include "platform/dao/postgresql/pg_engine.h"
#include "platform/dao/sqlite/sqlite_engine.h"

namespace zep::dao {
namespace {

// Throws 3001 for an Execute option that no engine accepts.
void CheckExecuteOptions(int32_t options, const Subject& who) {
  // Bits outside kFailOnError and the ignored options are reported together as one value.
  int32_t unknown = options & ~(kFailOnError | kExecuteIgnoredOptions);
  if (unknown != 0) {
    throw MakeError(errnum::kInvalidArgument, who.source, who.context(),
                    "Execute option " + std::to_string(unknown) + " is not supported");
  }
}

}  // namespace

int64_t Engine::Execute(std::string_view sql, int32_t options, const Subject& who,
                        FailureUndo undo) {
  CheckExecuteOptions(options, who);
  return ExecuteAction(sql, options, who, undo);
}

bool NamesServer(std::string_view name) { return PgConninfo(name).has_value(); }

std::shared_ptr<Engine> OpenEngine(const std::string& name, Access access) {
  // A name that PgConninfo can read goes to PostgreSQL; anything else is treated as an SQLite file
  // path.
  if (NamesServer(name)) return OpenPgEngine(name, access);
  return OpenSqliteEngine(name, access);
}

}  // namespace zep::dao
