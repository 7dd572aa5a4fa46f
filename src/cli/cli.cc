// Parsing the command line, running the chosen command and turning every way
// it can end into an exit status.
#include "cli.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "report.h"
#include "zepproc/error.hpp"

namespace zep::cli {

namespace {

constexpr const char* kDescription =
    "zepproc runs an unattended, ordered batch of work (stored queries, programs, plugin "
    "objects, script procedures) against an SQLite working database, as a definition file "
    "describes it.";

constexpr const char* kFooter =
    "Exit status: 0 when the operation answered true, 1 when it answered false, 2 when an "
    "error stopped it (printed on stderr), 64 for a command line that could not be understood.";

// "zepproc querydef set" for the deepest command the parser had reached.
std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  const CLI::App* at = &app;
  for (;;) {
    std::vector<CLI::App*> chosen = at->get_subcommands();
    if (chosen.empty()) break;
    at = chosen.front();
    path += " " + at->get_name();
  }
  return path;
}

// `command` is the command whose help tells how to write it ("zepproc run").
int UsageError(const std::string& command, const std::string& message) {
  PrintMessage(message);
  std::fputs(fmt::format("Run '{} --help' for usage.\n", command).c_str(), stderr);
  return kExitUsage;
}

// Walks the words that choose a command (zepproc querydef set ...) and
// reports the first one that names no command of its group, or a group left
// without its command, as a usage error; -1 when the words are fine. The
// parser's own message for these cases ("A subcommand is required") does not
// say what was wrong.
int CheckCommandWords(const CLI::App& app, int argc, char** argv) {
  const CLI::App* group = &app;
  std::string path = app.get_name();
  for (int i = 1;; ++i) {
    auto commands = group->get_subcommands([](const CLI::App*) { return true; });
    if (commands.empty()) return -1;
    std::string names;
    for (const CLI::App* c : commands) names += (names.empty() ? "" : ", ") + c->get_name();
    if (i >= argc) return UsageError(path, "'" + path + "' needs one of its commands: " + names);
    std::string word = argv[i];
    if (!word.empty() && word[0] == '-') return -1;  // --help, or an option the parser judges
    const CLI::App* next = nullptr;
    for (const CLI::App* c : commands) {
      if (c->get_name() == word) next = c;
    }
    if (next == nullptr) {
      return UsageError(path,
                        "unknown command '" + word + "' (" + path + " commands: " + names + ")");
    }
    group = next;
    path += " " + word;
  }
}

int ParseFailure(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    app.exit(e);  // --help: the help of the command it was given to, on stdout
    return kExitTrue;
  }
  return UsageError(CommandPath(app), e.what());
}

}  // namespace

Action DefineGroup(CLI::App& group, std::span<const Command> commands) {
  group.require_subcommand(1);
  auto chosen = std::make_shared<std::vector<std::pair<const CLI::App*, Action>>>();
  for (const Command& c : commands) {
    CLI::App* sub = group.add_subcommand(c.name, c.description);
    chosen->emplace_back(sub, c.define(*sub));
  }
  return [chosen]() -> int {
    for (const auto& [sub, action] : *chosen) {
      if (sub->parsed()) return action();
    }
    return kExitUsage;  // the parser already refused a group without a command
  };
}

int Main(int argc, char** argv) {
  try {
    CLI::App app(kDescription, "zepproc");
    app.footer(kFooter);  // before the commands are added, so that each help shows it
    app.get_formatter()->column_width(32);
    Action action = DefineGroup(app, Commands());
    if (argc < 2) {
      std::fputs(app.help().c_str(), stderr);
      return kExitUsage;
    }
    if (int status = CheckCommandWords(app, argc, argv); status >= 0) return status;
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      return ParseFailure(app, e);
    }
    return action();
  } catch (const Error& e) {
    PrintError(e);
  } catch (const std::bad_alloc&) {
    PrintMessage("out of memory");
  } catch (const std::exception& e) {
    PrintMessage(std::string("error: ") + e.what());
  } catch (...) {
    PrintMessage("error: unexpected failure");
  }
  return kExitError;
}

}  // namespace zep::cli
