// The table of zepproc's commands, and the small ones: version, register,
// unregister, and the commands whose work is still to come (compact, link).
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli.h"
#include "core/compact_command.h"
#include "cli/report.h"
#include "platform/automation/registry.h"
#include "zepproc/application.hpp"
#include "zepproc/zepproc.h"

namespace zep::cli {

namespace {

namespace fs = std::filesystem;

Action DefineVersion(CLI::App&) {
  return [] {
    fmt::print("zepproc {}\n", CreateApplication()->Version());
    return kExitTrue;
  };
}

// ---- class registration ----------------------------------------------------

// Why the folder cannot take registration files, for an error message.
std::string FolderProblem(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  if (::access(folder.c_str(), W_OK) != 0) {
    return std::error_code(errno, std::generic_category()).message();
  }
  return "the library refused";
}

std::vector<std::string> ClassFileNames() {
  std::vector<std::string> names;
  for (const auto& c : registry::Builtins()) names.push_back(c.progid + ".ini");
  return names;
}

int Register() {
  fs::path folder = registry::WriteFolder();
  ZEP_HRESULT hr = DllRegisterServer();
  if (hr < 0) {
    throw Error(hr, "zepproc register",
                "Cannot write the class registrations to '" + folder.string() + "': " +
                    FolderProblem(folder));
  }
  fmt::print("Class registrations written to {}:\n", folder.string());
  for (const std::string& name : ClassFileNames()) fmt::print("  {}\n", name);
  return kExitTrue;
}

int Unregister() {
  fs::path folder = registry::WriteFolder();
  std::vector<std::string> present;
  for (const std::string& name : ClassFileNames()) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) present.push_back(name);
  }
  ZEP_HRESULT hr = DllUnregisterServer();
  if (hr < 0) {
    throw Error(hr, "zepproc unregister",
                "Cannot remove the class registrations from '" + folder.string() + "'");
  }
  if (present.empty()) {
    fmt::print("No class registrations of zepproc were in {}\n", folder.string());
    return kExitTrue;
  }
  fmt::print("Class registrations removed from {}:\n", folder.string());
  for (const std::string& name : present) fmt::print("  {}\n", name);
  return kExitTrue;
}

Action DefineRegister(CLI::App&) { return Register; }
Action DefineUnregister(CLI::App&) { return Unregister; }

// ---- commands still to come ------------------------------------------------

Action NotAvailable(std::string what) {
  return [what] {
    PrintMessage(what + " is not available yet");
    return kExitError;
  };
}

Action DefineCompact(CLI::App& sub) {
  auto definition = std::make_shared<std::string>();
  sub.add_option("DEFINITION", *definition,
                 "definition file whose AutoCompact_ sections name the databases")
      ->required();
  return [definition]() {
    return compaction::RunFromCommandLine(*definition, isatty(STDERR_FILENO) != 0);
  };
}

// link list|set|delete DATABASE [NAME [CONNECT [SOURCE_TABLE]]]
struct LinkArgs {
  std::string database, name, connect, source_table;
};

Action DefineLinkList(CLI::App& sub) {
  auto a = std::make_shared<LinkArgs>();
  sub.add_option("DATABASE", a->database, "working database (an existing SQLite file)")
      ->required();
  return NotAvailable("link list");
}

Action DefineLinkSet(CLI::App& sub) {
  auto a = std::make_shared<LinkArgs>();
  sub.add_option("DATABASE", a->database, "working database (an existing SQLite file)")
      ->required();
  sub.add_option("NAME", a->name, "local name of the linked table")->required();
  sub.add_option("CONNECT", a->connect,
                 "connection text: ;DATABASE=<path> or ODBC;DSN=<name>[;...]; \"\" for a "
                 "local table")
      ->required();
  sub.add_option("SOURCE_TABLE", a->source_table, "name of the table in the source");
  return NotAvailable("link set");
}

Action DefineLinkDelete(CLI::App& sub) {
  auto a = std::make_shared<LinkArgs>();
  sub.add_option("DATABASE", a->database, "working database (an existing SQLite file)")
      ->required();
  sub.add_option("NAME", a->name, "local name of the linked table")->required();
  return NotAvailable("link delete");
}

constexpr Command kLinkCommands[] = {
    {"list", "List the linked tables: name, connection (password masked), source table",
     DefineLinkList},
    {"set", "Add or replace a linked table", DefineLinkSet},
    {"delete", "Remove a linked table", DefineLinkDelete},
};

Action DefineLink(CLI::App& sub) { return DefineGroup(sub, kLinkCommands); }

constexpr Command kCommands[] = {
    {"run", "Run a definition file: its settings, links, task list and after-commit list",
     DefineRun},
    {"compact", "Compact the databases that a definition file lists", DefineCompact},
    {"querydef", "List, show, store or delete the stored queries of a working database",
     DefineQueryDef},
    {"link", "List, store or delete the linked tables of a working database", DefineLink},
    {"register", "Write the class registrations of this library", DefineRegister},
    {"unregister", "Remove the class registrations of this library", DefineUnregister},
    {"version", "Print the version of the library", DefineVersion},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

}  // namespace zep::cli
