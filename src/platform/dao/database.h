// A working database opened by the engine (DBEngine::OpenDatabase): runs
// action statements and stored queries, answers whether a table exists,
// finds its local and linked tables (TableDefs), and manages the stored-query
// and link catalogs for the command line.
//
//   Ref<Database> db = DBEngine::Instance()->OpenDatabase("/data/work.db");
//   db->workspace()->BeginTrans();
//   db->QueryDefs("LoadOrders")->Execute(dao::kFailOnError);
//   db->workspace()->CommitTrans();
//
// A Database, its Workspace and its QueryDefs share one open database of an
// engine (engine.h: an SQLite file, sqlite/connection.h, or a PostgreSQL
// database, postgresql/pg_engine.h); after Close every use of any of them
// fails with 3420
// ("the database is closed"), and so does a second Close. Errors are
// zep::Error with source "DAO.Database" (docs/errors.md).
#ifndef ZEPPROC_PLATFORM_DAO_DATABASE_H_
#define ZEPPROC_PLATFORM_DAO_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/class_info.h"
#include "platform/dao/engine.h"
#include "platform/dao/query_def.h"
#include "platform/dao/recordset.h"
#include "platform/dao/table_def.h"
#include "platform/dao/workspace.h"
#include "zepproc/object.hpp"

struct sqlite3;

namespace zep::dao {

class Database : public Object {
 public:
  // Wraps an open database of some engine; DBEngine::OpenDatabase is the way
  // to get one.
  explicit Database(std::shared_ptr<Engine> engine);

  // Late-bound members: Name, Close, Execute(sql[, options]),
  // RecordsAffected, QueryDefs(name), TableDefs(name).
  const ClassInfo& class_info() const noexcept override;

  // The path the database was opened with, as given. Works after Close too.
  // A PostgreSQL connection text comes back with its password masked.
  const std::string& Name() const { return engine_->name(); }
  bool IsOpen() const { return engine_->is_open(); }

  // Closes the database; an open transaction is rolled back. Throws 3420 when
  // it is already closed.
  void Close();

  // The workspace whose transactions cover this database; always the same
  // object. It shares the connection but holds no reference to the Database.
  Ref<Workspace> workspace();

  // The stored query of this name (ASCII case ignored), a snapshot of its
  // text taken now. Throws 3265 "Item not found in this collection: no stored
  // query 'X' in '<path>'" when there is none (or no catalog table).
  Ref<QueryDef> QueryDefs(const std::string& name);
  // QueryDefs(name)->Execute(options, undo), answering its RecordsAffected,
  // without making the QueryDef: the run loop runs thousands of these.
  int32_t ExecuteQuery(const std::string& name, int32_t options, FailureUndo undo);
  // The rows of a reading statement (recordset.h).
  Ref<Recordset> OpenRecordset(const std::string& sql);

  // Runs one action statement given as text, by the rules of action.h, and
  // sets RecordsAffected. `options` as for QueryDef::Execute.
  void Execute(const std::string& sql, int32_t options = 0);
  // Rows changed by the last Execute of this object; 0 before the first.
  int32_t RecordsAffected() const { return records_affected_; }

  // True when the database has a local table of this name (ASCII case
  // ignored); linked tables are not counted.
  bool TableExists(const std::string& name);

  // The linked table (zep_linkdefs) or, failing that, the local table of
  // this name (ASCII case ignored). Throws 3265 "Item not found in this
  // collection: no table 'X' in '<path>'" when there is neither.
  Ref<TableDef> TableDefs(const std::string& name);

  // Link management for the command line (links.h). ListLinks gives every
  // link ordered by name, connection texts masked. SetLink links `table` of
  // the file `connect` names under `name`, replacing a link of that name
  // (the name takes the new case); it checks by attaching, so the file must
  // exist, be an SQLite database and hold the table. It refuses the name of
  // a local table (3010) and a blank name (3001). DeleteLink returns false
  // when there was no such link. SetLink and DeleteLink raise 3246 inside a
  // transaction.
  std::vector<LinkListing> ListLinks();
  void SetLink(const std::string& name, const std::string& connect, const std::string& table);
  bool DeleteLink(const std::string& name);

  // Stored-query management for the command line. ListQueryDefs gives (name,
  // SQL) pairs ordered by name. SetQueryDef stores or replaces a query,
  // creating the catalog table when needed; it first checks the text the way
  // Execute does (so the tables it names must exist) and refuses a name that
  // is empty or starts or ends with a blank (3001). DeleteQueryDef returns
  // false when there was no such query.
  std::vector<std::pair<std::string, std::string>> ListQueryDefs();
  void SetQueryDef(const std::string& name, const std::string& sql);
  bool DeleteQueryDef(const std::string& name);

  // Keeps other runs of the definition `key` off this database while it is
  // open (Engine::LockRun).
  void LockRun(const std::string& key);

  const std::shared_ptr<Engine>& engine() const { return engine_; }
  // The SQLite connection, for helpers that work on SQLite files only; null
  // on other engines. Its handle is null once closed.
  std::shared_ptr<Connection> connection() const { return engine_->sqlite_connection(); }
  sqlite3* handle() const;

 private:
  // The stored query of this name; throws 3265 as QueryDefs does.
  catalog::StoredQuery FindQuery(const std::string& name);

  std::shared_ptr<Engine> engine_;
  Ref<Workspace> workspace_;
  int32_t records_affected_ = 0;
};

// A row count as the int32 that RecordsAffected answers (larger counts are
// cut to the int32 maximum).
int32_t ClampCount(int64_t rows);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_DATABASE_H_
