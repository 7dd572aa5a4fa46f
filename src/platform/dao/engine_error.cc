/*
 * Turns SQLite result codes and engine error numbers into zep::Error values whose descriptions
 * read "<lead text>: <context>[: <detail>]", and builds the context texts that name the object at
 * fault. EngineError reads the code and message from the connection, NumberForCode maps the code
 * to an engine number, and MakeError joins LeadText of that number with the context and detail.
 * The context helpers share FileContext, so every description quotes its path the same way.
 */
#include "platform/dao/engine_error.h"

#include <sqlite3.h>

#include "platform/automation/shortened.h"
#include "platform/automation/text.h"

namespace zep::dao {
namespace {

// Statement texts quoted in descriptions are cut to this many characters.
constexpr size_t kExcerptLength = 60;

// Takes the full extended constraint code, not only its primary part, and picks the finer engine
// number from it; any other constraint code gets 3146, and so does the bare primary
// SQLITE_CONSTRAINT with no extended part.
int32_t ConstraintNumber(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID:
      return errnum::kDuplicateKey;
    case SQLITE_CONSTRAINT_NOTNULL:
      return errnum::kNullInRequiredField;
    case SQLITE_CONSTRAINT_CHECK:
    case SQLITE_CONSTRAINT_TRIGGER:  // RAISE(ABORT, ...) acts as a validation rule
      return errnum::kValidationRule;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return errnum::kRelatedRecordRequired;
    case SQLITE_CONSTRAINT_DATATYPE:
      return errnum::kDataTypeConversion;
    default:
      return errnum::kSqlError;
  }
}

}  // namespace

// The low eight bits of an SQLite code are its primary code, so the switch works for extended and
// primary codes alike. Only constraint failures pass the full code on; for example
// SQLITE_CONSTRAINT_UNIQUE has primary SQLITE_CONSTRAINT and reaches ConstraintNumber, which gives
// 3022. Every other extended code is judged by its primary code alone.
int32_t NumberForCode(int sqlite_code, Phase phase) {
  switch (sqlite_code & 0xff) {
    case SQLITE_CONSTRAINT:
      return ConstraintNumber(sqlite_code);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // Busy and locked share one outcome, which depends only on the phase: 3045 while opening,
      // 3050 during work.
      return phase == Phase::kOpen ? errnum::kFileInUse : errnum::kCouldNotLock;
    case SQLITE_NOTADB:
      return errnum::kUnrecognizedFormat;
    case SQLITE_CORRUPT:
      return errnum::kCorrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return errnum::kCannotOpen;
    case SQLITE_READONLY:
      return errnum::kReadOnly;
    case SQLITE_IOERR:
      return errnum::kDiskError;
    case SQLITE_FULL:
      return errnum::kDiskFull;
    case SQLITE_NOMEM:
      return errnum::kOutOfResources;
    case SQLITE_MISMATCH:
      return errnum::kDataTypeConversion;
    default:
      return errnum::kSqlError;
  }
}

// Each number without a case of its own, kSqlError included, falls to the default "SQL error".
std::string_view LeadText(int32_t number) {
  switch (number) {
    case errnum::kInvalidArgument:
      return "Invalid argument";
    case errnum::kTableExists:
      return "Table already exists";
    case errnum::kObjectNotFound:
      return "Could not find the object";
    case errnum::kDuplicateKey:
      return "Duplicate value in a unique index or primary key";
    case errnum::kCouldNotFindFile:
      return "Could not find file";
    case errnum::kDiskFull:
      return "Not enough space on disk";
    case errnum::kReadOnly:
      return "Cannot update; database or object is read-only";
    case errnum::kNoTransaction:
      return "Commit or rollback without a transaction";
    case errnum::kOutOfResources:
      return "System resource exceeded";
    case errnum::kDiskError:
      return "Disk or network error";
    case errnum::kNotValidPath:
      return "Not a valid path";
    case errnum::kFileInUse:
      return "Could not use file; file already in use";
    case errnum::kTooManyDatabases:
      return "Cannot open any more databases";
    case errnum::kCorrupt:
      return "Cannot open database; the file may be corrupt";
    case errnum::kCouldNotLock:
      return "Could not lock file";
    case errnum::kCannotOpen:
      return "Cannot open file";
    case errnum::kTooFewParameters:
      return "Too few parameters";
    case errnum::kCanceled:
      return "Operation was canceled by the user";
    case errnum::kSelectQuery:
      return "Cannot execute a select query";
    case errnum::kInvalidSql:
      return "Invalid SQL statement";
    case errnum::kTextAfterStatement:
      return "Characters found after end of SQL statement";
    case errnum::kOdbcConnectFailed:
      return "ODBC--connection failed";
    case errnum::kUnknownConnect:
      return "Connection type not supported";
    case errnum::kInvalidOperation:
      return "Invalid operation";
    case errnum::kNotInTransaction:
      return "Operation not supported in transactions";
    case errnum::kRelatedRecordRequired:
      return "A related record is required (foreign key)";
    case errnum::kDatabaseExists:
      return "Database already exists";
    case errnum::kItemNotFound:
      return "Item not found in this collection";
    case errnum::kNullInRequiredField:
      return "A required field is Null";
    case errnum::kValidationRule:
      return "A value is prohibited by a validation rule";
    case errnum::kUnrecognizedFormat:
      return "Unrecognized database format";
    case errnum::kObjectClosed:
      return "Object invalid or no longer set";
    case errnum::kDataTypeConversion:
      return "Data type conversion error";
    default:
      return "SQL error";
  }
}

