// VelquorDB, the helper object through which the application opens its
// working database: it opens the file through the database engine, hands back
// the database's workspace and remembers both, answers whether a table
// exists in the database it opened last, and re-points the links a table of
// that database lists (RelinkTableDefs).
//
//   Ref<zepcpt::VelquorDB> helper = MakeRef<zepcpt::VelquorDB>();
//   Ref<dao::Workspace> ws;
//   Ref<dao::Database> db = helper->Open(path, 0, 0, &ws, 0);
//   if (helper->TableExists("tblLinkedTableDefs")) helper->RelinkTableDefs(DispatchPtr());
//
// The helper library also gives the engine its way to read unixODBC data
// sources (UseOdbcDataSources), so that links written "ODBC;DSN=..." work.
//
// Errors are zep::Error: those of the engine pass through unchanged; the
// helper's own use source "ZEPCPT.VelquorDB".
#ifndef ZEPPROC_PLATFORM_ZEPCPT_VELQUOR_DB_H_
#define ZEPPROC_PLATFORM_ZEPCPT_VELQUOR_DB_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/class_info.h"
#include "platform/dao/database.h"
#include "platform/dao/workspace.h"
#include "zepproc/object.hpp"

namespace zep::zepcpt {

// The table RelinkTableDefs reads, with the columns TableName and Connect.
inline constexpr const char* kLinkedTableDefs = "tblLinkedTableDefs";

// Lets the engine resolve "ODBC;DSN=<name>" connection texts through
// odbc.ini (the user's and the system's data sources; "Database", else
// "DBQ"). The library does this when it is loaded; calling it again is
// harmless.
void UseOdbcDataSources();

// What RelinkTableDefs would do with one row of tblLinkedTableDefs.
struct RelinkStep {
  std::string place;     // "tblLinkedTableDefs row 2 (TableName 'Orders')"
  std::string table;     // the row's TableName
  std::string current;   // the link's connection text now ("" when not found)
  std::string wanted;    // the row's Connect
  bool repoint = false;  // the link would be re-pointed
  std::string problem;   // why the row would stop the walk; "" when it would not
};

// The rows of `db`'s tblLinkedTableDefs as RelinkTableDefs would meet them,
// found without changing anything (dao::TableDef::CheckRefreshLink); empty
// without that table. A row's failure is kept in its step, not raised.
std::vector<RelinkStep> PlanRelinkTableDefs(dao::Database& db);

class VelquorDB : public Object {
 public:
  VelquorDB() = default;

  // Late-bound members: Open(path[, exclusive[, read_only[, workspace
  // (by reference)[, flags]]]]), Workspace, TableExists(name),
  // RelinkTableDefs(database).
  const ClassInfo& class_info() const noexcept override;

  // Opens the existing database at `path` through the engine
  // (dao::DBEngine::Instance()->OpenDatabase). The three numbers choose how:
  // `exclusive` 0 = shared with other connections, `read_only` 0 = for
  // reading and writing, `flags` 0 = no further options; those are the only
  // modes there are, and any other value raises 5 (invalid argument) naming
  // the argument. When `ws` is not null it receives the database's workspace.
  // The database and its workspace are kept (replacing those of an earlier
  // Open, which stay open for whoever holds them) for TableExists and
  // Workspace.
  Ref<dao::Database> Open(const std::string& path, int32_t exclusive, int32_t read_only,
                          Ref<dao::Workspace>* ws, int32_t flags);

  // The workspace of the database opened last; null before the first Open.
  Ref<dao::Workspace> Workspace() const { return workspace_; }

  // True when the database opened last has a table of this name (ASCII case
  // ignored); false when none is open or it has been closed since.
  bool TableExists(const std::string& name);

  // Re-points links as the table tblLinkedTableDefs(TableName, Connect) of
  // `database` lists them (null: the database opened last), row by row in
  // the table's order: the link TableName gets Connect and is refreshed
  // (dao::TableDef::RefreshLink), unless its connection text is Connect
  // already, letter for letter. Without that table nothing happens. The
  // first failing row stops the walk with the error's number, a description
  // that names the row and the link, and source "ZEPCPT.VelquorDB"; the rows
  // before it stay re-pointed. Raises 13 when `database` is not a Database,
  // 91 when no open database is at hand.
  void RelinkTableDefs(const DispatchPtr& database);

 private:
  Ref<dao::Database> database_;
  Ref<dao::Workspace> workspace_;
};

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_VELQUOR_DB_H_
