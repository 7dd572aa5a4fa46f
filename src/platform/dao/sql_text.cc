/*
 * Implements the SQL text helpers. SkipBlanks is the single scanner over blanks, comments and,
 * optionally, semicolons; OnlyBlanksFrom and NextWord are built on it. WithOrIgnore calls NextWord
 * twice, once for the leading keyword and once to look for its own OR clause, then splices fixed
 * text in after the keyword.
 */
#include "platform/dao/sql_text.h"

#include "platform/automation/dispatch.h"
#include "platform/automation/text.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

// A word must start with an ASCII letter or '_'. Digits and '$' may only follow (IsWordChar), so
// "1abc" or "$x" yields no word.
bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$'; }

}  // namespace

bool IsSchemaTable(const char* name) {
  return name != nullptr &&
         (EqualsNoCase(name, "sqlite_master") || EqualsNoCase(name, "sqlite_schema") ||
          EqualsNoCase(name, "sqlite_temp_master") || EqualsNoCase(name, "sqlite_temp_schema"));
}

std::string QuoteIdentifier(std::string_view name) {
  // The check runs before any output is built, so a bad name never gets a partly quoted result.
  if (name.find('\0') != std::string_view::npos) {
    throw MakeError(errnum::kInvalidArgument, "DAO", "a name holds a NUL character");
  }
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    // Each embedded quote is doubled: the three characters a"b become the six characters "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

size_t SkipBlanks(std::string_view sql, size_t pos, bool skip_semicolons) {
  size_t i = pos;
  while (i < sql.size()) {
    char c = sql[i];
    if (text::IsBlank(c) || (skip_semicolons && c == ';')) {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // A line comment ends just after its newline; without a newline it runs to the end of the
      // text.
      size_t nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      break;
    }
  }
  return i;
}

bool OnlyBlanksFrom(std::string_view sql, size_t pos) {
  return SkipBlanks(sql, pos, /*skip_semicolons=*/true) == sql.size();
}

std::optional<Word> NextWord(std::string_view sql, size_t pos) {
  size_t b = SkipBlanks(sql, pos, /*skip_semicolons=*/false);
  if (b >= sql.size() || !IsWordStart(sql[b])) return std::nullopt;
  size_t e = b;
  while (e < sql.size() && IsWordChar(sql[e])) ++e;
  // end is the position just past the word, so it can be passed straight back as pos to read the
  // following word.
  return Word{sql.substr(b, e - b), e};
}

std::optional<std::string> WithOrIgnore(std::string_view sql) {
  // Leading empty statements (";") are skipped by SQLite, so skip them here too.
  size_t start = SkipBlanks(sql, 0, /*skip_semicolons=*/true);
  std::optional<Word> first = NextWord(sql, start);
  if (!first) return std::nullopt;
  if (!EqualsNoCase(first->text, "INSERT") && !EqualsNoCase(first->text, "UPDATE")) {
    return std::nullopt;
  }
  std::optional<Word> second = NextWord(sql, first->end);
  if (second && EqualsNoCase(second->text, "OR")) return std::nullopt;
  // The text is kept exactly, leading comments included: "insert into t ..." becomes "insert OR
  // IGNORE into t ...".
  std::string out(sql.substr(0, first->end));
  out.append(" OR IGNORE");
  out.append(sql.substr(first->end));
  return out;
}

}  // namespace zep::dao
