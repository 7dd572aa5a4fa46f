// The database engine's errors: the numbers it raises and the one place where
// SQLite result codes become zep::Error.
//
// Numbers follow the classic desktop database engine where one fits, so that
// definition files and hosts written against it read the same numbers (the
// full table is in docs/errors.md). Every description names the file, stored
// query, statement or table at fault and ends with SQLite's own message, e.g.
//
//   3022 "Duplicate value in a unique index or primary key: stored query
//         'AddRows' in '/data/work.db': UNIQUE constraint failed: t.id"
//
// Sources are "DAO.DBEngine", "DAO.Database", "DAO.QueryDef", "DAO.Workspace",
// "DAO.TableDef".
#ifndef ZEPPROC_PLATFORM_DAO_ENGINE_ERROR_H_
#define ZEPPROC_PLATFORM_DAO_ENGINE_ERROR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "zepproc/error.hpp"

struct sqlite3;

namespace zep::dao {

namespace errnum {
inline constexpr int32_t kInvalidArgument = 3001;
inline constexpr int32_t kTableExists = 3010;     // a link would take a local table's name
inline constexpr int32_t kObjectNotFound = 3011;  // a link's source holds no such table
inline constexpr int32_t kDuplicateKey = 3022;
inline constexpr int32_t kCouldNotFindFile = 3024;
inline constexpr int32_t kDiskFull = 3026;
inline constexpr int32_t kReadOnly = 3027;
inline constexpr int32_t kNoTransaction = 3034;
inline constexpr int32_t kOutOfResources = 3035;
inline constexpr int32_t kDiskError = 3043;
inline constexpr int32_t kNotValidPath = 3044;
inline constexpr int32_t kFileInUse = 3045;
inline constexpr int32_t kTooManyDatabases = 3048;  // more link sources than can be attached
inline constexpr int32_t kCorrupt = 3049;
inline constexpr int32_t kCouldNotLock = 3050;
inline constexpr int32_t kCannotOpen = 3051;
inline constexpr int32_t kCanceled = 3059;  // a statement the person cancelled
inline constexpr int32_t kTooFewParameters = 3061;
inline constexpr int32_t kSelectQuery = 3065;
inline constexpr int32_t kInvalidSql = 3129;
inline constexpr int32_t kTextAfterStatement = 3142;
inline constexpr int32_t kSqlError = 3146;           // any other SQL error
inline constexpr int32_t kOdbcConnectFailed = 3151;  // a data source names no SQLite file
inline constexpr int32_t kUnknownConnect = 3170;     // a connection text of another kind
inline constexpr int32_t kRelatedRecordRequired = 3201;
inline constexpr int32_t kDatabaseExists = 3204;    // a compaction's target is there already
inline constexpr int32_t kInvalidOperation = 3219;  // re-pointing a local table
inline constexpr int32_t kNotInTransaction = 3246;  // link changes inside a transaction
inline constexpr int32_t kItemNotFound = 3265;
inline constexpr int32_t kNullInRequiredField = 3314;
inline constexpr int32_t kValidationRule = 3317;
inline constexpr int32_t kUnrecognizedFormat = 3343;
inline constexpr int32_t kObjectClosed = 3420;
inline constexpr int32_t kDataTypeConversion = 3421;
}  // namespace errnum

// Sources of the errors, one per class.
inline constexpr const char* kSourceEngine = "DAO.DBEngine";
inline constexpr const char* kSourceDatabase = "DAO.Database";
inline constexpr const char* kSourceQueryDef = "DAO.QueryDef";
inline constexpr const char* kSourceWorkspace = "DAO.Workspace";
inline constexpr const char* kSourceTableDef = "DAO.TableDef";

// When an SQLite failure happens: a busy or unopenable file means something
// else while opening (someone else has the file) than during work.
enum class Phase { kOpen, kWork };

// The number for an SQLite result code (extended codes give the finer
// constraint numbers; a primary code alone is accepted too).
int32_t NumberForCode(int sqlite_code, Phase phase = Phase::kWork);

// The short text that leads every description of `number`.
std::string_view LeadText(int32_t number);

// An error of this engine: "<lead text>: <context>[: <detail>]". `context`
// names the object at fault ("stored query 'X' in '/a.db'").
Error MakeError(int32_t number, const char* source, std::string_view context,
                std::string_view detail = {});

// The error for a failed SQLite call with result `rc` on `db` (which may be
// null): the number from the extended code, SQLite's message as the detail.
// Read it before anything else runs on the connection.
Error EngineError(sqlite3* db, int rc, const char* source, std::string_view context,
                  Phase phase = Phase::kWork);

// The context texts used in descriptions, built the same way everywhere.
std::string FileContext(std::string_view path);                          // "'/a.db'"
std::string QueryContext(std::string_view name, std::string_view path);  // stored query ...
std::string StatementContext(std::string_view sql, std::string_view path);
std::string TransactionContext(std::string_view path);  // "transaction on '/a.db'"

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_ENGINE_ERROR_H_
