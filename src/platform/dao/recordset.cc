#include "platform/dao/recordset.h"

#include "platform/automation/members.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {

namespace {

constexpr const char* kSource = "DAO.Recordset";
constexpr int32_t kNoCurrentRecord = 3021;
constexpr int32_t kItemNotFound = 3265;
constexpr int32_t kClosed = 3420;

Variant ColumnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      return Variant::Null();
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant::I4(static_cast<int32_t>(v));
      return Variant::R8(static_cast<double>(v));
    }
    case SQLITE_FLOAT:
      return Variant::R8(sqlite3_column_double(s, i));
    default: {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return Variant::Text(std::string_view(t ? t : "", sqlite3_column_bytes(s, i)));
    }
  }
}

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

Recordset::Recordset(std::shared_ptr<Connection> conn, const std::string& sql)
    : conn_(std::move(conn)), sql_(sql) {
  sqlite3* db = conn_->Handle(kSource);
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, &tail);
  if (rc != SQLITE_OK) {
    throw EngineError(db, rc, kSource, StatementContext(sql, conn_->path()));
  }
  stmt_ = Statement(s);
  if (s == nullptr || !sqlite3_stmt_readonly(s) || sqlite3_column_count(s) == 0) {
    throw MakeError(3146, kSource, StatementContext(sql, conn_->path()),
                    "a recordset needs one statement that reads rows (SELECT)");
  }
  if (tail != nullptr) {
    std::string_view rest(tail);
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      throw MakeError(3142, kSource, StatementContext(sql, conn_->path()),
                      "text after the end of the statement");
    }
  }
  Step();
}

sqlite3_stmt* Recordset::Require(const char* what) const {
  if (!stmt_) {
    throw MakeError(kClosed, kSource, StatementContext(sql_, conn_->path()),
                    std::string("the recordset is closed (") + what + ")");
  }
  return stmt_.get();
}

void Recordset::Step() {
  sqlite3_stmt* s = Require("MoveNext");
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    eof_ = false;
  } else if (rc == SQLITE_DONE) {
    eof_ = true;
  } else {
    eof_ = true;
    throw EngineError(conn_->raw(), rc, kSource, StatementContext(sql_, conn_->path()));
  }
}

void Recordset::MoveNext() {
  if (eof_) {
    throw MakeError(kNoCurrentRecord, kSource, StatementContext(sql_, conn_->path()),
                    "MoveNext past the last row");
  }
  Step();
}

int32_t Recordset::FieldCount() const { return sqlite3_column_count(Require("Fields")); }

Ref<Field> Recordset::Fields(const Variant& which) const {
  sqlite3_stmt* s = Require("Fields");
  int n = sqlite3_column_count(s);
  int index = -1;
  std::string wanted;
  if (which.IsText()) {
    wanted = which.ToText();
    for (int i = 0; i < n; ++i) {
      if (EqualsNoCase(sqlite3_column_name(s, i), wanted)) {
        index = i;
        break;
      }
    }
  } else {
    index = which.ToI4();
    wanted = std::to_string(index);
    if (index >= n) index = -1;
  }
  if (index < 0) {
    throw MakeError(kItemNotFound, kSource, StatementContext(sql_, conn_->path()),
                    "no field '" + wanted + "'");
  }
  if (eof_) {
    throw MakeError(kNoCurrentRecord, kSource, StatementContext(sql_, conn_->path()),
                    "no current row for field '" + wanted + "'");
  }
  return MakeRef<Field>(sqlite3_column_name(s, index), ColumnValue(s, index));
}

void Recordset::Close() {
  Require("Close");
  stmt_.Reset();
  eof_ = true;
}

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
