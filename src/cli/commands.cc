// The table of zepproc's commands, and the small ones: version, register,
// unregister, compact and link.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "check_command.h"
#include "cli.h"
#include "report.h"
#include "zepproc/application.hpp"
#include "zepproc/maintenance.hpp"
#include "zepproc/zepproc.h"

namespace zep::cli {

namespace {

namespace fs = std::filesystem;

// Takes no options. An Application is created only to ask it for the library's version.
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
  // First tries to create the folder; the error code form reports a failure without throwing.
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  // Once the folder exists, the lack of write access is reported from errno. When both checks
  // pass, the library is blamed.
  if (::access(folder.c_str(), W_OK) != 0) {
    return std::error_code(errno, std::generic_category()).message();
  }
  return "the library refused";
}

int Register() {
  // The folder is read before registering so that the error message and the listing can name it.
  fs::path folder = ClassRegistrationFolder();
  ZEP_HRESULT hr = DllRegisterServer();
  if (hr < 0) {
    // The thrown Error reaches Main, which prints it and exits with status 2.
    throw Error(hr, "zepproc register",
                "Cannot write the class registrations to '" + folder.string() +
                    "': " + FolderProblem(folder));
  }
  fmt::print("Class registrations written to {}:\n", folder.string());
  for (const std::string& name : ClassRegistrationFiles()) fmt::print("  {}\n", name);
  return kExitTrue;
}

int Unregister() {
  fs::path folder = ClassRegistrationFolder();
  std::vector<std::string> present;
  // The files present are noted before unregistering, because once they are removed the listing of
  // what was removed could not be made. A file whose existence cannot be checked counts as absent.
  for (const std::string& name : ClassRegistrationFiles()) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) present.push_back(name);
  }
  ZEP_HRESULT hr = DllUnregisterServer();
  if (hr < 0) {
    throw Error(hr, "zepproc unregister",
                "Cannot remove the class registrations from '" + folder.string() + "'");
  }
  // Finding nothing to remove is still success (status 0); only a failing result from the library
  // is an error.
  if (present.empty()) {
    fmt::print("No class registrations of zepproc were in {}\n", folder.string());
    return kExitTrue;
  }
  fmt::print("Class registrations removed from {}:\n", folder.string());
  for (const std::string& name : present) fmt::print("  {}\n", name);
  return kExitTrue;
}

// Register and Unregister take no arguments, so each function is itself the action.
Action DefineRegister(CLI::App&) { return Register; }
Action DefineUnregister(CLI::App&) { return Unregister; }

Action DefineCompact(CLI::App& sub) {
  auto definition = std::make_shared<std::string>();
  sub.add_option("DEFINITION", *definition,
                 "definition file whose AutoCompact_ sections name the databases")
      ->required();
  // Passes whether stderr is a terminal; the result of CompactFromDefinition is the exit status.
  return [definition]() { return CompactFromDefinition(*definition, isatty(STDERR_FILENO) != 0); };
}

// ---- link list|set|delete DATABASE [NAME [CONNECT [SOURCE_TABLE]]] -----------
//
// The linked tables of a working database, through the engine like a run
// sees them: the database must already exist, and a link is checked by
// attaching its source before it is stored. Every text that reaches the
// terminal is masked, so a password given in CONNECT never shows.

struct LinkArgs {
  std::string database, name, connect, source_table;
};

// Pads by Columns of the text, not by its byte length. The width must not be smaller than the
// text's columns; ListLinks ensures this by using maxima as widths.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width - Columns(text), ' ');
}

// One line per link: name, connection text and source table in aligned
// columns, then the reason when the link cannot be used.
int ListLinks(const LinkArgs& a) {
  std::vector<zep::LinkedTable> links = zep::ListLinks(a.database);
  struct Row {
    std::string name, connect, source_table, problem;
  };
  std::vector<Row> rows;
  // Widths are measured on the masked texts, so the columns line up as printed. The problem text
  // is last and needs no width.
  size_t name_width = 0, connect_width = 0, table_width = 0;
  for (const auto& l : links) {
    Row r{Shown(l.name), Shown(l.connect), Shown(l.source_table), Shown(l.problem)};
    name_width = std::max(name_width, Columns(r.name));
    connect_width = std::max(connect_width, Columns(r.connect));
    table_width = std::max(table_width, Columns(r.source_table));
    rows.push_back(std::move(r));
  }
  for (const Row& r : rows) {
    std::string line = Padded(r.name, name_width) + "  " + Padded(r.connect, connect_width) + "  " +
                       r.source_table;
    // The source table column is padded only when a reason follows. With source tables "t" and
    // "orders", table_width is 6, so "t" gets 5 blanks, then two more before "unusable:".
    if (!r.problem.empty()) {
      line += std::string(table_width - Columns(r.source_table), ' ') + "  unusable: " + r.problem;
    }
    fmt::print("{}\n", line);
  }
  return kExitTrue;
}

