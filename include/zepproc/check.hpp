// The check of a definition file: what a run of it would meet, found
// without running anything. The definition file, the working database and
// the script file are read, never written: the database is opened read-only
// (no journal, no transaction, no link re-pointed), no script code runs, no
// program starts and no plugin library is loaded.
//
//   std::string why = zep::check::UnreadableDefinition("/jobs/nightly.ini");
//   if (!why.empty()) ...                     // cannot be checked at all
//   zep::check::Report r = zep::check::Inspect("/jobs/nightly.ini", "Task");
//   std::string json = zep::check::FormatJson(r);
//   bool clean = r.problems() == 0;
//
// The library's own readers do the reading (settings, task lists, link and
// compaction lists, stored-query catalog, link sources, class registry,
// script control), so the check sees what a run would see.
#ifndef ZEPPROC_CHECK_HPP_
#define ZEPPROC_CHECK_HPP_

#include <string>
#include <utility>
#include <vector>

#include "zepproc/export.h"

namespace zep::check {

// One thing the check looked at, its texts as found: whoever shows them
// masks the passwords of connection texts in them (FormatJson does).
struct Item {
  std::string group;    // "definition", "database", "link", "task", "script", "compaction"
  std::string where;    // the section ("Define", "Task_3", "NonDSNLink_1") or a file role
  std::string subject;  // what it is about: "key Databse", "query LoadOrders"
  std::string outcome;  // what the run would do with it, or what is wrong
  bool problem = false;
  // Further facts ("current", ";DATABASE=/a.db").
  std::vector<std::pair<std::string, std::string>> details;
};

struct ZEPPROC_API Report {
  std::string definition_file;
  std::vector<Item> items;  // in the order a run meets them
  int problems() const;
};

// Why a definition file cannot be checked at all (missing, unreadable, not a
// regular file, larger than the reader takes, binary): a message naming the
// file, or "" when it can be read.
ZEPPROC_API std::string UnreadableDefinition(const std::string& path);

// Checks the definition file at `path` (which UnreadableDefinition passed)
// with `section` as the main task list's section name. Never changes a file.
ZEPPROC_API Report Inspect(const std::string& path, const std::string& section);

// The report as one JSON document (docs/command.md), every text masked.
ZEPPROC_API std::string FormatJson(const Report& report);

}  // namespace zep::check

#endif  // ZEPPROC_CHECK_HPP_