// The context and the detail are each added after ": " only when non-empty. For example, kReadOnly
// with context "'/a.db'" and no detail gives "Cannot update; database or object is read-only:
// '/a.db'".
Error MakeError(int32_t number, const char* source, std::string_view context,
                std::string_view detail) {
  std::string d(LeadText(number));
  if (!context.empty()) d.append(": ").append(context);
  if (!detail.empty()) d.append(": ").append(detail);
  return Error(number, source, std::move(d));
}

// With a connection, the message is the connection's latest one, which is why nothing may run on
// it before this call; without one, the message is SQLite's generic text for `rc`.
Error EngineError(sqlite3* db, int rc, const char* source, std::string_view context, Phase phase) {
  int code = rc;
  std::string message;
  if (db != nullptr) {
    // The connection's extended code is finer than `rc` when it belongs to the
    // same failure (the primary codes agree).
    int ext = sqlite3_extended_errcode(db);
    // If the connection's extended code has another primary code than `rc`, it belongs to some
    // other failure, so `rc` stands. For example, with rc SQLITE_CONSTRAINT and ext
    // SQLITE_CONSTRAINT_NOTNULL, the code becomes ext and the number 3314.
    if ((ext & 0xff) == (rc & 0xff)) code = ext;
    message = sqlite3_errmsg(db);
  } else {
    message = sqlite3_errstr(rc);
  }
  return MakeError(NumberForCode(code, phase), source, context, message);
}

// The path is put between single quotes as it is, with nothing escaped.
std::string FileContext(std::string_view path) { return "'" + std::string(path) + "'"; }

std::string TransactionContext(std::string_view path) {
  return "transaction on " + FileContext(path);
}

std::string QueryContext(std::string_view name, std::string_view path) {
  return "stored query '" + Shortened(name) + "' in " + FileContext(path);
}

// Builds a one-line excerpt: runs of blanks become one space, leading and trailing blanks are
// dropped, and NUL characters show as '?'. For example, "  SELECT *\n\n  FROM t " becomes "SELECT
// * FROM t".
std::string StatementContext(std::string_view sql, std::string_view path) {
  // One line, blanks collapsed, so that the description stays readable.
  std::string excerpt;
  bool blank = false;
  for (char c : sql) {
    if (text::IsBlank(c)) {
      // A blank only counts once something has been kept, so leading blanks leave nothing behind.
      blank = !excerpt.empty();
      continue;
    }
    // The pending space is written only before a further non-blank character, so trailing blanks
    // never reach the excerpt.
    if (blank) excerpt.push_back(' ');
    blank = false;
    // The cut happens only when another non-blank character follows the first kExcerptLength kept
    // ones, so a statement of exactly that length gets no "...".
    if (excerpt.size() >= kExcerptLength) {
      excerpt.append("...");
      break;
    }
    excerpt.push_back(c == '\0' ? '?' : c);
  }
  return "SQL statement \"" + excerpt + "\" in " + FileContext(path);
}

}  // namespace zep::dao