int SetLink(const LinkArgs& a) {
  // An empty SOURCE_TABLE falls back to NAME: "link set db.sqlite Cust ;DATABASE=src.db" stores
  // source table Cust.
  zep::SetLink(a.database, a.name, a.connect, a.source_table.empty() ? a.name : a.source_table);
  return kExitTrue;
}

int DeleteLink(const LinkArgs& a) {
  // A false result means there was no such link: exit status 1 with a message, not an error.
  if (!zep::DeleteLink(a.database, a.name)) {
    PrintMessage("no linked table '" + a.name + "' in '" + a.database + "'");
    return kExitFalse;
  }
  return kExitTrue;
}

// Positionals are matched in the order they are added, so DATABASE always precedes NAME, CONNECT
// and SOURCE_TABLE.
void AddLinkDatabase(CLI::App& sub, LinkArgs& a) {
  sub.add_option("DATABASE", a.database, "working database (an existing SQLite file)")->required();
}

void AddLinkName(CLI::App& sub, LinkArgs& a) {
  sub.add_option("NAME", a.name, "local name of the linked table")->required();
}

Action DefineLinkList(CLI::App& sub) {
  // The shared arguments outlive DefineLinkList and are filled by the parser before the action
  // reads them.
  auto a = std::make_shared<LinkArgs>();
  AddLinkDatabase(sub, *a);
  return [a] { return ListLinks(*a); };
}

Action DefineLinkSet(CLI::App& sub) {
  auto a = std::make_shared<LinkArgs>();
  AddLinkDatabase(sub, *a);
  AddLinkName(sub, *a);
  sub.add_option("CONNECT", a->connect,
                 "connection text: ;DATABASE=<path> or ODBC;DSN=<name>[;...]; never empty (a "
                 "local table is no link: remove the link with `link delete`)")
      ->required();
  sub.add_option("SOURCE_TABLE", a->source_table,
                 "name of the table in the source (default: NAME)");
  return [a] { return SetLink(*a); };
}

Action DefineLinkDelete(CLI::App& sub) {
  auto a = std::make_shared<LinkArgs>();
  AddLinkDatabase(sub, *a);
  AddLinkName(sub, *a);
  return [a] { return DeleteLink(*a); };
}

// The rows of the link group; DefineGroup requires exactly one of them on the command line.
constexpr Command kLinkCommands[] = {
    {"list", "List the linked tables: name, connection (password masked), source table",
     DefineLinkList},
    {"set", "Add or replace a linked table; its source must hold the table", DefineLinkSet},
    {"delete", "Remove a linked table (exit status 1 when there was none)", DefineLinkDelete},
};

Action DefineLink(CLI::App& sub) { return DefineGroup(sub, kLinkCommands); }

// This order is the help's order. Each name is also the word that CheckCommandWords matches
// exactly against argv.
constexpr Command kCommands[] = {
    {"run", "Run a definition file: its settings, links, task list and after-commit list",
     DefineRun},
    {"compact", "Compact the databases that a definition file lists", DefineCompact},
    {"querydef", "List, show, store or delete the stored queries of a working database",
     DefineQueryDef},
    {"link", "List, store or delete the linked tables of a working database", DefineLink},
    {"check", "Check a definition file, its database and its script file; changes nothing",
     check::DefineCheck},
    {"register", "Write the class registrations of this library", DefineRegister},
    {"unregister", "Remove the class registrations of this library", DefineUnregister},
    {"version", "Print the version of the library", DefineVersion},
};

}  // namespace

// The span refers to a static array, so it stays valid for the whole program.
std::span<const Command> Commands() { return kCommands; }

}  // namespace zep::cli
