// zepproc check: parses the arguments, runs the library's check and prints
// what it found.
#include "check_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "report.h"

namespace zep::cli::check {

namespace {

using zep::check::Item;
using zep::check::Report;

// Builds one item as text: "!" or a blank marks whether it is a problem, then "[where] subject:
// outcome", then each detail on its own line indented six spaces. For example, a problem item with
// where "db", subject "Task" and outcome "missing" starts "! [db] Task: missing".
std::string ItemLine(const Item& item) {
  // Each text is masked on its own, so a secret ends with its own text.
  std::string line = fmt::format("{} [{}] {}: {}\n", item.problem ? "!" : " ", Shown(item.where),
                                 Shown(item.subject), Shown(item.outcome));
  for (const auto& [key, value] : item.details) {
    // An empty detail value prints as two quote marks, so a value that is present but empty does
    // not look like a line cut short.
    line += fmt::format("      {}: {}\n", Shown(key), value.empty() ? "\"\"" : Shown(value));
  }
  return line;
}

}  // namespace

// Only the header goes through Printable. The items are listed twice when there are problems: all
// of them in order, then just the problems after the count.
std::string FormatText(const Report& report) {
  std::string out = Printable("Checked " + report.definition_file + "\n");
  for (const Item& item : report.items) out += ItemLine(item);
  int problems = report.problems();
  if (problems == 0) {
    out += "No problems: the run would start cleanly.\n";
    return out;
  }
  // The plural follows the count: 1 gives "1 problem:", 3 gives "3 problems:".
  out += fmt::format("{} problem{}:\n", problems, problems == 1 ? "" : "s");
  for (const Item& item : report.items) {
    if (item.problem) out += ItemLine(item);
  }
  return out;
}

Action DefineCheck(CLI::App& sub) {
  struct Args {
    std::string definition;
    std::string section = "Task";
    bool json = false;
  };
  // The options are bound to fields of this shared object, so they stay valid after DefineCheck
  // returns, until the parser fills them and the action reads them.
  auto a = std::make_shared<Args>();
  sub.add_option("DEFINITION", a->definition, "definition file to check")->required();
  sub.add_option("--section", a->section, "section name of the main task list (default: Task)");
  sub.add_flag("--json", a->json, "print the findings as one JSON document");
  sub.footer(
      "Changes nothing: the database is opened read-only, no script code runs, no program "
      "starts. Exit status: 0 when the run would start cleanly, 1 when problems were found "
      "(listed), 2 when the check itself could not be made, 64 for a usage error.");
  // A definition that cannot be read ends with exit status 2 before any inspection. Otherwise the
  // status is 0 with no problems and 1 with any, whether text or JSON is printed.
  return [a]() {
    std::string why = zep::check::UnreadableDefinition(a->definition);
    if (!why.empty()) {
      PrintMessage(why);
      return kExitError;
    }
    Report report = zep::check::Inspect(a->definition, a->section);
    std::string text = a->json ? zep::check::FormatJson(report) : FormatText(report);
    std::fputs(text.c_str(), stdout);
    return report.problems() == 0 ? kExitTrue : kExitFalse;
  };
}

}  // namespace zep::cli::check
