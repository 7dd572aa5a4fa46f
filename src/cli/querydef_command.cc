// zepproc querydef list|show|set|delete: the stored queries of a working
// database, the ones that SQL tasks name. Everything goes through the
// database engine, so the command obeys the same rules as a run: the database
// must already exist, and a query is checked as an action statement before it
// is stored.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "report.h"
#include "zepproc/maintenance.hpp"

namespace zep::cli {

namespace {

struct QueryDefArgs {
  std::string database, name, sql;
};

// The SQL text on one line: every run of line ends and tabs becomes a blank.
std::string OneLine(std::string_view sql) {
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (c == '\r' || c == '\n' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

void AddDatabase(CLI::App& sub, QueryDefArgs& a) {
  sub.add_option("DATABASE", a.database, "working database (an existing SQLite file)")->required();
}

void AddName(CLI::App& sub, QueryDefArgs& a) {
  sub.add_option("NAME", a.name, "name of the stored query (letter case ignored)")->required();
}

int List(const QueryDefArgs& a) {
  std::vector<zep::StoredQuery> queries = zep::ListQueryDefs(a.database);
  size_t width = 0;
  for (const auto& [name, sql] : queries) width = std::max(width, Columns(name));
  for (const auto& [name, sql] : queries) {
    fmt::print("{}{}  {}\n", Printable(name), std::string(width - Columns(name), ' '),
               Printable(OneLine(sql)));
  }
  return kExitTrue;
}

int Show(const QueryDefArgs& a) {
  std::string sql = zep::QueryDefSQL(a.database, a.name);
  if (sql.empty() || sql.back() != '\n') sql += '\n';
  fmt::print("{}", sql);
  return kExitTrue;
}

int Set(const QueryDefArgs& a) {
  zep::SetQueryDef(a.database, a.name, a.sql);
  return kExitTrue;
}

int Delete(const QueryDefArgs& a) {
  if (!zep::DeleteQueryDef(a.database, a.name)) {
    PrintMessage("no stored query '" + a.name + "' in '" + a.database + "'");
    return kExitFalse;
  }
  return kExitTrue;
}

Action DefineList(CLI::App& sub) {
  auto a = std::make_shared<QueryDefArgs>();
  AddDatabase(sub, *a);
  return [a] { return List(*a); };
}

Action DefineShow(CLI::App& sub) {
  auto a = std::make_shared<QueryDefArgs>();
  AddDatabase(sub, *a);
  AddName(sub, *a);
  return [a] { return Show(*a); };
}

Action DefineSet(CLI::App& sub) {
  auto a = std::make_shared<QueryDefArgs>();
  AddDatabase(sub, *a);
  AddName(sub, *a);
  sub.add_option("SQL", a->sql,
                 "one action statement (INSERT, UPDATE, DELETE, CREATE ...); the tables it "
                 "names must exist. Put -- before it when it starts with '-'")
      ->required();
  return [a] { return Set(*a); };
}

Action DefineDelete(CLI::App& sub) {
  auto a = std::make_shared<QueryDefArgs>();
  AddDatabase(sub, *a);
  AddName(sub, *a);
  return [a] { return Delete(*a); };
}

constexpr Command kQueryDefCommands[] = {
    {"list", "List the stored queries: name and SQL, one per line, by name", DefineList},
    {"show", "Print the SQL of one stored query", DefineShow},
    {"set", "Store a query, replacing one of the same name", DefineSet},
    {"delete", "Delete a stored query (exit status 1 when there was none)", DefineDelete},
};

}  // namespace

Action DefineQueryDef(CLI::App& sub) { return DefineGroup(sub, kQueryDefCommands); }

}  // namespace zep::cli
