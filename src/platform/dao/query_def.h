// A stored query of the working database (Database::QueryDefs): its name, its
// SQL text and Execute, which runs it as an action query.
//
//   Ref<QueryDef> q = db->QueryDefs("LoadOrders");
//   q->Execute(dao::kFailOnError);   // all rows or none, raises on failure
//   int32_t n = q->RecordsAffected();
//
// A QueryDef holds the text as it was when it was looked up; a later change
// of the catalog does not reach it. It shares the database's connection, so
// after Database::Close its Execute fails with 3420. Errors are zep::Error
// with source "DAO.QueryDef" and name the query and the file.
#ifndef ZEPPROC_PLATFORM_DAO_QUERY_DEF_H_
#define ZEPPROC_PLATFORM_DAO_QUERY_DEF_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/class_info.h"
#include "platform/dao/engine.h"
#include "zepproc/object.hpp"

namespace zep::dao {

class QueryDef : public Object {
 public:
  QueryDef(std::shared_ptr<Engine> engine, std::string name, std::string sql)
      : engine_(std::move(engine)), name_(std::move(name)), sql_(std::move(sql)) {}

  // Late-bound members: Name, SQL, Execute([options]), RecordsAffected.
  const ClassInfo& class_info() const noexcept override;

  // The name as stored in the catalog (its own letter case).
  const std::string& Name() const { return name_; }
  const std::string& SQL() const { return sql_; }

  // Runs the query by the rules of action.h. With kFailOnError (128) the
  // first failing row undoes the whole statement and raises; without it rows
  // that break a constraint are skipped. Also accepts the classic options
  // that make no difference here (kExecuteIgnoredOptions); others raise 3001.
  void Execute(int32_t options) { Execute(options, FailureUndo::kStatement); }
  void Execute() { Execute(0); }
  // The same for a caller that says who undoes a failed statement (action.h).
  void Execute(int32_t options, FailureUndo undo);
  // What Execute does for the query `name` with text `sql` of `engine`;
  // answers the records affected.
  static int32_t Run(Engine& engine, const std::string& name, const std::string& sql,
                     int32_t options, FailureUndo undo);

  // Checks the query as Execute would before it runs anything (one action
  // statement that prepares against the database as it is now), without
  // running it. Throws the error Execute would throw.
  void Check() const;

  // Rows changed by the last Execute of this object; 0 before the first and
  // for statements that change the schema.
  int32_t RecordsAffected() const { return records_affected_; }

 private:
  std::shared_ptr<Engine> engine_;
  std::string name_;
  std::string sql_;
  int32_t records_affected_ = 0;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_QUERY_DEF_H_
