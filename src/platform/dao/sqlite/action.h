// Running one action statement the way Execute does, for stored queries
// (QueryDef::Execute) and statement texts (Database::Execute) alike.
//
// The text must hold exactly one statement (blanks, comments and ';' may
// follow it), that statement must change something (INSERT, UPDATE, DELETE,
// REPLACE, CREATE, DROP, ALTER ...; a SELECT is refused with 3065), it may not
// be a transaction statement (BEGIN, COMMIT, SAVEPOINT ...: the Workspace owns
// transactions; 3129) and it may not take parameters (3061).
//
// A failure undoes exactly the statement's changes and leaves an enclosing
// transaction as it was: the statement runs in a savepoint of its own
// (FailureUndo says when a caller's rollback does that work instead).
//
// With kFailOnError the first failing row aborts the statement and raises.
// Without it, rows that would break a UNIQUE, PRIMARY KEY, NOT NULL or CHECK
// constraint are skipped and the others applied: a statement that starts with
// INSERT or UPDATE and has no conflict clause of its own runs as INSERT OR
// IGNORE / UPDATE OR IGNORE. The limits of this: foreign key violations cannot
// be skipped (the statement fails with 3201), nor can rows of statements that
// start otherwise (WITH ... INSERT, DELETE) or that carry their own OR clause;
// every other error still raises.
#ifndef ZEPPROC_PLATFORM_DAO_ACTION_H_
#define ZEPPROC_PLATFORM_DAO_ACTION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dao/sqlite/connection.h"
#include "platform/dao/engine.h"

namespace zep::dao {

// The observer that tells what a statement does while Execute prepares it,
// as an SQLite authorizer whose data is the connection's observer_slot().
// The connection's query cache installs it (QueryCache::Watch).
int ObserveStatement(void* slot, int action, const char* arg1, const char* arg2,
                     const char* database, const char* trigger_or_view);

// Checks that `sql` is one action statement Execute would run, without
// running it. Throws the error Execute would throw.
void CheckAction(Connection& conn, std::string_view sql, const Subject& who);

// Runs `sql` as Execute does with `options` (Engine::Execute has checked
// them) and returns the records affected:
// the rows the statement itself inserted, updated or deleted (for a statement
// on a view whose INSTEAD OF triggers did the work, the rows those changed);
// 0 for statements that change the schema. Throws zep::Error on failure, after
// undoing the statement's changes.
int64_t RunAction(Connection& conn, std::string_view sql, int32_t options, const Subject& who,
                  FailureUndo undo = FailureUndo::kStatement);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_ACTION_H_
