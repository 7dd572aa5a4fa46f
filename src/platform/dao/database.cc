#include "platform/dao/database.h"

#include "platform/dao/recordset.h"

#include <limits>

#include "platform/automation/dispatch.h"
#include "platform/automation/shortened.h"
#include "platform/automation/text.h"
#include "platform/dao/catalog.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/query_def.h"
#include "platform/dao/workspace.h"

namespace zep::dao {
namespace {

const InterfaceInfo kDatabaseInterface{
    "Database",
    "{A39C2561-972B-4AF3-A710-B99B35DC087B}",
    {
        {"Name", 1, kGet, {}, ZEP_VT_BSTR},
        {"Close", 2, kMethod, {}},
        {"Execute", 3, kMethod, {{"Query", ZEP_VT_BSTR}, {"Options", ZEP_VT_I4, true, false, "0"}}},
        {"RecordsAffected", 4, kGet, {}, ZEP_VT_I4},
        {"QueryDefs", 5, kGet, {{"Name", ZEP_VT_BSTR}}, ZEP_VT_DISPATCH},
        {"TableDefs", 6, kGet, {{"Name", ZEP_VT_BSTR}}, ZEP_VT_DISPATCH},
        {"OpenRecordset", 7, kMethod, {{"Source", ZEP_VT_BSTR}}, ZEP_VT_DISPATCH},
    },
};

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
  if (name.empty() || text::IsBlank(name.front()) || text::IsBlank(name.back())) {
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
  static const ClassInfo info{
      "Database",
      &kDatabaseInterface,
      nullptr,
      {
          Bind<Database>(1, kGet, [](Database& d, CallArgs&) { return Variant::Text(d.Name()); }),
          Bind<Database>(2, kMethod,
                         [](Database& d, CallArgs&) {
                           d.Close();
                           return Variant();
                         }),
          Bind<Database>(3, kMethod,
                         [](Database& d, CallArgs& a) {
                           d.Execute(a.Text(0), a.I4(1));
                           return Variant();
                         }),
          Bind<Database>(4, kGet,
                         [](Database& d, CallArgs&) { return Variant::I4(d.RecordsAffected()); }),
          Bind<Database>(5, kGet,
                         [](Database& d, CallArgs& a) {
                           return Variant::Object(d.QueryDefs(a.Text(0)).AsDispatch());
                         }),
          Bind<Database>(6, kGet,
                         [](Database& d, CallArgs& a) {
                           return Variant::Object(d.TableDefs(a.Text(0)).AsDispatch());
                         }),
          Bind<Database>(7, kMethod,
                         [](Database& d, CallArgs& a) {
                           return Variant::Object(d.OpenRecordset(a.Text(0)).AsDispatch());
                         }),
      },
  };
  return info;
}

}  // namespace zep::dao
