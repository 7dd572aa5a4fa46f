// The zepproc command: a ready-made host of the library. Each command is a
// row of a table of {name, description, define}; `define` adds the command's
// arguments to its CLI11 subcommand and hands back the action that runs it
// once the whole command line has been parsed. A command with commands of its
// own (querydef, link) is a group over a table of the same shape.
//
// Exit status: kExitTrue when the operation answered true, kExitFalse when it
// answered false, kExitError when an error reached the command (printed by
// report.h), kExitUsage for a command line that could not be understood.
#ifndef ZEPPROC_CLI_CLI_H_
#define ZEPPROC_CLI_CLI_H_

#include <CLI/CLI.hpp>

#include <functional>
#include <span>

namespace zep::cli {

inline constexpr int kExitTrue = 0;
inline constexpr int kExitFalse = 1;
inline constexpr int kExitError = 2;
inline constexpr int kExitUsage = 64;

// Runs a parsed command and returns its exit status. Errors of the library
// (zep::Error) may be thrown; Main prints them and exits with kExitError.
using Action = std::function<int()>;

struct Command {
  const char* name;
  const char* description;
  // Adds the command's options and positionals to `sub`, bound to state that
  // the returned action shares.
  Action (*define)(CLI::App& sub);
};

// The top-level commands, in the order the help lists them.
std::span<const Command> Commands();

// Adds `commands` as subcommands of `group` (one of them required) and
// returns the action that runs the one given.
Action DefineGroup(CLI::App& group, std::span<const Command> commands);

// The rows of the top-level table.
Action DefineRun(CLI::App& sub);
Action DefineQueryDef(CLI::App& sub);

// The whole command: parses `argv`, runs the chosen command, prints errors.
// Never throws.
int Main(int argc, char** argv);

}  // namespace zep::cli

#endif  // ZEPPROC_CLI_CLI_H_
