// The check of a definition file, its working database and its script file
// (zepproc/check.hpp), and its JSON form.
#include "zepproc/check.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "compaction/compaction.h"
#include "core/application.h"
#include "core/json_text.h"
#include "links/table_link.h"
#include "platform/automation/enumerator.h"
#include "platform/automation/registry.h"
#include "platform/automation/regular_file.h"
#include "platform/automation/text.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/sqlite/connection.h"
#include "platform/profile/profile.h"
#include "platform/script/script_control.h"
#include "platform/zepcpt/utility.h"
#include "platform/zepcpt/velquor_db.h"
#include "tasks/script_setup.h"
#include "tasks/tasks.h"
#include "zepproc/application.hpp"

namespace zep::check {

using dao::MaskSecrets;

namespace {

constexpr std::string_view kDefineKeys[] = {
    "LogFile",        "Description",         "Relink",
    "Database",       "ScriptTimeOut",       "ScriptAllowUI",
    "ScriptLanguage", "ScriptUseSafeSubset", "KeepCompactCopies"};
// The keys a NonDSNLink_<n> section may hold.
constexpr std::string_view kLinkKeys[] = {"TableName", "Connect"};
// The keys an AutoCompact_<n> section may hold.
constexpr std::string_view kCompactKeys[] = {"DSN", "File"};
// Stems of the numbered lists; ListNumber matches them without regard to case, so "nondsnlink_2"
// belongs to the link list.
constexpr const char* kLinkStem = "NonDSNLink";
constexpr const char* kCompactStem = "AutoCompact";
constexpr const char* kAfterCommitStem = "AfterCommitTask";

// The keys CheckKeys accepts in the Define section, matched without regard to case; any other key
// there is reported together with the nearest of these.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "<stem>_<digits>": the number as written, or "" when `section` is not a
// section of that list.
std::string_view ListNumber(std::string_view section, std::string_view stem) {
  // At least one character must follow the underscore, so "AutoCompact_" is not a list section;
  // the size test also keeps the index of the underscore in range.
  if (section.size() <= stem.size() + 1 || section[stem.size()] != '_') return {};
  if (!text::EqualsNoCase(section.substr(0, stem.size()), stem)) return {};
  std::string_view digits = section.substr(stem.size() + 1);
  // Digits only: "AutoCompact_2a" and "AutoCompact_-1" give "".
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
  }
  // Leading zeros are kept ("007"), so that CheckSections can tell them apart from the numbers the
  // run reads.
  return digits;
}

// Damerau-Levenshtein distance (adjacent swaps count 1) without regard to
// ASCII case, for the nearest known key of a misspelt one.
size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
  // table has (a+1) by (b+1) cells.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Against an empty prefix the distance is the other prefix's length.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = text::AsciiLower(a[i - 1]) == text::AsciiLower(b[j - 1]) ? 0 : 1;
      // Deletion, insertion, or substitution (cost 0 when the characters match).
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // An adjacent swap costs 1 instead of 2: "Relnik" against "Relink" gives 1.
      if (i > 1 && j > 1 && text::AsciiLower(a[i - 1]) == text::AsciiLower(b[j - 2]) &&
          text::AsciiLower(a[i - 2]) == text::AsciiLower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// A list of numbered sections: its stem, its keys, how many the run reads,
// and why the list ends where it does.
struct NumberedList {
  std::string stem;
  std::span<const std::string_view> keys;
  // How many sections of the list the run reads; a section numbered above this is never read.
  int32_t count = 0;
  // Appended to the message of a never-read section when the section that ends the list exists.
  const char* end_reason;  // "names no task"
};

// Walks the steps of a run against the Application without running them. Each finding goes into
// the report as one item.
class Inspector {
 public:
  // Keeps references to `report` and `app`, so both must outlive the Inspector.
  Inspector(Report& report, core::ApplicationImpl& app, std::string section)
      : report_(report), app_(app), main_section_(std::move(section)) {}

  // The order matters. Settings give the database path, and the database must be open before links
  // and queries can be looked at. The task lists fill scripts_ before CheckScripts reads it.
  // CheckSections comes last because it needs every list's count.
  void Run() {
    ReadSettings();
    OpenDatabase();
    CheckLinks();
    // The rest reads the database in one read transaction: one consistent
    // view, and one shared lock instead of one per statement. (Links are
    // looked at before: a look may attach a source, which a transaction
    // does not allow.)
    BeginReading();
    // The main list comes before the after-commit list, so a schema change in the main list also
    // softens query problems in the after-commit list.
    CheckTaskList(main_section_);
    CheckTaskList(kAfterCommitStem);
    CheckScripts();
    CheckCompaction();
    CheckSections();
    if (db_) {
      // The Application lets go of the database before it is closed; a failing close is ignored
      // because the report is already complete.
      app_.InspectDatabase(nullptr);
      try {
        db_->Close();  // ends the read transaction
      } catch (const Error&) {
      }
    }
  }

 private:
  // The returned reference is valid only until the next Add, since push_back may reallocate;
  // scripts_ keeps indexes for that reason.
  Item& Add(std::string group, std::string where, std::string subject, std::string outcome,
            bool problem = false) {
    report_.items.push_back(
        {std::move(group), std::move(where), std::move(subject), std::move(outcome), problem, {}});
    return report_.items.back();
  }

  void ReadSettings() {
    try {
      // settings_failed_ lets OpenDatabase tell an empty path that was never read from one that is
      // missing.
      app_.ReadSettings();
    } catch (const Error& e) {
      // The run stops here too; the keys after the failing one keep their
      // defaults.
      Add("definition", "Define", "settings", "the run stops at them: " + e.description(), true);
      settings_failed_ = true;
    }
  }

  void OpenDatabase() {
    const std::string& path = app_.database_path();
    // With settings that failed, the missing path is not a problem of its own: the failure is
    // already reported.
    if (path.empty()) {
      if (settings_failed_) {
        Add("database", "Define", "key Database", "not read: the settings stopped before it");
      } else {
        Add("database", "Define", "key Database",
            "missing or empty: a run needs the path of its working database", true);
      }
      return;
    }
    try {
      // Opened read-only, then lent to the Application so that the links' and tasks' lookups see
      // it.
      db_ = dao::DBEngine::Instance()->OpenDatabase(path, dao::Access::kReadOnly);
      app_.InspectDatabase(db_);
      Add("database", "Define", "database " + path, "opens (read-only for this check)");
    } catch (const Error& e) {
      std::string outcome = "does not open: " + e.description();
      // A non-empty "<path>-journal" beside the database adds a hint to the failure.
      struct stat st {};
      std::string journal = path + "-journal";
      if (::stat(journal.c_str(), &st) == 0 && st.st_size > 0) {
        outcome += " (the journal '" + journal +
                   "' is there: a program stopped in the middle of a transaction, or one is "
                   "running now; a run, which opens the database for writing, first rolls "
                   "such a transaction back)";
      }
      Add("database", "Define", "database " + path, outcome, true);
    }
  }

  void BeginReading() {
    // Without a database, or without a connection (a server database), no transaction is begun.
    if (!db_) return;
    try {
      // One snapshot for every read; a server database reads each in its own.
      if (auto conn = db_->connection())
        conn->ExecFixed("BEGIN", "zepproc check", app_.database_path());
    } catch (const Error&) {
      // Statements then read in their own transactions, as they would anyway.
    }
  }

  // Default outcome of the link and query items when db_ is null.
  static constexpr const char* kNoDatabase = "not checked: the working database did not open";

  void CheckLinks() {
    Ref<ExternalLinks> links = app_.ExternalLinks();
    // Recorded for CheckSections even when the database did not open.
    link_count_ = links->Count();
    // The relink table goes first, in the order the run follows.
    if (db_) CheckRelinkTable();
    int32_t n = 0;
    ForEach(links->NewEnum(), [&](const Variant& v) {
      Ref<ExternalLink> link = RefFrom<ExternalLink>(v.ToObject());
      std::string table = link->Value("TableName").ToText();
      std::string wanted = link->Value("Connect").ToText();
      // Links are numbered from 1 in enumeration order, so the first is "NonDSNLink_1".
      Item& item =
          Add("link", kLinkStem + ("_" + std::to_string(++n)), "linked table " + table, "");
      item.details.push_back({"wanted", wanted});
      if (!db_) {
        item.outcome = kNoDatabase;
        return;
      }
      try {
        // "current" goes in front, so the details read current then wanted, as in
        // CheckRelinkTable.
        item.details.insert(item.details.begin(), {"current", links::CurrentConnect(app_, table)});
        if (!link->Changed()) {
          item.outcome = "up to date: left as it is";
          return;
        }
        // A trial re-point on the table's definition. Any error from it becomes this item's
        // problem.
        Ref<dao::TableDef> def = db_->TableDefs(table);
        def->SetConnect(wanted);
        def->CheckRefreshLink();
        item.outcome = "would be re-pointed";
      } catch (const Error& e) {
        item.outcome = "cannot be re-pointed: " + e.description();
        item.problem = true;
      }
    });
  }

  // The rows of tblLinkedTableDefs, which the run follows before the link
  // sections. Each is looked at against the links as they are now; the run
  // stops at the first row that fails.
  void CheckRelinkTable() {
    std::vector<zepcpt::RelinkStep> steps;
    try {
      // A plan that cannot be read gives one problem item and no rows.
      steps = zepcpt::PlanRelinkTableDefs(*db_);
    } catch (const Error& e) {
      Add("link", zepcpt::kLinkedTableDefs, std::string("table ") + zepcpt::kLinkedTableDefs,
          "cannot be read: " + e.description(), true);
      return;
    }
    for (const zepcpt::RelinkStep& step : steps) {
      // A step's problem text outranks its repoint flag.
      Item& item = Add("link", step.place, "linked table " + step.table,
                       !step.problem.empty() ? "cannot be re-pointed: " + step.problem
                       : step.repoint        ? "would be re-pointed"
                                             : "up to date: left as it is",
                       !step.problem.empty());
      item.details.push_back({"current", step.current});
      item.details.push_back({"wanted", step.wanted});
    }
  }

  void CheckTaskList(const std::string& section) {
    // ListFor is reached through the implementation class.
    auto* tasks = dynamic_cast<tasks::TasksImpl*>(app_.Tasks().get());
    const std::vector<Ref<Task>>* list = nullptr;
    try {
      list = &tasks->ListFor(section);
    } catch (const Error& e) {
      Add("task", section, "task list " + section, "cannot be read: " + e.description(), true);
      // On failure the collection's Count still gives CheckSections a bound for this list.
      task_counts_.push_back({section, tasks->Count()});
      return;
    }
    task_counts_.push_back({section, static_cast<int32_t>(list->size())});
    for (const Ref<Task>& task : *list) CheckTask(section, *task);
  }

  void CheckTask(const std::string& list, Task& task) {
    // Where the task sits, e.g. "AfterCommitTask_3" for task number 3 of that list.
    std::string where = list + "_" + task.Value("Number").ToText();
    std::string name = task.Value("Name").ToText();
    // Task types other than these four add no item.
    switch (task.Value("TaskType").ToI4()) {
      case zepProcessSQL:
        CheckQuery(where, name);
        break;
      case zepProcessEXE:
        CheckProgram(where, name);
        break;
      case zepProcessDLL: {
        // An empty reason means the class can be created.
        std::string why = registry::CreationProblem(name);
        Add("task", where, "plugin class " + name,
            why.empty() ? "registered: created and started by the run"
                        : "cannot be created: " + why,
            !why.empty());
        break;
      }
      case zepProcessScript: {
        // The outcome stays empty for CheckScripts or NotChecked to fill, unless ScriptTimeOut
        // fails to convert.
        Item& item = Add("task", where, "script procedure " + name, "");
        try {
          // The value is converted only to see whether it converts.
          task.Value("ScriptTimeOut").ToI4();
        } catch (const Error& e) {
          item.outcome = "ScriptTimeOut is not a number: " + e.description();
          item.problem = true;
        }
        // An index, not a reference, since later Adds may move the items.
        scripts_.push_back({report_.items.size() - 1, name});
        break;
      }
      default:
        break;
    }
  }

  void CheckQuery(const std::string& where, const std::string& name) {
    // If db_ is null, the item keeps the outcome it starts with.
    Item& item = Add("task", where, "query " + name, kNoDatabase);
    if (!db_) return;
    std::string sql;
    try {
      Ref<dao::QueryDef> q = db_->QueryDefs(name);
      sql = q->SQL();
      q->Check();
      item.outcome = "prepares";
    } catch (const Error& e) {
      // Empty SQL means the lookup itself failed, so the query is reported missing. Otherwise the
      // text exists but does not prepare.
      item.outcome = (sql.empty() ? "is missing: " : "does not prepare: ") + e.description();
      item.problem = true;
      // A query that fails after a CREATE, DROP or ALTER query in either list is a warning, not a
      // problem.
      if (!sql.empty() && schema_changed_earlier_) {
        // A query may need a table that an earlier task of the run creates.
        item.problem = false;
        item.outcome +=
            " (an earlier task changes the schema: if it makes what this query "
            "needs, the run will find it)";
      }
    }
    // The verb is looked at only after the query's own check, so it affects later queries only. "
    // create table t" counts as CREATE; a missing query has empty SQL and counts as none.
    std::string_view head = Trim(sql);
    for (std::string_view verb : {"CREATE", "DROP", "ALTER"}) {
      if (head.size() >= verb.size() && text::EqualsNoCase(head.substr(0, verb.size()), verb)) {
        schema_changed_earlier_ = true;
      }
    }
  }

  void CheckProgram(const std::string& where, const std::string& command_line) {
    Item& item = Add("task", where, "program", "");
    try {
      // If ProgramOf throws, the subject stays "program" and the outcome is its error.
      std::string program = tasks::ProgramOf(command_line).string();
      item.subject = "program " + program;
      struct stat st {};
      // A failing stat reports errno's text, e.g. for a missing file.
      if (::stat(program.c_str(), &st) != 0) {
        item.outcome = std::string("cannot be started: ") + std::strerror(errno);
        item.problem = true;
      } else if (S_ISDIR(st.st_mode)) {
        item.outcome = "cannot be started: it is a directory";
        item.problem = true;
      } else if (::access(program.c_str(), X_OK) != 0) {
        item.outcome = "cannot be started: not executable";
        item.problem = true;
      } else {
        item.outcome = "executable: started by the run, which does not wait for it";
      }
    } catch (const Error& e) {
      item.outcome = e.description();
      item.problem = true;
    }
  }

  void CheckScripts() {
    // Without script tasks the script file is not looked for.
    if (scripts_.empty()) return;
    std::string file;
    std::string code;
    try {
      file = tasks::ScriptFileFor(report_.definition_file);
      // Read as the run reads it: a regular file only, never waiting on a FIFO.
      std::string problem;
      std::optional<std::string> text = files::ReadRegular(file, &problem);
      if (!text) {
        Add("script", "script file", "script file " + file,
            "cannot be read (looked for .scr, then .vbs, then .js beside the definition file)",
            true);
        NotChecked("the script file cannot be read");
        return;
      }
      code = std::move(*text);
    } catch (const Error& e) {
      Add("script", "script file", "script file", e.description(), true);
      NotChecked("no script file");
      return;
    }
    std::vector<std::string> names;
    for (const auto& s : scripts_) names.push_back(s.name);
    std::vector<bool> declared;
    try {
      auto control = MakeRef<script::ScriptControl>();
      control->SetLanguage(app_.ScriptLanguage());
      // One flag per name, in the order of scripts_.
      declared = control->DeclaresProcedures(code, names);
    } catch (const Error& e) {
      Add("script", "script file", "script file " + file,
          "does not compile as " + app_.ScriptLanguage() + ": " + e.description(), true);
      NotChecked("the script file does not compile");
      return;
    }
    Add("script", "script file", "script file " + file, "compiles as " + app_.ScriptLanguage());
    for (size_t i = 0; i < scripts_.size(); ++i) {
      Item& item = report_.items[scripts_[i].item];
      // Items already marked as a problem (a bad ScriptTimeOut) keep their outcome.
      if (item.problem) continue;
      item.problem = !declared[i];
      item.outcome = declared[i] ? "declared in the script file"
                                 : "not declared in the script file (no function of that name "
                                   "at its top level)";
    }
  }

  void NotChecked(const std::string& why) {
    // Fills only empty outcomes, so a ScriptTimeOut problem keeps its own text.
    for (const auto& s : scripts_) {
      Item& item = report_.items[s.item];
      if (item.outcome.empty()) item.outcome = "not checked: " + why;
    }
  }

  void CheckCompaction() {
    Ref<AutoCompacts> compacts = app_.AutoCompacts();
    compact_count_ = compacts->Count();
    bool keep = false;
    try {
      // A value that does not convert is reported, and `keep` stays false for the messages below.
      keep = zepcpt::TextToBoolean(
          Variant::Text(app_.GetProfileString("Define", "KeepCompactCopies", "")));
    } catch (const Error& e) {
      Add("compaction", "Define", "key KeepCompactCopies", e.description(), true);
    }
    ForEach(compacts->NewEnum(), [&](const Variant& v) {
      Ref<AutoCompact> entry = RefFrom<AutoCompact>(v.ToObject());
      std::string where = std::string(kCompactStem) + "_" + entry->Value("Number").ToText();
      // Whether the entry is a data source or a file changes only its subject.
      bool dsn = entry->Value("Type").ToI4() == zepCompactDSN;
      std::string name = entry->Value("Name").ToText();
      Item& item = Add("compaction", where, (dsn ? "data source " : "file ") + name, "");
      std::string file = entry->GetFileName();
      std::string absolute;
      if (file.empty()) {
        item.outcome = "cannot be compacted: the data source names no database file";
        item.problem = true;
      } else if (auto problem = dao::CheckDatabaseFile(file, &absolute)) {
        item.outcome = "cannot be compacted: '" + file + "': " + problem->detail;
        item.problem = true;
      } else {
        std::string copy = compaction::CompactCopyPath(file);
        item.outcome = "would be compacted in place through the copy " + copy +
                       (keep ? ", which is kept" : ", which is deleted afterwards");
        item.details.push_back({"file", file});
        item.details.push_back({"copy", copy});
      }
    });
  }

  // Unknown keys of known sections, and sections of a list that the run
  // never reads because the list ends before them.
  void CheckSections() {
    // The definition file is loaded again here to see its raw sections and keys.
    std::shared_ptr<const profile::ProfileFile> file = profile::Load(report_.definition_file);
    std::vector<NumberedList> lists;
    // One list per task list checked, each bounded by the count found for it.
    for (const auto& [stem, count] : task_counts_) {
      lists.push_back({stem, tasks::TaskKeys(), count, "names no task"});
    }
    lists.push_back({kLinkStem, kLinkKeys, link_count_, "has no TableName"});
    lists.push_back({kCompactStem, kCompactKeys, compact_count_, "has neither DSN nor File"});
    for (const std::string& section : file->SectionNames()) {
      std::span<const std::string_view> keys;
      if (text::EqualsNoCase(section, "Define")) keys = kDefineKeys;
      // A list section takes that list's keys, replacing the Define keys for a section that is
      // both.
      for (const NumberedList& list : lists) {
        std::string_view digits = ListNumber(section, list.stem);
        if (digits.empty()) continue;
        keys = list.keys;
        // Canonical means at most nine digits with no leading zero: "Task_05" is not canonical.
        // Nine digits always fit std::stol.
        bool canonical = digits.size() <= 9 && digits[0] != '0';
        if (!canonical || std::stol(std::string(digits)) > list.count) {
          // The first number the run looked for and did not find: a count of 3 gives "<stem>_4".
          std::string end = list.stem + "_" + std::to_string(list.count + 1);
          std::string why =
              file->HasSection(end) ? end + " " + list.end_reason : "there is no section " + end;
          Add("definition", section, "section " + section,
              canonical ? "never read: the list ends before it, because " + why
                        : "never read: list numbers are written without leading zeros",
              true);
        }
      }
      // Sections of no known kind have their keys left unchecked.
      if (!keys.empty()) CheckKeys(*file, section, keys);
    }
  }

  void CheckKeys(const profile::ProfileFile& file, const std::string& section,
                 std::span<const std::string_view> keys) {
    // The section's entries are separated by NUL characters.
    std::string text = file.SectionText(section);
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t end = rest.find('\0');
      std::string_view entry = rest.substr(0, end);
      // After the last entry `rest` becomes empty, ending the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      size_t eq = entry.find('=');
      std::string_view key = Trim(entry.substr(0, eq));
      // Blank lines are skipped, as are lines whose key is empty ("=value").
      if (key.empty()) continue;
      if (eq == std::string_view::npos) {
        Add("definition", section, "line " + std::string(key),
            "not a key: a line of a section is KEY=VALUE (comments start with ';')", true);
        continue;
      }
      bool known = std::any_of(keys.begin(), keys.end(),
                               [&](std::string_view k) { return text::EqualsNoCase(k, key); });
      if (known) continue;
      // The first key with the smallest distance wins ties. `keys` is never empty here, because
      // CheckSections calls this only for non-empty key lists.
      std::string_view nearest = keys.front();
      for (std::string_view k : keys) {
        if (EditDistance(k, key) < EditDistance(nearest, key)) nearest = k;
      }
      Add("definition", section, "key " + std::string(key),
          "unknown key, ignored by the run; the nearest known key is " + std::string(nearest),
          true);
    }
  }

  struct ScriptTask {
    size_t item;  // index into report_.items
    std::string name;
  };

  Report& report_;
  core::ApplicationImpl& app_;
  std::string main_section_;
  Ref<dao::Database> db_;
  // Pairs of a task list's section and how many tasks the run reads from it, in the order checked.
  std::vector<std::pair<std::string, int32_t>> task_counts_;
  int32_t link_count_ = 0;
  int32_t compact_count_ = 0;
  std::vector<ScriptTask> scripts_;
  // Set once any query checked so far begins with CREATE, DROP or ALTER.
  bool schema_changed_earlier_ = false;
  bool settings_failed_ = false;
};

// Every text of the report leaves through here or ItemLine, masked.
std::string JsonText(std::string_view raw) {
  // The text is masked first, then written as a quoted, escaped JSON string.
  std::string out;
  core::AppendJsonString(out, MaskSecrets(raw));
  return out;
}

}  // namespace

