// A table of the working database as Database::TableDefs finds it: a local
// table, or a linked one whose rows live in another SQLite file (sqlite/links.h).
//
//   Ref<TableDef> t = db->TableDefs("Orders");
//   if (t->Connect() != wanted) {
//     t->SetConnect(wanted);   // only recorded
//     t->RefreshLink();        // re-attaches, then stored queries see the new source
//   }
//
// A TableDef is a snapshot taken by TableDefs; it shares the database's
// connection, so after Database::Close its RefreshLink fails with 3420.
// Errors are zep::Error with source "DAO.TableDef" and name the table, the
// file and the masked connection text.
#ifndef ZEPPROC_PLATFORM_DAO_TABLE_DEF_H_
#define ZEPPROC_PLATFORM_DAO_TABLE_DEF_H_

#include <memory>
#include <string>

#include "platform/automation/class_info.h"
#include "platform/dao/engine.h"
#include "zepproc/object.hpp"

namespace zep::dao {

class TableDef : public Object {
 public:
  // A local table has `linked` false and "" as `connect` and `source_table`.
  TableDef(std::shared_ptr<Engine> engine, std::string name, std::string connect,
           std::string source_table, bool linked)
      : engine_(std::move(engine)),
        name_(std::move(name)),
        connect_(std::move(connect)),
        source_table_(std::move(source_table)),
        linked_(linked) {}

  // Late-bound members: Name, Connect (get and let), SourceTableName,
  // RefreshLink.
  const ClassInfo& class_info() const noexcept override;

  // The name as stored (its own letter case).
  const std::string& Name() const { return name_; }

  // The connection text: as stored when the TableDef was made ("" for a
  // local table), or as set since.
  const std::string& Connect() const { return connect_; }
  // Records the wanted connection text; nothing else changes until
  // RefreshLink.
  void SetConnect(const std::string& connect) { connect_ = connect; }

  // The table's name in its source file; "" for a local table.
  const std::string& SourceTableName() const { return source_table_; }

  // True for a linked table.
  bool IsLinked() const { return linked_; }

  // Points the link at the file Connect names, as LinkSet::Refresh does
  // (sqlite/links.h): the file must exist, be an SQLite database and hold the
  // source table. On success the new text is stored in zep_linkdefs and
  // stored queries read and write the new source. Raises 3219 for a local
  // table (a local table cannot be re-pointed; Database::SetLink links a
  // table of another file under a new name), 3246 inside a transaction,
  // 3265 when the link has been deleted since.
  void RefreshLink();

  // Meets what RefreshLink would meet, changing nothing: raises the error it
  // would raise for a local table, an unusable connection text, a source
  // file that is missing or not a database, or a source without the table.
  // The source file is only read.
  void CheckRefreshLink() const;

 private:
  // RefreshLink, or with `check_only` CheckRefreshLink.
  void Repoint(bool check_only) const;

  std::shared_ptr<Engine> engine_;
  std::string name_;
  std::string connect_;
  std::string source_table_;
  bool linked_;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_TABLE_DEF_H_
