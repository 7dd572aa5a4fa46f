#include "platform/dao/sqlite/engine_setup.h"

#include <sqlite3.h>

#include <mutex>

namespace zep::dao {

void EnsureEngineSetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each answers SQLITE_MISUSE when SQLite is already initialised; the
    // host's own settings then stand.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 512, 1024);
  });
}

}  // namespace zep::dao
