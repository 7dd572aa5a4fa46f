// The SQLite virtual table through which a linked table is read and written
// under its local name.
//
// A link's source file is attached to the working database's connection (or
// is the working database itself), and the link is a virtual table in the
// TEMP schema:
//
//   CREATE VIRTUAL TABLE temp."Orders" USING zep_link(7)
//
// where 7 is the id of a LinkTarget in the connection's LinkTargets. TEMP is
// searched before every other schema, so the local name always means the
// link. Each row operation runs as a statement of the same connection on
// "<schema>"."<source table>", which makes the link's writes part of the
// connection's transaction: a Rollback undoes them in the source file too.
//
// The table forwards the outer statement's conflict mode (INSERT OR IGNORE
// skips a row that breaks a constraint of the source, and such a row is not
// counted; a failure OR IGNORE cannot skip, a foreign key or a trigger's
// RAISE, stops the statement as SQL error 3146), equality and range filters
// (so the source's indexes are used), and only the columns an UPDATE
// changes. Two things cannot be told apart through a virtual table: an
// INSERT that leaves a column out and one that writes NULL into it; both
// take the source column's DEFAULT when it has one. A source table without a
// rowid (WITHOUT ROWID) can be read, not changed (3027).
//
// A link whose source cannot be used is shown by RegisterUnavailable (or a
// TEMP table with a LinkTarget::problem): its every use fails with a message
// that names the link and the reason.
#ifndef ZEPPROC_PLATFORM_DAO_LINK_MODULE_H_
#define ZEPPROC_PLATFORM_DAO_LINK_MODULE_H_

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dao/sqlite/connection.h"

namespace zep::dao {

inline constexpr const char* kLinkModule = "zep_link";

struct LinkColumn {
  std::string name;               // as the source spells it
  const char* affinity = "BLOB";  // or "INTEGER", "REAL", "TEXT", "NUMERIC"
  std::string collation;          // "NOCASE" or "RTRIM"; "" for the default
  bool generated = false;         // computed by the source, never written
  bool has_default = false;       // a NULL written here takes the source's DEFAULT
  bool indexed = false;           // leads an index of the source (or is its rowid)
};

// What a link's virtual table forwards to.
struct LinkTarget {
  std::string name;          // the local name
  std::string schema;        // "main" or the attachment of the source file
  std::string source_table;  // as the source spells it
  std::string file;          // the source file, for messages
  std::string rowid;         // "rowid", "_rowid_" or "oid"; "" when the source has none
  std::vector<LinkColumn> columns;
  // Not empty for a link that cannot be used: every use fails with this.
  std::string problem;
};

// Targets by id. The virtual tables look their target up when SQLite connects
// them (also again after a schema reload), so a target stays here as long as a
// TEMP table names its id.
class LinkTargets {
 public:
  int64_t Add(std::shared_ptr<const LinkTarget> target);
  void Remove(int64_t id) { targets_.erase(id); }
  std::shared_ptr<const LinkTarget> Find(int64_t id) const;

 private:
  std::map<int64_t, std::shared_ptr<const LinkTarget>> targets_;
  int64_t next_ = 1;
};

// Registers the module kLinkModule on `db`; it keeps `targets` alive.
void RegisterLinkModule(sqlite3* db, std::shared_ptr<LinkTargets> targets);

// Reads what a link to `table` of `schema` (attached already) needs: the
// table's own spelling, its columns with affinity, collation and defaults,
// its rowid and the columns that lead an index. Throws 3011 (naming the
// table and `file`) when the schema holds no such table.
LinkTarget DescribeSource(Connection& conn, const std::string& name, const std::string& schema,
                          const std::string& table, const std::string& file, const char* source,
                          std::string_view context);

// Makes every use of the unqualified name `name` fail with `message`, by an
// eponymous module of that name (SQLite looks such modules up only when no
// table has the name). False, and nothing registered, when a module of that
// name exists already or the name is reserved; the caller then shows the
// link by a TEMP table whose target carries the problem.
bool RegisterUnavailable(sqlite3* db, const std::string& name, const std::string& message);
void UnregisterUnavailable(sqlite3* db, const std::string& name);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_LINK_MODULE_H_