// The number of items marked as a problem; FormatJson derives "ok" from it.
int Report::problems() const {
  return static_cast<int>(
      std::count_if(items.begin(), items.end(), [](const Item& i) { return i.problem; }));
}

// Returns "" when the file can be checked, or else the reason it cannot. The cheap stat checks
// come before the read.
std::string UnreadableDefinition(const std::string& path) {
  auto fail = [&](const std::string& why) {
    return "cannot check the definition file '" + path + "': " + why;
  };
  struct stat st {};
  if (path.empty()) return "cannot check: the definition file name is empty";
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail("it is a folder");
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > profile::kMaxFileSize) {
    return fail(
        fmt::format("it is {} bytes long, more than the {} bytes a definition file may "
                    "hold",
                    st.st_size, profile::kMaxFileSize));
  }
  if (::access(path.c_str(), R_OK) != 0) return fail(std::strerror(errno));
  // Read as the run reads a file: an open that never waits, of a regular
  // file only, whatever was swapped in since the stat above.
  std::string problem;
  std::optional<std::string> text = files::ReadRegular(path, &problem);
  if (!text) return fail(problem);
  // A NUL byte in the file makes it count as not text.
  if (text->find('\0') != std::string::npos) {
    return fail("it is not a text file (it holds NUL bytes)");
  }
  return {};
}

