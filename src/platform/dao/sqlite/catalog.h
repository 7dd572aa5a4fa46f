// The stored-query catalog of a working database and the table lookups that
// the objects above it need.
//
// Stored queries live in the table zep_querydefs of the working database:
//
//   CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE,
//                              sql TEXT NOT NULL)
//
// one SQL statement per row, names unique without regard to ASCII case. A
// database without the table has no stored queries; the table is created by
// the first PutQuery. Linked tables are listed the same way (links.h):
//
//   CREATE TABLE zep_linkdefs(name TEXT PRIMARY KEY COLLATE NOCASE,
//                             connect TEXT NOT NULL, source_table TEXT NOT NULL)
//
// docs/database.md describes both for users.
//
// Every function takes the connection's handle through Connection::Handle, so
// it fails with 3420 on a closed database; names and texts travel only as
// bound parameters.
#ifndef ZEPPROC_PLATFORM_DAO_CATALOG_H_
#define ZEPPROC_PLATFORM_DAO_CATALOG_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dao/sqlite/connection.h"
#include "platform/dao/engine_types.h"

namespace zep::dao::catalog {

inline constexpr const char* kLinkTable = "zep_linkdefs";

// True when the main database has a table of this name (ASCII case ignored).
// Views and stored queries are not tables.
bool TableExists(Connection& conn, const std::string& name, const char* source);

// The name of the main database's table of this name as stored (ASCII case
// ignored), or nothing when there is no such table.
std::optional<std::string> TableName(Connection& conn, const std::string& name, const char* source);

// The stored query of this name (case ignored), or nothing when there is no
// such query or no catalog table.
std::optional<StoredQuery> FindQuery(Connection& conn, const std::string& name, const char* source);

// Every stored query, ordered by name without regard to case; empty without a
// catalog table.
std::vector<StoredQuery> ListQueries(Connection& conn, const char* source);

// Stores (or replaces) a query, creating the catalog table when it is missing.
// The caller checks the text first. A query of the same name in another case
// is replaced, and the name takes the new case.
void PutQuery(Connection& conn, const std::string& name, const std::string& sql,
              const char* source);

// Removes a stored query; false when there was none (or no catalog table).
bool RemoveQuery(Connection& conn, const std::string& name, const char* source);

// The link of this name, or nothing (also without a zep_linkdefs table).
std::optional<LinkDef> FindLink(Connection& conn, const std::string& name, const char* source);

// Every link, ordered by name without regard to case; empty without the table.
std::vector<LinkDef> ListLinks(Connection& conn, const char* source);

// Stores (or replaces, the name taking the new case) a link, creating the
// table when it is missing. Runs inside the caller's transaction.
void PutLink(Connection& conn, const LinkDef& link, const char* source);

// Removes a link's row; false when there was none (or no table).
bool RemoveLink(Connection& conn, const std::string& name, const char* source);

}  // namespace zep::dao::catalog

#endif  // ZEPPROC_PLATFORM_DAO_CATALOG_H_
