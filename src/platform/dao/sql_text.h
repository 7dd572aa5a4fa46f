// Small helpers over SQL text for the engine: quoting identifiers, and reading
// the few leading words of a statement that Execute needs to know.
//
// No SQL is ever built by pasting a name or a path into it: values travel as
// bound parameters, and an identifier that has to appear in a statement goes
// through QuoteIdentifier, the only quoting routine of the engine.
//
// The readers here understand SQLite's blanks (space, tab, CR, LF, FF), line
// comments ("-- ..." up to the end of the line), block comments ("/* ... */";
// an unterminated one runs to the end of the text) and empty statements (';').
#ifndef ZEPPROC_PLATFORM_DAO_SQL_TEXT_H_
#define ZEPPROC_PLATFORM_DAO_SQL_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zep::dao {

// `name` as a double-quoted SQLite identifier ("a""b" for a"b). Throws
// zep::Error 3001 (source "DAO") when the name holds a NUL character, which no
// SQLite identifier can.
std::string QuoteIdentifier(std::string_view name);

// Position of the first character at or after `pos` that is not a blank, a
// comment or (when `skip_semicolons`) a ';'; sql.size() when there is none.
size_t SkipBlanks(std::string_view sql, size_t pos, bool skip_semicolons);

// True when nothing but blanks, comments and ';' follows `pos`.
bool OnlyBlanksFrom(std::string_view sql, size_t pos);

// A keyword-like word of the statement: where it ends in the text, and the
// word itself.
struct Word {
  std::string_view text;
  size_t end = 0;
};

// The word starting at the first significant character at or after `pos`
// (letters, digits, '_' and '$', starting with a letter or '_'), or nothing
// when the statement continues with something else (a quote, a parenthesis).
std::optional<Word> NextWord(std::string_view sql, size_t pos);

// True when `name` names one of SQLite's schema tables (sqlite_master,
// sqlite_schema and their temp forms), ASCII case ignored; false for null.
bool IsSchemaTable(const char* name);

// For a statement that starts with INSERT or UPDATE and has no conflict clause
// of its own ("INSERT OR REPLACE ..."), the same text with " OR IGNORE" put
// right after that leading keyword; nothing otherwise. Only this fixed text
// is ever added, so the statement's own names and values stay as written.
// Statements that start otherwise (REPLACE, WITH ... INSERT, DELETE, DDL) are
// left alone.
std::optional<std::string> WithOrIgnore(std::string_view sql);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_SQL_TEXT_H_