Report Inspect(const std::string& path, const std::string& section) {
  Report report;
  report.definition_file = path;
  // A fresh Application, so that the check shares no settings or open database with any run.
  Ref<Application> app = CreateApplication();
  // The cast relies on CreateApplication returning the implementation class.
  auto* impl = dynamic_cast<core::ApplicationImpl*>(app.get());
  impl->SetDefinitionFileName(path);
  // `section` is the main task list, checked ahead of the after-commit list.
  Inspector(report, *impl, section).Run();
  return report;
}

// One JSON object for the report, with each item on its own line. The detail pairs of an item
// become extra fields of its object.
std::string FormatJson(const Report& report) {
  std::string out = "{\"definition_file\":" + JsonText(report.definition_file) +
                    ",\"ok\":" + (report.problems() == 0 ? "true" : "false") +
                    ",\"problems\":" + std::to_string(report.problems()) + ",\"items\":[";
  bool first = true;
  for (const Item& item : report.items) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "{\"group\":" + JsonText(item.group) + ",\"where\":" + JsonText(item.where) +
           ",\"subject\":" + JsonText(item.subject) + ",\"outcome\":" + JsonText(item.outcome) +
           ",\"problem\":" + (item.problem ? "true" : "false");
    for (const auto& [key, value] : item.details)
      out += "," + JsonText(key) + ":" + JsonText(value);
    out += "}";
  }
  return out + "\n]}\n";
}

}  // namespace zep::check
