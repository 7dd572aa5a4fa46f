// The PostgreSQL engine of the working database, over libpq.
//
// A database is named by a "postgresql://" (or "postgres://") URI, or by
// "postgres:" and a libpq keyword/value text ("postgres:service=nightly",
// "postgres:host=/run/pg dbname=work"); passwords are best kept in ~/.pgpass
// or a service file. The name shown in errors and logs has its password
// masked (connect_text.h).
//
// What it does, against the SQLite engine's rules:
//   - Stored queries live in the table zep_querydefs(name text, sql text) of
//     the database's search path, names unique without regard to ASCII case
//     (a unique index on lower(name COLLATE "C")). A table of that name and
//     another shape fails with 3146 naming it.
//   - The outermost transaction is BEGIN ... COMMIT; inner ones savepoints.
//   - Inside a transaction every statement runs under a savepoint of its own,
//     sent in one pipeline with the statement (no extra round trip), so a
//     failing statement undoes its own changes alone and the transaction
//     goes on, as on SQLite. A statement fails as a whole: the rows that
//     SQLite skips without kFailOnError (constraint violations) fail the
//     statement here, with or without that option.
//   - Statements that return rows are refused by Execute (3065) and undone.
//   - Linked tables do not exist: any use of one fails with 3219 naming the
//     table. Compaction refuses a server database.
//   - LockRun takes a session advisory lock keyed on the definition.
//   - A lost connection fails the statement; the server rolls back the open
//     transaction, and the error says so.
#ifndef ZEPPROC_PLATFORM_DAO_POSTGRESQL_PG_ENGINE_H_
#define ZEPPROC_PLATFORM_DAO_POSTGRESQL_PG_ENGINE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dao/engine.h"

namespace zep::dao {

// The libpq connection text that `name` stands for (a URI as it is, the text
// after "postgres:" otherwise), or nothing when `name` names no server.
std::optional<std::string> PgConninfo(std::string_view name);

// Connects. Throws 3051 (source "DAO.DBEngine") naming the masked name with
// the server's reason when the server is down, refuses the login or has no
// such database.
std::shared_ptr<Engine> OpenPgEngine(const std::string& name, Access access);

// How long LockRun waits: kRunLockWaitMs, or the whole seconds of the
// environment variable ZEPPROC_RUN_LOCK_WAIT when it is set.
int RunLockWaitMs();

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_POSTGRESQL_PG_ENGINE_H_
