#include "platform/dao/database.h"

#include "platform/dao/recordset.h"

#include <limits>

#include "platform/automation/members.h"
#include "platform/automation/shortened.h"
#include "platform/dao/catalog.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/query_def.h"
#include "platform/dao/workspace.h"

namespace zep::dao {
namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

constexpr MemberInfo kDatabaseMembers[] = {
    Get<&Database::Name>("Name", 1),
    Method<&Database::Close>("Close", 2),
    Method<&Database::Execute>("Execute", 3, {"Query", Opt("Options", "0")}),
    Get<&Database::RecordsAffected>("RecordsAffected", 4),
    Get<&Database::QueryDefs>("QueryDefs", 5, {"Name"}),
    Get<&Database::TableDefs>("TableDefs", 6, {"Name"}),
    Method<&Database::OpenRecordset>("OpenRecordset", 7, {"Source"}),
};

const InterfaceInfo kDatabaseInterface{"Database", "{A39C2561-972B-4AF3-A710-B99B35DC087B}",
                                       InterfaceInfo::Rows(kDatabaseMembers)};

}  // namespace

int32_t ClampCount(int64_t rows) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rows > kMax ? kMax : rows);
}

Database::Database(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

void Database::Close() { conn_->Close(kSourceDatabase); }

Ref<Recordset> Database::OpenRecordset(const std::string& sql) {
  return MakeRef<Recordset>(conn_, sql);
}

Ref<Workspace> Database::workspace() {
  if (!workspace_) workspace_ = MakeRef<Workspace>(conn_);
  return workspace_;
}

Ref<QueryDef> Database::QueryDefs(const std::string& name) {
  std::optional<catalog::StoredQuery> q = catalog::FindQuery(*conn_, name, kSourceDatabase);
  if (!q) {
    throw MakeError(errnum::kItemNotFound, kSourceDatabase,
                    "no stored query '" + Shortened(name) + "' in " + FileContext(Name()));
  }
  return MakeRef<QueryDef>(conn_, std::move(q->name), std::move(q->sql));
}

void Database::Execute(const std::string& sql, int32_t options) {
  Subject who{kSourceDatabase, StatementContext, sql, Name()};
  records_affected_ = ClampCount(RunAction(*conn_, sql, options, who));
}

bool Database::TableExists(const std::string& name) {
  return catalog::TableExists(*conn_, name, kSourceDatabase);
}

Ref<TableDef> Database::TableDefs(const std::string& name) {
  if (std::optional<catalog::LinkDef> link = catalog::FindLink(*conn_, name, kSourceDatabase)) {
    return MakeRef<TableDef>(conn_, std::move(link->name), std::move(link->connect),
                             std::move(link->source_table), true);
  }
  if (std::optional<std::string> local = catalog::TableName(*conn_, name, kSourceDatabase)) {
    return MakeRef<TableDef>(conn_, std::move(*local), "", "", false);
  }
  throw MakeError(errnum::kItemNotFound, kSourceDatabase,
                  "no table '" + name + "' in " + FileContext(Name()));
}

std::vector<LinkListing> Database::ListLinks() {
  conn_->Handle(kSourceDatabase);
  return conn_->links().List(*conn_, kSourceDatabase);
}

void Database::SetLink(const std::string& name, const std::string& connect,
                       const std::string& table) {
  conn_->Handle(kSourceDatabase);
  conn_->links().Refresh(*conn_, name, connect, table, LinkSet::Mode::kCreateOrReplace,
                         kSourceDatabase);
}

bool Database::DeleteLink(const std::string& name) {
  conn_->Handle(kSourceDatabase);
  return conn_->links().Remove(*conn_, name, kSourceDatabase);
}

std::vector<std::pair<std::string, std::string>> Database::ListQueryDefs() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& q : catalog::ListQueries(*conn_, kSourceDatabase)) {
    out.emplace_back(std::move(q.name), std::move(q.sql));
  }
  return out;
}

void Database::SetQueryDef(const std::string& name, const std::string& sql) {
  conn_->Handle(kSourceDatabase);
  if (name.empty() || IsBlankChar(name.front()) || IsBlankChar(name.back())) {
    throw MakeError(errnum::kInvalidArgument, kSourceDatabase, QueryContext(name, Name()),
                    "a stored query needs a name that neither is empty nor starts or ends "
                    "with a blank");
  }
  CheckAction(*conn_, sql, Subject{kSourceDatabase, QueryContext, name, Name()});
  catalog::PutQuery(*conn_, name, sql, kSourceDatabase);
}

bool Database::DeleteQueryDef(const std::string& name) {
  return catalog::RemoveQuery(*conn_, name, kSourceDatabase);
}

const ClassInfo& Database::class_info() const noexcept {
  static const ClassInfo info{"Database", &kDatabaseInterface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
