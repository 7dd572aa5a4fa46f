// Recordsets for scripts: the rows a reading statement yields, walked forward
// with EOF and MoveNext, each column reached with Fields(name or index).Value.
//
//   var rs = Application.Database.OpenRecordset("SELECT id, v FROM t");
//   while (!rs.EOF) { total += rs.Fields("v").Value; rs.MoveNext(); }
//   rs.Close();
//
// A recordset reads inside whatever transaction its connection has, so a
// script sees the changes of the task list that runs it.
#ifndef ZEPPROC_PLATFORM_DAO_RECORDSET_H_
#define ZEPPROC_PLATFORM_DAO_RECORDSET_H_

#include <memory>
#include <string>

#include "platform/automation/class_info.h"
#include "platform/dao/engine.h"
#include "zepproc/object.hpp"

namespace zep::dao {

// One column of the current row: Name and Value (the default member).
class Field : public Object {
 public:
  Field(std::string name, Variant value) : name_(std::move(name)), value_(std::move(value)) {}
  const ClassInfo& class_info() const noexcept override;
  const std::string& Name() const { return name_; }
  const Variant& Value() const { return value_; }

 private:
  std::string name_;
  Variant value_;
};

class Recordset : public Object {
 public:
  // Prepares `sql`, which must be one statement that only reads, and moves to
  // its first row. Throws the engine's errors naming the statement.
  Recordset(std::shared_ptr<Engine> engine, const std::string& sql);
  const ClassInfo& class_info() const noexcept override;

  // True when there is no current row (the EOF property).
  bool AtEnd() const { return !rows_ || rows_->AtEnd(); }
  void MoveNext();
  // The column of the current row by name (without regard to case) or by
  // index from 0. Item not found (3265) for an unknown one; no current row
  // (3021) at EOF.
  Ref<Field> Fields(const Variant& which) const;
  int32_t FieldCount() const;
  void Close();

 private:
  Rows& Require(const char* what) const;

  std::shared_ptr<Engine> engine_;
  std::string sql_;
  std::unique_ptr<Rows> rows_;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_RECORDSET_H_
