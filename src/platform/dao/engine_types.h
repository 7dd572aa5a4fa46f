// Plain values that the engines of the working database and the objects
// above them share (engine.h).
#ifndef ZEPPROC_PLATFORM_DAO_ENGINE_TYPES_H_
#define ZEPPROC_PLATFORM_DAO_ENGINE_TYPES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zep::dao {

// Options of Execute. Only kFailOnError changes anything (on SQLite; on
// PostgreSQL a failing statement always fails whole); the other options of the
// classic engine that make no difference here are
// accepted and ignored (kExecuteIgnoredOptions), the rest are refused (3001).
inline constexpr int32_t kFailOnError = 128;
inline constexpr int32_t kExecuteIgnoredOptions = 1 /*deny write*/ | 16 /*inconsistent*/ |
                                                  32 /*consistent*/ | 512 /*see changes*/ |
                                                  2048 /*exec direct*/;

// How a database is opened. kReadOnly is for inspection: nothing can be
// written. On SQLite the file is opened read-only (no journal is made, no
// lock beyond a reader's is taken, a hot journal is reported rather than
// rolled back), the sources of links are attached read-only too, and only the
// connection's own TEMP schema changes. On PostgreSQL every transaction of
// the session is read-only.
enum class Access { kReadWrite, kReadOnly };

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

// A linked table as listed for the command line.
struct LinkListing {
  std::string name;
  std::string connect;  // masked: PWD=***
  std::string source_table;
  std::string problem;  // why it cannot be used (masked); "" when it can
};

namespace catalog {

// The table of the stored queries, on every engine.
inline constexpr const char* kQueryTable = "zep_querydefs";

struct StoredQuery {
  std::string name;  // as stored
  std::string sql;
};

// A row of zep_linkdefs. Names compare without regard to ASCII case; the
// lookups say COLLATE NOCASE themselves, so a table made by hand without it
// works the same.
struct LinkDef {
  std::string name;  // as stored
  std::string connect;
  std::string source_table;
};

}  // namespace catalog

// What undoes the changes of a statement that fails.
enum class FailureUndo {
  // Execute itself: the statement runs in a savepoint of its own, so that
  // exactly its changes go. (On SQLite, its own statement rollback is not
  // enough: a FAIL conflict clause or RAISE(FAIL) keeps what the statement
  // did so far.)
  kStatement,
  // The caller, which rolls back the whole transaction when the statement
  // fails (a task of a task list whose failure is not excused): the
  // savepoint would undo nothing that the rollback does not, and is left
  // out. Outside a transaction this is kStatement.
  kCallerRollsBack,
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_ENGINE_TYPES_H_
