/*
 * Implements the stored-query and link catalogs as two tables in the main schema, zep_querydefs
 * and zep_linkdefs, each created on its first write. Every statement is fixed text prepared
 * through the connection, with names and texts bound as parameters. FindQuery answers from the
 * connection's in-memory QueryCache when that is usable and otherwise from the table; it reports
 * each table lookup to the cache and calls ReadCopy when CountLookup returns true. ReadCopy checks
 * the table's shape before filling the cache. Lookups, lists and removals on a database without
 * the catalog table return nothing rather than fail.
 */
#include "platform/dao/sqlite/catalog.h"

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"

namespace zep::dao::catalog {
namespace {

// With COLLATE NOCASE, 'Orders' finds a table stored as 'orders'.
constexpr const char* kTableExists =
    "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
// name is the primary key with NOCASE collation, so "Q1" and "q1" are one row.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS main.zep_querydefs("
    "name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL)";
// There is no COLLATE here: the comparison uses the name column's own collation.
constexpr const char* kFind = "SELECT name, sql FROM main.zep_querydefs WHERE name = ?1";
constexpr const char* kScan = "SELECT name, sql FROM main.zep_querydefs";
// One primary-key column, no foreign keys, and an ordinary table (not a
// virtual one) of that name.
constexpr const char* kShape =
    "SELECT (SELECT count(*) FROM pragma_table_info('zep_querydefs', 'main') WHERE pk > 0), "
    "(SELECT count(*) FROM pragma_foreign_key_list('zep_querydefs', 'main')), "
    "(SELECT count(*) FROM pragma_table_list WHERE schema = 'main' "
    "AND name = 'zep_querydefs' COLLATE NOCASE AND type = 'table')";
constexpr const char* kList =
    "SELECT name, sql FROM main.zep_querydefs ORDER BY name COLLATE NOCASE";
// The upsert also rewrites name, so storing "Q1" over an existing "q1" keeps the new spelling.
constexpr const char* kPut =
    "INSERT INTO main.zep_querydefs(name, sql) VALUES(?1, ?2) "
    "ON CONFLICT(name) DO UPDATE SET name = excluded.name, sql = excluded.sql";
constexpr const char* kRemove = "DELETE FROM main.zep_querydefs WHERE name = ?1";
// This returns the table name as stored, whatever case the caller used.
constexpr const char* kTableName =
    "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
constexpr const char* kCreateLinks =
    "CREATE TABLE IF NOT EXISTS main.zep_linkdefs(name TEXT PRIMARY KEY COLLATE NOCASE, "
    "connect TEXT NOT NULL, source_table TEXT NOT NULL)";
constexpr const char* kFindLink =
    "SELECT name, connect, source_table FROM main.zep_linkdefs WHERE name = ?1 COLLATE NOCASE";
constexpr const char* kListLinks =
    "SELECT name, connect, source_table FROM main.zep_linkdefs ORDER BY name COLLATE NOCASE";
constexpr const char* kRemoveLink = "DELETE FROM main.zep_linkdefs WHERE name = ?1 COLLATE NOCASE";
// This is a plain insert; PutLink removes any row of the same name first.
constexpr const char* kAddLink =
    "INSERT INTO main.zep_linkdefs(name, connect, source_table) VALUES(?1, ?2, ?3)";

std::string CatalogContext(const Connection& conn) {
  return std::string("stored query catalog ") + kQueryTable + " in " + FileContext(conn.path());
}

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string need not outlive the
  // statement.
  sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The view points into SQLite's memory and is valid only until the next step or reset; a NULL
// column gives an empty view.
std::string_view ColumnView(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return p == nullptr ? std::string_view() : std::string_view(p, sqlite3_column_bytes(s, column));
}

// A NULL column yields an empty string.
std::string ColumnText(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(s, column));
}

// Steps a statement that returns no rows (or whose rows are not wanted).
void RunToEnd(Connection& conn, Statement& s, const char* source, const std::string& context) {
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw EngineError(conn.raw(), rc, source, context);
}

bool HasCatalog(Connection& conn, const char* source) {
  return TableExists(conn, kQueryTable, source);
}

std::string LinkCatalogContext(const Connection& conn) {
  return std::string("link catalog ") + kLinkTable + " in " + FileContext(conn.path());
}

LinkDef LinkRow(sqlite3_stmt* s) {
  return LinkDef{ColumnText(s, 0), ColumnText(s, 1), ColumnText(s, 2)};
}

}  // namespace

bool TableExists(Connection& conn, const std::string& name, const char* source) {
  Statement s = conn.PrepareFixed(kTableExists, source, FileContext(conn.path()));
  BindText(s.get(), 1, name);
  int rc = sqlite3_step(s.get());
  // Any row means the table exists.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw EngineError(conn.raw(), rc, source, "table '" + name + "' in " + FileContext(conn.path()));
}

