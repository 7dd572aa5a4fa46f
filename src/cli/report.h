// How the zepproc command shows what went wrong: an automation error that
// reached the command, laid out so that an operator reading a scheduler's
// mail can see its number, the chain of operations it passed through and its
// whole description:
//
//   zepproc: error -2147221502 (0x80040002)
//     source: ZEPPROC.Task.Process
//             ZEPPROC.Tasks.Process
//             ZEPPROC.Application.Start
//     Task 'x' cannot be processed.
//     no such table: y, 3265
//
// Every text printed here first goes through MaskSecrets and Printable, so a
// connection text in a message never shows its password and outside text
// cannot move the terminal's cursor.
#ifndef ZEPPROC_CLI_REPORT_H_
#define ZEPPROC_CLI_REPORT_H_

#include <string>
#include <string_view>

#include "zepproc/error.hpp"
#include "zepproc/maintenance.hpp"

namespace zep::cli {

// The error as the lines above, each ending in "\n". The source is split at
// its CR LF separators (a lone CR or LF also ends a line), the description at
// every CR, LF or CR LF, so the lone CR that joins a message to the error it
// wraps reads as a line break. Empty sources and help files are left out.
std::string FormatError(const Error& e);

// Writes FormatError(e) to stderr.
void PrintError(const Error& e);

// Writes "zepproc: " + message + "\n" to stderr, the message masked and made
// printable.
void PrintMessage(std::string_view message);

// The library's mask of PWD= and PASSWORD= values, the one every connection
// text in an error, a listing or a log goes through.
using zep::MaskSecrets;

// `text` with every control character other than tab and line feed turned
// into '?', so names and messages from outside cannot drive the terminal.
std::string Printable(std::string_view text);

// One line of a listing: `text` with its secrets masked and no line break
// or other control character let through to break the listing's lines.
std::string Shown(std::string_view text);

// Characters as a terminal lays them out, for lining up listings: UTF-8
// continuation bytes take no column of their own.
size_t Columns(std::string_view text);

}  // namespace zep::cli

#endif  // ZEPPROC_CLI_REPORT_H_
