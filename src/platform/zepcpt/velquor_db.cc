/*
 * Implements the VelquorDB automation object, whose member table routes late-bound calls to Open,
 * Workspace, TableExists and RelinkTableDefs. Open checks that its three mode numbers are zero,
 * opens the file through the engine singleton and keeps the database and its workspace;
 * TableExists and RelinkTableDefs fall back on them. RelinkTableDefs and PlanRelinkTableDefs share
 * one path: ReadRelinkRows reads the whole tblLinkedTableDefs table first, then RowTarget sets
 * each row's connection text on its link. The plan only checks each refresh and records failures,
 * while the relink refreshes and stops at the first failure. Static initialisation of this file
 * installs DataSourceFile as the engine's data-source resolver.
 */
#include "platform/zepcpt/velquor_db.h"

#include <vector>

#include "platform/automation/members.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sqlite/connection.h"
#include "platform/zepcpt/odbc.h"

namespace zep::zepcpt {
namespace {

// Source given to each error this file raises or rewraps.
constexpr const char* kSource = "ZEPCPT.VelquorDB";

// Open hands the workspace back through an optional by-reference argument,
// which only a caller that passed one sees.
constexpr MemberInfo kVelquorDBMembers[] = {
    Custom<VelquorDB,
           [](VelquorDB& v, CallArgs& a) {
             Ref<dao::Workspace> ws;
             // Argument 3 is the by-reference workspace, so Open fills a local and the flags come
             // from argument 4.
             Ref<dao::Database> db = v.Open(a.Text(0), a.I4(1), a.I4(2), &ws, a.I4(4));
             // The workspace is written back only when the caller passed argument 3.
             if (a.Supplied(3)) a.SetRef(3, Variant::Object(ws.AsDispatch()));
             return Variant::Object(db.AsDispatch());
           }>("Open", 1, kMethod,
              {{"Path", ZEP_VT_BSTR},
               {"Exclusive", ZEP_VT_I4, true, false, "0"},
               {"ReadOnly", ZEP_VT_I4, true, false, "0"},
               {"Workspace", ZEP_VT_VARIANT, true, true},
               {"Flags", ZEP_VT_I4, true, false, "0"}},
              ZEP_VT_DISPATCH),
    Get<&VelquorDB::Workspace>("Workspace", 2),
    Method<&VelquorDB::TableExists>("TableExists", 3, {"Name"}),
    Method<&VelquorDB::RelinkTableDefs>("RelinkTableDefs", 4, {"Database"}),
};

const InterfaceInfo kVelquorDBInterface{"VelquorDB", "{3C53A17D-C77A-477E-B643-6C9446B19B38}",
                                        InterfaceInfo::Rows(kVelquorDBMembers)};

// Looks the DSN up in the user's and the system's data sources; dbq_first false makes the Database
// key win over DBQ.
std::string DataSourceFile(const std::string& dsn) {
  return DataSourceDatabaseFile(dsn, DsnScope::kUserAndSystem, /*dbq_first=*/false);
}

// Runs during static initialisation, so the resolver is in place once this file is loaded; the
// flag itself is never read.
[[maybe_unused]] const bool kOdbcDataSourcesUsed = [] {
  UseOdbcDataSources();
  return true;
}();

struct RelinkRow {
  std::string table;
  std::string connect;
};

// The rows of tblLinkedTableDefs, read whole before any link changes (a
// link cannot be re-pointed while a statement reads).
std::vector<RelinkRow> ReadRelinkRows(dao::Database& db) {
  std::shared_ptr<dao::Connection> held = db.connection();
  // The table re-points linked tables, which only the SQLite engine has.
  if (!held) db.engine()->RequireLinks(kLinkedTableDefs, kSource);
  dao::Connection& conn = *held;
  std::string context =
      std::string("table ") + kLinkedTableDefs + " in " + dao::FileContext(conn.path());
  dao::Statement s =
      conn.PrepareFixed("SELECT TableName, Connect FROM main.tblLinkedTableDefs", kSource, context);
  std::vector<RelinkRow> rows;
  // A NULL column reads as an empty string; the byte count is taken after the text, so the string
  // keeps the column's full length.
  auto text = [&](int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), column));
    return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(s.get(), column));
  };
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) rows.push_back({text(0), text(1)});
  // Any end other than SQLITE_DONE raises the engine error for this table, and the rows read so
  // far are dropped.
  if (rc != SQLITE_DONE) throw dao::EngineError(conn.raw(), rc, kSource, context);
  return rows;
}

