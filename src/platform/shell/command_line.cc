/*
 * Splits a command line into program and arguments and builds the program's path. Parts are
 * separated by blanks. Single quotes take everything up to the next one literally, double quotes
 * accept only the escapes \" and \\, and quoted and plain pieces that touch join into one part.
 * Malformed input throws Error with kInvalidArgument, quoting the whole line.
 */
#include "platform/shell/process.h"

#include "zepproc/error.hpp"

namespace zep::shell {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void Fail(const std::string& source, const std::string& why,
                       std::string_view command_line) {
  throw Error(err::kInvalidArgument, source,
              why + " in the command line '" + std::string(command_line) + "'");
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line,
                                          const std::string& source) {
  std::vector<std::string> parts;
  std::string current;
  // Thanks to this flag, '' or "" on its own yields an empty argument instead of nothing.
  bool in_token = false;  // true once anything, even an empty quoted piece, began a part
  size_t i = 0;
  const size_t n = command_line.size();
  while (i < n) {
    char c = command_line[i];
    if (IsBlank(c)) {
      if (in_token) parts.push_back(std::move(current));
      current.clear();
      in_token = false;
      ++i;
      continue;
    }
    in_token = true;
    if (c == '\'') {
      size_t close = command_line.find('\'', i + 1);
      if (close == std::string_view::npos) Fail(source, "Unterminated ' quote", command_line);
      current.append(command_line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char d = command_line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Any other backslash is kept as it is, so "a\b" gives a\b.
        if (d == '\\' && i + 1 < n && (command_line[i + 1] == '"' || command_line[i + 1] == '\\')) {
          current.push_back(command_line[i + 1]);
          i += 2;
          continue;
        }
        current.push_back(d);
        ++i;
      }
      if (!closed) Fail(source, "Unterminated \" quote", command_line);
    } else {
      current.push_back(c);
      ++i;
    }
  }
  if (in_token) parts.push_back(std::move(current));
  // Blank or empty input names no program and fails.
  if (parts.empty()) Fail(source, "No program named", command_line);
  return parts;
}

std::filesystem::path ProgramPath(const std::filesystem::path& folder, const std::string& program) {
  // An absolute name is the program itself; only a relative one is looked
  // for in the folder.
  if (!program.empty() && program.front() == '/') return program;
  std::string text = folder.native();
  // With no folder, the program name is returned unchanged.
  if (text.empty()) return program;
  // A slash is added only when missing, so "/opt" and "/opt/" give the same path.
  if (text.back() != '/') text.push_back('/');
  text += program;
  return text;
}

}  // namespace zep::shell
