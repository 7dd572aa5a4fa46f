// The host entry points of maintenance.hpp, over the engine, the registry,
// the compaction of a definition file and the progress window.
#include "zepproc/maintenance.hpp"

#include <type_traits>
#include <utility>

#include "core/compact_from_definition.h"
#include "core/resolver.h"
#include "platform/automation/registry.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/db_engine.h"
#include "progress/progress_window.h"

namespace zep {

namespace {

// Opens the working database, runs `use` on it and closes it again (as a run
// does at its end; when `use` throws, the database goes with its last
// reference instead).
template <class Use>
auto WithDatabase(const std::string& path, Use use) {
  // Each call opens the database afresh and closes it before returning, so no handle is kept
  // between the entry points below.
  Ref<dao::Database> db = dao::DBEngine::Instance()->OpenDatabase(path);
  // The branch is chosen at compile time. A use that returns void has no result to store, so that
  // branch only runs it and closes.
  if constexpr (std::is_void_v<decltype(use(*db))>) {
    use(*db);
    db->Close();
  } else {
    auto result = use(*db);
    // Close comes after the result is taken, so whatever use returns is built while the database
    // is still open.
    db->Close();
    return result;
  }
}

}  // namespace

std::vector<StoredQuery> ListQueryDefs(const std::string& database) {
  return WithDatabase(database, [](dao::Database& db) {
    std::vector<StoredQuery> out;
    // The name and SQL text of each stored query are moved into the public record.
    for (auto& [name, sql] : db.ListQueryDefs()) out.push_back({std::move(name), std::move(sql)});
    return out;
  });
}

std::string QueryDefSQL(const std::string& database, const std::string& name) {
  return WithDatabase(database, [&](dao::Database& db) { return db.QueryDefs(name)->SQL(); });
}

void SetQueryDef(const std::string& database, const std::string& name, const std::string& sql) {
  WithDatabase(database, [&](dao::Database& db) { db.SetQueryDef(name, sql); });
}

bool DeleteQueryDef(const std::string& database, const std::string& name) {
  return WithDatabase(database, [&](dao::Database& db) { return db.DeleteQueryDef(name); });
}

std::vector<LinkedTable> ListLinks(const std::string& database) {
  return WithDatabase(database, [](dao::Database& db) {
    std::vector<LinkedTable> out;
    for (auto& l : db.ListLinks()) {
      // The fields carry over in order: the name, the connect text, the source table and the
      // problem text found for the link.
      out.push_back({std::move(l.name), std::move(l.connect), std::move(l.source_table),
                     std::move(l.problem)});
    }
    return out;
  });
}

void SetLink(const std::string& database, const std::string& name, const std::string& connect,
             const std::string& source_table) {
  WithDatabase(database, [&](dao::Database& db) { db.SetLink(name, connect, source_table); });
}

bool DeleteLink(const std::string& database, const std::string& name) {
  return WithDatabase(database, [&](dao::Database& db) { return db.DeleteLink(name); });
}

int CompactFromDefinition(const std::string& definition, bool progress_lines) {
  // Returns the status of RunFromCommandLine unchanged: 0 when the compaction succeeded and 1 when
  // it answered false. Its errors pass through to the caller.
  return compaction::RunFromCommandLine(definition, progress_lines);
}

std::string ClassRegistrationFolder() { return registry::WriteFolder().string(); }

std::vector<std::string> ClassRegistrationFiles() {
  std::vector<std::string> names;
  // Gives one file name per built-in class, its progid with '.ini' added, in the order Builtins
  // lists them.
  for (const auto& c : registry::Builtins()) names.push_back(c.progid + ".ini");
  return names;
}

void CheckDefinitionFile(const std::string& path, const std::string& source) {
  // The source is handed on as a C string, so it ends at its first NUL.
  core::CheckDefinitionFile(path, source.c_str());
}

void SetProgressView(ProgressView view) {
  // Maps the public choice one to one onto the progress module's choice. A value outside the four
  // named ones does nothing.
  switch (view) {
    case ProgressView::kAuto:
      return progress::SetViewChoice(progress::ViewChoice::kAuto);
    case ProgressView::kWindow:
      return progress::SetViewChoice(progress::ViewChoice::kWindow);
    case ProgressView::kTerminal:
      return progress::SetViewChoice(progress::ViewChoice::kTerminal);
    case ProgressView::kNone:
      return progress::SetViewChoice(progress::ViewChoice::kNone);
  }
}

void HoldProgressWindows() { progress::WindowHold hold(true); }

std::string MaskSecrets(std::string_view text) { return dao::MaskSecrets(text); }

}  // namespace zep
