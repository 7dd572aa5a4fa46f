// VelquorDB, the helper object through which the application opens its
// working database: it opens the file through the database engine, hands back
// the database's workspace and remembers both, and answers whether a table
// exists in the database it opened last.
//
//   Ref<zepcpt::VelquorDB> helper = MakeRef<zepcpt::VelquorDB>();
//   Ref<dao::Workspace> ws;
//   Ref<dao::Database> db = helper->Open(path, 0, 0, &ws, 0);
//   if (helper->TableExists("Orders")) ...
//
// Errors are zep::Error: those of the engine pass through unchanged; the
// helper's own use source "ZEPCPT.VelquorDB".
#ifndef ZEPPROC_PLATFORM_ZEPCPT_VELQUOR_DB_H_
#define ZEPPROC_PLATFORM_ZEPCPT_VELQUOR_DB_H_

#include <cstdint>
#include <string>

#include "platform/dao/database.h"
#include "platform/dao/workspace.h"
#include "zepproc/object.hpp"

namespace zep::zepcpt {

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

  // Re-attaches the linked tables of `database` to their sources. Not there
  // yet: raises the not-implemented error (0x80004001).
  void RelinkTableDefs(const DispatchPtr& database);

 private:
  Ref<dao::Database> database_;
  Ref<dao::Workspace> workspace_;
};

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_VELQUOR_DB_H_
