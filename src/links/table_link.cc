/*
 * Gives the link phase its view of table definitions. The current connection is read, and a new
 * one is written and re-attached, through the application's working database, which is looked up
 * on each call and raises an error when none is open. ExternalLink's Changed and Update use these
 * helpers, with UpperCase for the case-blind comparison and MaskSecrets before texts are logged or
 * shown.
 */
#include "links/table_link.h"

#include "object_model/run_notes.h"

#include <algorithm>

#include "platform/automation/dispatch.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/database.h"

namespace zep::links {

std::string UpperCase(std::string s) {
  // Only a to z change; bytes outside ASCII pass through, so "dsn=é" becomes "DSN=é".
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return s;
}

std::string MaskSecrets(const std::string& connect) { return dao::MaskConnect(connect); }

namespace {

// The run's working database; 91 when none is open.
Ref<dao::Database> WorkingDatabase(Application& app, const std::string& table) {
  Ref<dao::Database> db = RefFrom<dao::Database>(app.Database());
  if (!db) throw NoDatabaseError(app, "linked table '" + table + "'");
  return db;
}

}  // namespace

std::string CurrentConnect(Application& app, const std::string& table) {
  return WorkingDatabase(app, table)->TableDefs(table)->Connect();
}

void Repoint(Application& app, const std::string& table, const std::string& connect) {
  Ref<dao::TableDef> def = WorkingDatabase(app, table)->TableDefs(table);
  // The connection is set before RefreshLink, so the table is re-attached using the new text.
  def->SetConnect(connect);
  def->RefreshLink();
}

}  // namespace zep::links
