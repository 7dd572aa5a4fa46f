// zepproc check DEFINITION [--section NAME] [--json]: the library's check of
// a definition file (zepproc/check.hpp), printed for a person or as JSON.
#ifndef ZEPPROC_CLI_CHECK_COMMAND_H_
#define ZEPPROC_CLI_CHECK_COMMAND_H_

#include <CLI/CLI.hpp>

#include <string>

#include "cli.h"
#include "zepproc/check.hpp"

namespace zep::cli::check {

// The report for a person: every item, then the problems again.
std::string FormatText(const zep::check::Report& report);

// The command's row.
Action DefineCheck(CLI::App& sub);

}  // namespace zep::cli::check

#endif  // ZEPPROC_CLI_CHECK_COMMAND_H_
