// Splits VBScript source into tokens. Names keep their spelling in `text`
// and carry a lower-case `key` for the case-insensitive comparisons of the
// language (keywords are names the parser recognises by key). A line break
// and ':' both end a statement (kNewline); `_` at the end of a line joins
// it to the next; `'` and `Rem` start comments.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_LEXER_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_LEXER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zep::vbs {

enum class Tok : uint8_t {
  kEnd,
  kNewline,
  kName,
  kInteger,
  kReal,
  kString,
  kDate,
  kLParen,
  kRParen,
  kComma,
  kDot,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kBackslash,
  kCaret,
  kAmp,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // the spelling (a text literal: its value)
  std::string key;   // names: lower case
  double number = 0;
  int line = 1;
  int column = 1;
  bool space_before = false;  // blank before the token (tells `a (b)` from `a(b)`)
  bool colon = false;         // kNewline made by ':' (not a line break)
};

// Thrown for text that cannot be tokenised.
struct LexError {
  std::string what;
  int line;
  int column;
};

std::vector<Token> Tokenize(std::string_view source);

// What a token is, for messages: "name 'Foo'", "end of line", "'('".
std::string Describe(const Token& t);

// Reads the text between the #s of a date literal; false when it is none.
bool ParseDateLiteralText(const std::string& text, double* out);

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_LEXER_H_