// Open("a.db", 1, 0) raises 5 with "... Open of 'a.db' takes Exclusive = 0 (shared, read-write),
// not 1".
void RequireZero(int32_t value, const char* argument, const std::string& path) {
  if (value == 0) return;
  throw Error(err::kInvalidArgument, kSource,
              "Invalid procedure call or argument: Open of '" + path + "' takes " + argument +
                  " = 0 (shared, read-write), not " + std::to_string(value));
}

}  // namespace

void UseOdbcDataSources() { dao::SetDataSourceResolver(&DataSourceFile); }

Ref<dao::Database> VelquorDB::Open(const std::string& path, int32_t exclusive, int32_t read_only,
                                   Ref<dao::Workspace>* ws, int32_t flags) {
  // The checks come before the open, so a bad mode opens nothing and leaves the kept database
  // unchanged.
  RequireZero(exclusive, "Exclusive", path);
  RequireZero(read_only, "ReadOnly", path);
  RequireZero(flags, "Flags", path);
  Ref<dao::Database> db = dao::DBEngine::Instance()->OpenDatabase(path);
  // Replaces the previous database and workspace; whoever holds the old ones keeps them.
  database_ = db;
  workspace_ = db->workspace();
  if (ws != nullptr) *ws = workspace_;
  return db;
}

bool VelquorDB::TableExists(const std::string& name) {
  // A closed database answers false instead of being asked.
  if (!database_ || !database_->IsOpen()) return false;
  return database_->TableExists(name);
}

namespace {

// Row numbers start at 1: index 1 with TableName Orders gives "tblLinkedTableDefs row 2 (TableName
// 'Orders')".
std::string RowPlace(size_t i, const RelinkRow& row) {
  return std::string(kLinkedTableDefs) + " row " + std::to_string(i + 1) + " (TableName '" +
         row.table + "')";
}

// The link a row re-points, its connection text already set to the row's,
// or null when the link has that text already; `current` receives the text
// the link has now.
Ref<dao::TableDef> RowTarget(dao::Database& db, const RelinkRow& row, std::string* current) {
  // An empty TableName is refused before any lookup.
  if (row.table.empty()) {
    throw dao::MakeError(dao::errnum::kInvalidArgument, kSource, "the row names no table");
  }
  Ref<dao::TableDef> table = db.TableDefs(row.table);
  *current = table->Connect();
  // Exact text: on Linux two paths that differ in letter case are two files.
  if (table->Connect() == row.connect) return nullptr;
  table->SetConnect(row.connect);
  return table;
}

}  // namespace

std::vector<RelinkStep> PlanRelinkTableDefs(dao::Database& db) {
  std::vector<RelinkStep> steps;
  // Without the table the plan is empty.
  if (!db.TableExists(kLinkedTableDefs)) return steps;
  std::vector<RelinkRow> rows = ReadRelinkRows(db);
  for (size_t i = 0; i < rows.size(); ++i) {
    // current starts empty and repoint false; they change only as far as RowTarget and the check
    // get before any error.
    RelinkStep step{RowPlace(i, rows[i]), rows[i].table, "", rows[i].connect, false, ""};
    try {
      if (Ref<dao::TableDef> table = RowTarget(db, rows[i], &step.current)) {
        table->CheckRefreshLink();
        step.repoint = true;
      }
    } catch (const Error& e) {
      step.problem = e.description();
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

void VelquorDB::RelinkTableDefs(const DispatchPtr& database) {
  // A null argument keeps the database opened last; anything else must be a Database, or 13 is
  // raised.
  Ref<dao::Database> db = database_;
  if (database) {
    db = RefFrom<dao::Database>(database);
    if (!db) {
      throw Error(err::kTypeMismatch, kSource,
                  "Type mismatch: RelinkTableDefs takes a Database object");
    }
  }
  // 91 when neither source gives an open database.
  if (!db || !db->IsOpen()) {
    throw Error(err::kObjectNotSet, kSource,
                "Object variable or With block variable not set: RelinkTableDefs needs an open "
                "database");
  }
  if (!db->TableExists(kLinkedTableDefs)) return;
  // All rows are read before the first link changes.
  std::vector<RelinkRow> rows = ReadRelinkRows(*db);
  for (size_t i = 0; i < rows.size(); ++i) {
    try {
      std::string current;
      if (Ref<dao::TableDef> table = RowTarget(*db, rows[i], &current)) table->RefreshLink();
    } catch (const Error& e) {
      // Only zep::Error is rewrapped, keeping its number, taking source kSource and a description
      // led by the row's place; other exceptions pass unchanged.
      throw Error(e.number(), kSource, RowPlace(i, rows[i]) + ": " + e.description());
    }
  }
}

const ClassInfo& VelquorDB::class_info() const noexcept {
  static const ClassInfo info{"VelquorDB", &kVelquorDBInterface, nullptr, {}};
  return info;
}

}  // namespace zep::zepcpt