std::optional<std::string> TableName(Connection& conn, const std::string& name,
                                     const char* source) {
  std::string context = "table '" + name + "' in " + FileContext(conn.path());
  Statement s = conn.PrepareFixed(kTableName, source, context);
  BindText(s.get(), 1, name);
  int rc = sqlite3_step(s.get());
  // The name comes back in the case it was created with.
  if (rc == SQLITE_ROW) return ColumnText(s.get(), 0);
  if (rc == SQLITE_DONE) return std::nullopt;
  throw EngineError(conn.raw(), rc, source, context);
}

namespace {

std::optional<StoredQuery> FindInTable(Connection& conn, sqlite3* db, const std::string& name,
                                       const char* source) {
  // One cached statement per lookup. A database without the catalog table
  // fails to prepare it and simply has no stored queries.
  std::optional<Statement> s;
  try {
    // Preparing fails when the catalog table is missing.
    s.emplace(conn.PrepareFixed(kFind, source, {}));
  } catch (const Error&) {
    // No catalog means no stored queries; if the table exists, the prepare failed for some other
    // reason and that is raised.
    if (!HasCatalog(conn, source)) return std::nullopt;
    throw EngineError(db, sqlite3_errcode(db), source, CatalogContext(conn));
  }
  BindText(s->get(), 1, name);
  int rc = sqlite3_step(s->get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) {
    // A step can also fail because the table vanished after the prepare; that again means no
    // stored queries.
    if (!HasCatalog(conn, source)) return std::nullopt;  // dropped since
    throw EngineError(db, rc, source, CatalogContext(conn));
  }
  return StoredQuery{ColumnText(s->get(), 0), ColumnText(s->get(), 1)};
}

// Whether the catalog table has the shape whose lookups a copy in memory can
// answer (query_cache.h): name its one primary-key column, compared NOCASE,
// no foreign keys, an ordinary table.
bool CacheableShape(Connection& conn, sqlite3* db, const char* source) {
  const char* type = nullptr;
  const char* collation = nullptr;
  int not_null = 0, primary_key = 0, autoincrement = 0;
  if (sqlite3_table_column_metadata(db, "main", kQueryTable, "name", &type, &collation, &not_null,
                                    &primary_key, &autoincrement) != SQLITE_OK) {
    return false;
  }
  // The cache is used only when name is a primary-key column with NOCASE collation, so its lookups
  // match the table's.
  if (primary_key == 0 || collation == nullptr || !EqualsNoCase(collation, "NOCASE")) {
    return false;
  }
  Statement s = conn.PrepareFixed(kShape, source, {});
  // No row means the shape cannot be confirmed, so the copy is not made.
  if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
  // The shape needs exactly one primary-key column, no foreign keys, and one ordinary table of
  // this name.
  return sqlite3_column_int(s.get(), 0) == 1 && sqlite3_column_int(s.get(), 1) == 0 &&
         sqlite3_column_int(s.get(), 2) == 1;
}

// Reads the whole catalog into the connection's copy. Any trouble leaves the
// lookups with the table, which has just answered one of them.
void ReadCopy(Connection& conn, sqlite3* db, const char* source) {
  QueryCache& cache = conn.query_cache();
  try {
    // Each early exit calls GiveUp, so lookups keep going to the table.
    if (!CacheableShape(conn, db, source) || !cache.Begin()) return cache.GiveUp();
    Statement s = conn.PrepareFixed(kScan, source, {});
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      // A name that is not text never equals the text a lookup binds.
      if (sqlite3_column_type(s.get(), 0) != SQLITE_TEXT) continue;
      // The column views go into Add while the row is still current.
      if (!cache.Add(ColumnView(s.get(), 0), ColumnView(s.get(), 1))) return cache.GiveUp();
    }
    // A scan that stops with an error leaves the copy unfinished, so GiveUp is called.
    if (rc != SQLITE_DONE) return cache.GiveUp();
    // Finish is reached only after every row has been added.
    cache.Finish();
  } catch (const std::exception&) {
    cache.GiveUp();
  }
}

}  // namespace

std::optional<StoredQuery> FindQuery(Connection& conn, const std::string& name,
                                     const char* source) {
  sqlite3* db = conn.Handle(source);
  QueryCache& cache = conn.query_cache();
  // SQLite's comparison stops at a NUL; such a name is left to the table.
  bool plain = name.find('\0') == std::string::npos;
  // A name containing NUL always goes to the table, even when the cache is usable.
  if (plain && cache.Usable()) return cache.Find(name);
  std::optional<StoredQuery> found = FindInTable(conn, db, name, source);
  // The result found in the table is returned whether or not the copy is made; the depth test
  // tells CountLookup whether the connection is inside a nested transaction.
  if (cache.CountLookup(conn.transaction_depth() > 1)) ReadCopy(conn, db, source);
  return found;
}

