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

#include "platform/dao/connection.h"

namespace zep::dao {

// Options of Execute. Only kFailOnError changes anything here; the other
// options of the classic engine that make no difference on SQLite are
// accepted and ignored (kExecuteIgnoredOptions), the rest are refused (3001).
inline constexpr int32_t kFailOnError = 128;
inline constexpr int32_t kExecuteIgnoredOptions = 1 /*deny write*/ | 16 /*inconsistent*/ |
                                                  32 /*consistent*/ | 512 /*see changes*/ |
                                                  2048 /*exec direct*/;

// Who runs the statement, for errors: the source ("DAO.QueryDef") and the
// context that names it ("stored query 'X' in '/a.db'"), which is built from
// `what` and `path` only when an error needs it.
struct Subject {
  const char* source;
  std::string (*describe)(std::string_view what, std::string_view path);
  std::string_view what;
  std::string_view path;
  std::string context() const { return describe(what, path); }
};

// Installs the observer that tells what a statement does while Execute
// prepares it; done once when a connection opens.
void InstallStatementObserver(Connection& conn);

// Checks that `sql` is one action statement Execute would run, without
// running it. Throws the error Execute would throw.
void CheckAction(Connection& conn, std::string_view sql, const Subject& who);

// What undoes the changes of a statement that fails.
enum class FailureUndo {
  // Execute itself: the statement runs in a savepoint of its own, so that
  // exactly its changes go. SQLite's own statement rollback is not enough:
  // a FAIL conflict clause or RAISE(FAIL) keeps what the statement did so
  // far.
  kStatement,
  // The caller, which rolls back the whole transaction when the statement
  // fails (a task of a task list whose failure is not excused): the
  // savepoint would undo nothing that the rollback does not, and is left
  // out. Outside a transaction this is kStatement.
  kCallerRollsBack,
};

// Runs `sql` as Execute does with `options` and returns the records affected:
// the rows the statement itself inserted, updated or deleted (for a statement
// on a view whose INSTEAD OF triggers did the work, the rows those changed);
// 0 for statements that change the schema. Throws zep::Error on failure, after
// undoing the statement's changes.
int64_t RunAction(Connection& conn, std::string_view sql, int32_t options, const Subject& who,
                  FailureUndo undo = FailureUndo::kStatement);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_ACTION_H_
