/*
 * Wraps the rows of one query as a forward-only recordset for late-bound callers. The constructor
 * runs the query at once. MoveNext steps through the rows, and Fields returns a name and value
 * pair for the current row, chosen by name or by position. Close releases the rows, after which
 * every member that goes through Require raises 3420.
 */
#include "platform/dao/recordset.h"

#include "platform/automation/members.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {

namespace {

constexpr const char* kSource = "DAO.Recordset";
constexpr int32_t kNoCurrentRecord = 3021;
constexpr int32_t kItemNotFound = 3265;
constexpr int32_t kClosed = 3420;

}  // namespace

constexpr MemberInfo kFieldMembers[] = {
    Get<&Field::Value>("Value", 0),
    Get<&Field::Name>("Name", 1),
};

const ClassInfo& Field::class_info() const noexcept {
  static const InterfaceInfo iface{"Field", "{ZEPPROC-DAO-FIELD}",
                                   InterfaceInfo::Rows(kFieldMembers)};
  static const ClassInfo info{"Field", &iface, nullptr, {}};
  return info;
}

Recordset::Recordset(std::shared_ptr<Engine> engine, const std::string& sql)
    : engine_(std::move(engine)), sql_(sql), rows_(engine_->Query(sql, kSource)) {}

// Shared guard: any member used after Close raises 3420 naming the member and the statement.
Rows& Recordset::Require(const char* what) const {
  if (!rows_) {
    throw MakeError(kClosed, kSource, StatementContext(sql_, engine_->name()),
                    std::string("the recordset is closed (") + what + ")");
  }
  return *rows_;
}

void Recordset::MoveNext() {
  Rows& rows = Require("MoveNext");
  // Stepping from the end raises 3021 instead of moving further.
  if (rows.AtEnd()) {
    throw MakeError(kNoCurrentRecord, kSource, StatementContext(sql_, engine_->name()),
                    "MoveNext past the last row");
  }
  rows.Next();
}

int32_t Recordset::FieldCount() const { return Require("Fields").ColumnCount(); }

Ref<Field> Recordset::Fields(const Variant& which) const {
  Rows& rows = Require("Fields");
  int n = rows.ColumnCount();
  int index = -1;
  std::string wanted;
  // A text picks a column by name, ignoring case; the first matching column wins.
  if (which.IsText()) {
    wanted = which.ToText();
    for (int i = 0; i < n; ++i) {
      if (EqualsNoCase(rows.ColumnName(i), wanted)) {
        index = i;
        break;
      }
    }
  } else {
    // Any other value is a zero-based position: with 3 columns, 3 becomes -1 and raises 3265 "no
    // field '3'", and a negative position stays negative and fails the same way.
    index = which.ToI4();
    wanted = std::to_string(index);
    if (index >= n) index = -1;
  }
  if (index < 0) {
    throw MakeError(kItemNotFound, kSource, StatementContext(sql_, engine_->name()),
                    "no field '" + wanted + "'");
  }
  // The field is resolved before the row is checked, so an unknown name raises 3265 even at the
  // end.
  if (rows.AtEnd()) {
    throw MakeError(kNoCurrentRecord, kSource, StatementContext(sql_, engine_->name()),
                    "no current row for field '" + wanted + "'");
  }
  return MakeRef<Field>(rows.ColumnName(index), rows.Value(index));
}

void Recordset::Close() {
  // Closing twice raises 3420 through Require.
  Require("Close");
  rows_.reset();
}

// EOF is AtEnd under its classic name; Fields takes dispatch id 0 and an Index argument.
constexpr MemberInfo kRecordsetMembers[] = {
    Get<&Recordset::Fields>("Fields", 0, {"Index"}), Get<&Recordset::AtEnd>("EOF", 1),
    Method<&Recordset::MoveNext>("MoveNext", 2),     Method<&Recordset::Close>("Close", 3),
    Get<&Recordset::FieldCount>("FieldCount", 4),
};

const ClassInfo& Recordset::class_info() const noexcept {
  static const InterfaceInfo iface{"Recordset", "{ZEPPROC-DAO-RECORDSET}",
                                   InterfaceInfo::Rows(kRecordsetMembers)};
  static const ClassInfo info{"Recordset", &iface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
