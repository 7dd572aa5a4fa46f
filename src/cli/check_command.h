// zepproc check: what a run of a definition file would meet, found without
// running anything. The definition file, the working database and the script
// file are read, never written: the database is opened read-only (no journal,
// no transaction, no link re-pointed), no script code runs, no program
// starts and no plugin library is loaded.
//
//   check::Report r = check::Inspect("/jobs/nightly.ini", "Task");
//   std::fputs(check::FormatText(r).c_str(), stdout);   // or FormatJson(r)
//   return r.problems() == 0 ? 0 : 1;
//
// The library's own readers do the reading (settings, task lists, link and
// compaction lists, stored-query catalog, link sources, class registry,
// script control), so the check sees what a run would see.
#ifndef ZEPPROC_CLI_CHECK_COMMAND_H_
#define ZEPPROC_CLI_CHECK_COMMAND_H_

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"

namespace zep::cli::check {

// One thing the check looked at, its texts as found: FormatText and
// FormatJson mask every password of a connection text in them.
struct Item {
  std::string group;    // "definition", "database", "link", "task", "script", "compaction"
  std::string where;    // the section ("Define", "Task_3", "NonDSNLink_1") or a file role
  std::string subject;  // what it is about: "key Databse", "query LoadOrders"
  std::string outcome;  // what the run would do with it, or what is wrong
  bool problem = false;
  // Further facts, for JSON and as indented lines of the text form
  // ("current", ";DATABASE=/a.db").
  std::vector<std::pair<std::string, std::string>> details;
};

struct Report {
  std::string definition_file;
  std::vector<Item> items;  // in the order a run meets them
  int problems() const;
};

// Why a definition file cannot be checked at all (missing, unreadable, not a
// regular file, larger than the reader takes, binary): a message naming the
// file, or "" when it can be read.
std::string UnreadableDefinition(const std::string& path);

// Checks the definition file at `path` (which UnreadableDefinition passed)
// with `section` as the main task list's section name. Never changes a file.
Report Inspect(const std::string& path, const std::string& section);

// The report for a person, and as one JSON document (docs/command.md).
std::string FormatText(const Report& report);
std::string FormatJson(const Report& report);

// The command's row: zepproc check DEFINITION [--section NAME] [--json].
Action DefineCheck(CLI::App& sub);

}  // namespace zep::cli::check

#endif  // ZEPPROC_CLI_CHECK_COMMAND_H_
