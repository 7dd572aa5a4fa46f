/*
 * Implements Database as a thin layer over a shared Engine. Each member forwards to the engine
 * with kSourceDatabase, so errors name this object, and wraps the results in QueryDef, TableDef,
 * Recordset or Workspace objects that share the same engine. The member table exposes Name through
 * OpenRecordset to late-bound callers. Its own state is only the lazily made Workspace and the
 * count of the last Execute.
 */
#include "platform/dao/database.h"

#include "platform/dao/recordset.h"

#include <limits>

#include "platform/automation/members.h"
#include "platform/automation/shortened.h"
#include "platform/automation/text.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sqlite/connection.h"
#include "platform/dao/query_def.h"
#include "platform/dao/workspace.h"

namespace zep::dao {
namespace {

// Dispatch numbers 1 to 7 for late-bound calls; Execute's Options defaults to 0 when the caller
// leaves it out.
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

// Counts above the int32 maximum are cut to 2147483647, so 3000000000 rows gives 2147483647 while
// 5 stays 5.
int32_t ClampCount(int64_t rows) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rows > kMax ? kMax : rows);
}

Database::Database(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

void Database::Close() { engine_->Close(kSourceDatabase); }

sqlite3* Database::handle() const {
  std::shared_ptr<Connection> c = connection();
  return c ? c->raw() : nullptr;
}

void Database::LockRun(const std::string& key) { engine_->LockRun(key, kSourceDatabase); }

Ref<Recordset> Database::OpenRecordset(const std::string& sql) {
  return MakeRef<Recordset>(engine_, sql);
}

Ref<Workspace> Database::workspace() {
  // Made on first use and kept, so every call returns the same Workspace.
  if (!workspace_) workspace_ = MakeRef<Workspace>(engine_);
  return workspace_;
}

catalog::StoredQuery Database::FindQuery(const std::string& name) {
  std::optional<catalog::StoredQuery> q = engine_->FindQuery(name, kSourceDatabase);
  // An absent query becomes 3265, with the name shortened for the message.
  if (!q) {
    throw MakeError(errnum::kItemNotFound, kSourceDatabase,
                    "no stored query '" + Shortened(name) + "' in " + FileContext(Name()));
  }
  return std::move(*q);
}

Ref<QueryDef> Database::QueryDefs(const std::string& name) {
  // The QueryDef gets the name and SQL as stored now, so later catalog edits do not reach it.
  catalog::StoredQuery q = FindQuery(name);
  return MakeRef<QueryDef>(engine_, std::move(q.name), std::move(q.sql));
}

int32_t Database::ExecuteQuery(const std::string& name, int32_t options, FailureUndo undo) {
  // Runs the stored text through QueryDef::Run without making a reference-counted QueryDef.
  catalog::StoredQuery q = FindQuery(name);
  return QueryDef::Run(*engine_, q.name, q.sql, options, undo);
}

void Database::Execute(const std::string& sql, int32_t options) {
  Subject who{kSourceDatabase, StatementContext, sql, Name()};
  // The count is stored only when Execute returns, so a statement that throws leaves the previous
  // RecordsAffected.
  records_affected_ = ClampCount(engine_->Execute(sql, options, who));
}

bool Database::TableExists(const std::string& name) {
  return engine_->TableName(name, kSourceDatabase).has_value();
}

Ref<TableDef> Database::TableDefs(const std::string& name) {
  // A link wins over a local table of the same name; the final true marks the TableDef as linked.
  if (std::optional<catalog::LinkDef> link = engine_->FindLink(name, kSourceDatabase)) {
    return MakeRef<TableDef>(engine_, std::move(link->name), std::move(link->connect),
                             std::move(link->source_table), true);
  }
  if (std::optional<std::string> local = engine_->TableName(name, kSourceDatabase)) {
    return MakeRef<TableDef>(engine_, std::move(*local), "", "", false);
  }
  // On an engine without linked tables this throws its own error before the generic 3265 below.
  engine_->RequireLinks(name, kSourceDatabase);
  throw MakeError(errnum::kItemNotFound, kSourceDatabase,
                  "no table '" + name + "' in " + FileContext(Name()));
}

std::vector<LinkListing> Database::ListLinks() { return engine_->ListLinks(kSourceDatabase); }

void Database::SetLink(const std::string& name, const std::string& connect,
                       const std::string& table) {
  engine_->SetLink(name, connect, table, kSourceDatabase);
}

bool Database::DeleteLink(const std::string& name) {
  return engine_->RemoveLink(name, kSourceDatabase);
}

std::vector<std::pair<std::string, std::string>> Database::ListQueryDefs() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& q : engine_->ListQueries(kSourceDatabase)) {
    out.emplace_back(std::move(q.name), std::move(q.sql));
  }
  return out;
}

void Database::SetQueryDef(const std::string& name, const std::string& sql) {
  engine_->Require(kSourceDatabase);
  // Judged before CheckAction and PutQuery, so a bad name never reaches the catalog; ' Load' and
  // 'Load ' are both refused with 3001.
  if (name.empty() || text::IsBlank(name.front()) || text::IsBlank(name.back())) {
    throw MakeError(errnum::kInvalidArgument, kSourceDatabase, QueryContext(name, Name()),
                    "a stored query needs a name that neither is empty nor starts or ends "
                    "with a blank");
  }
  // Checking first means a query naming missing tables is never stored.
  engine_->CheckAction(sql, Subject{kSourceDatabase, QueryContext, name, Name()});
  engine_->PutQuery(name, sql, kSourceDatabase);
}

bool Database::DeleteQueryDef(const std::string& name) {
  return engine_->RemoveQuery(name, kSourceDatabase);
}

const ClassInfo& Database::class_info() const noexcept {
  static const ClassInfo info{"Database", &kDatabaseInterface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
