// What the parts of the parser (parser.cc, parser_decl.cc, parser_expr.cc)
// share: the reserved words, the making of nodes, the guard of nesting.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_PARSER_UTIL_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_PARSER_UTIL_H_

#include <memory>
#include <string>

#include "platform/script/vbscript/parser.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs::parse {

// Names that cannot be variables: a statement or expression that meets one
// where a value belongs reports what was expected instead.
inline bool IsReserved(const std::string& k) {
  static const char* const words[] = {
      "and",     "byref", "byval",  "call",     "case",  "class",    "const",   "dim",
      "do",      "each",  "else",   "elseif",   "empty", "end",      "eqv",     "erase",
      "exit",    "false", "for",    "function", "get",   "if",       "imp",     "in",
      "is",      "let",   "loop",   "me",       "mod",   "new",      "next",    "not",
      "nothing", "null",  "on",     "option",   "or",    "preserve", "private", "public",
      "redim",   "rem",   "select", "set",      "step",  "sub",      "then",    "to",
      "true",    "until", "wend",   "while",    "with",  "xor",      "property"};
  for (const char* w : words) {
    if (k == w) return true;
  }
  return false;
}

// A new node of type T for source line `line`.
template <class T>
std::unique_ptr<T> Node(int line) {
  auto n = std::make_unique<T>();
  n->line = line;
  return n;
}

// Counts one level of nesting for its lifetime; past Parser::kMaxNesting
// it calls `fail`, which throws.
struct NestGuard {
  int& n;
  NestGuard(int& c, Parser* p, void (*fail)(Parser*)) : n(c) {
    if (++n > Parser::kMaxNesting) fail(p);
  }
  ~NestGuard() { --n; }
};

}  // namespace zep::vbs::parse

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_PARSER_UTIL_H_