std::vector<StoredQuery> ListQueries(Connection& conn, const char* source) {
  std::vector<StoredQuery> out;
  // A database with no catalog lists nothing.
  if (!HasCatalog(conn, source)) return out;
  std::string context = CatalogContext(conn);
  Statement s = conn.PrepareFixed(kList, source, context);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    out.push_back({ColumnText(s.get(), 0), ColumnText(s.get(), 1)});
  }
  if (rc != SQLITE_DONE) throw EngineError(conn.raw(), rc, source, context);
  return out;
}

void PutQuery(Connection& conn, const std::string& name, const std::string& sql,
              const char* source) {
  std::string context = CatalogContext(conn);
  // Creating the table and storing the row happen together or not at all.
  conn.ExecFixed("SAVEPOINT zep_catalog", source, context);
  try {
    conn.ExecFixed(kCreate, source, context);
    Statement s = conn.PrepareFixed(kPut, source, context);
    BindText(s.get(), 1, name);
    BindText(s.get(), 2, sql);
    RunToEnd(conn, s, source, context);
    s.Reset();
    // Releasing the savepoint commits when it was the outermost.
    conn.ExecFixed("RELEASE zep_catalog", source, context);
  } catch (...) {
    sqlite3* db = conn.raw();
    // When autocommit is back on, SQLite has already rolled back the whole transaction and no
    // savepoint is left to roll back to.
    if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
      sqlite3_exec(db, "ROLLBACK TO zep_catalog; RELEASE zep_catalog", nullptr, nullptr, nullptr);
    }
    // The lost transaction is cleared here; the original error is rethrown either way.
    conn.ForgetLostTransaction();
    throw;
  }
}

bool RemoveQuery(Connection& conn, const std::string& name, const char* source) {
  if (!HasCatalog(conn, source)) return false;
  std::string context = CatalogContext(conn);
  Statement s = conn.PrepareFixed(kRemove, source, context);
  BindText(s.get(), 1, name);
  RunToEnd(conn, s, source, context);
  // This counts the rows of the DELETE alone: 1 when the name was stored, 0 otherwise.
  return sqlite3_changes(conn.raw()) > 0;
}

std::optional<LinkDef> FindLink(Connection& conn, const std::string& name, const char* source) {
  // Without the link table there is no link, and nothing fails.
  if (!TableExists(conn, kLinkTable, source)) return std::nullopt;
  std::string context = LinkCatalogContext(conn);
  Statement s = conn.PrepareFixed(kFindLink, source, context);
  BindText(s.get(), 1, name);
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw EngineError(conn.raw(), rc, source, context);
  return LinkRow(s.get());
}

std::vector<LinkDef> ListLinks(Connection& conn, const char* source) {
  std::vector<LinkDef> out;
  if (!TableExists(conn, kLinkTable, source)) return out;
  std::string context = LinkCatalogContext(conn);
  Statement s = conn.PrepareFixed(kListLinks, source, context);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(LinkRow(s.get()));
  if (rc != SQLITE_DONE) throw EngineError(conn.raw(), rc, source, context);
  return out;
}

void PutLink(Connection& conn, const LinkDef& link, const char* source) {
  std::string context = LinkCatalogContext(conn);
  // The table is created if it is missing. Then the old row is removed and the new one inserted,
  // so an existing link of the same name, in any case, is replaced.
  conn.ExecFixed(kCreateLinks, source, context);
  Statement remove = conn.PrepareFixed(kRemoveLink, source, context);
  BindText(remove.get(), 1, link.name);
  RunToEnd(conn, remove, source, context);
  Statement add = conn.PrepareFixed(kAddLink, source, context);
  BindText(add.get(), 1, link.name);
  BindText(add.get(), 2, link.connect);
  BindText(add.get(), 3, link.source_table);
  // The insert goes in under the caller's spelling of the name.
  RunToEnd(conn, add, source, context);
}

bool RemoveLink(Connection& conn, const std::string& name, const char* source) {
  if (!TableExists(conn, kLinkTable, source)) return false;
  std::string context = LinkCatalogContext(conn);
  Statement s = conn.PrepareFixed(kRemoveLink, source, context);
  BindText(s.get(), 1, name);
  RunToEnd(conn, s, source, context);
  // The result is true only when a link of that name, compared without regard to case, was
  // removed.
  return sqlite3_changes(conn.raw()) > 0;
}

}  // namespace zep::dao::catalog
