/*
 * Splits VBScript source into the token vector the parser reads, in one pass that tracks the
 * position, the line number and the offset where the line starts. Line and offset give each token
 * and each LexError a line and a 1-based column. Blanks only set space_before on the next token,
 * comments and `_` continuations vanish, and runs of line breaks and ':' collapse into one
 * kNewline. The output always ends with a kNewline followed by kEnd. The date-literal rules are
 * also exported through ParseDateLiteralText.
 */
#include "platform/script/vbscript/lexer.h"
#include "platform/script/vbscript/text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/automation/dates.h"

namespace zep::vbs {

namespace {

// Bytes of 0x80 and above count as name characters, so multi-byte UTF-8 letters lex as part of a
// name.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c >= 0x80; }
bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    // The reservation is only a size guess of one token per four bytes; the vector still grows as
    // needed.
    out.reserve(s_.size() / 4 + 4);
    bool space = false;
    while (p_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == 0xA0 || c == '\0') {
        ++p_;
        space = true;
        continue;
      }
      // A `_` not followed by a line break is neither a name start nor a digit, so it falls
      // through to LexOperator and fails.
      if (c == '_' && ContinuationAt(p_ + 1)) {
        continue;  // ContinuationAt moved past the line break
      }
      if (c == '\'') {
        SkipComment();
        continue;
      }
      Token t;
      t.line = line_;
      t.column = static_cast<int>(p_ - line_start_) + 1;
      t.space_before = space;
      space = false;
      // A CRLF pair is consumed as one break. Only real line breaks advance the line count; ':'
      // does not.
      if (c == '\r' || c == '\n' || c == ':') {
        t.kind = Tok::kNewline;
        if (c == '\r' && p_ + 1 < s_.size() && s_[p_ + 1] == '\n') ++p_;
        ++p_;
        if (c != ':') NewLine();
        t.colon = c == ':';
        // Adjacent separators merge into the first token. Its colon flag stays true only while no
        // line break has joined. Example: "a::b" gives one kNewline with colon true, while "a:"
        // followed by a line break gives one with colon false.
        if (out.empty() || out.back().kind != Tok::kNewline) {
          out.push_back(std::move(t));
        } else if (!t.colon) {
          out.back().colon = false;  // a line break after ':' ends the line
        }
        continue;
      }
      // A `[` starts a bracketed name. A name whose key is "rem" starts a comment that runs to the
      // line's end.
      if (IsNameStart(c) || (c == '[')) {
        LexName(t);
        if (t.key == "rem") {
          SkipComment();
          continue;
        }
        out.push_back(std::move(t));
        continue;
      }
      // A '.' directly after a name or ')' with no blank is member access, not a number. Example:
      // "x.5" lexes as name, dot, 5, while "x .5" lexes as name and 0.5.
      bool after_operand = !out.empty() && !t.space_before &&
                           (out.back().kind == Tok::kName || out.back().kind == Tok::kRParen);
      if (std::isdigit(c) || (c == '.' && !after_operand && p_ + 1 < s_.size() &&
                              std::isdigit(static_cast<unsigned char>(s_[p_ + 1])))) {
        LexNumber(t);
        out.push_back(std::move(t));
        continue;
      }
      // Only `&H` or `&O` followed by a hex digit starts a radix literal; any other '&' is the
      // concatenation operator.
      if (c == '&' && p_ + 1 < s_.size() &&
          (s_[p_ + 1] == 'h' || s_[p_ + 1] == 'H' || s_[p_ + 1] == 'o' || s_[p_ + 1] == 'O') &&
          p_ + 2 < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_ + 2]))) {
        LexRadix(t);
        out.push_back(std::move(t));
        continue;
      }
      if (c == '"') {
        LexString(t);
        out.push_back(std::move(t));
        continue;
      }
      if (c == '#') {
        LexDate(t);
        out.push_back(std::move(t));
        continue;
      }
      LexOperator(t);
      out.push_back(std::move(t));
    }
    Token end;
    end.line = line_;
    end.column = static_cast<int>(p_ - line_start_) + 1;
    if (out.empty() || out.back().kind != Tok::kNewline) {
      Token nl = end;
      nl.kind = Tok::kNewline;
      out.push_back(nl);
    }
    out.push_back(end);
    return out;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw LexError{what, line_, static_cast<int>(p_ - line_start_) + 1};
  }

  void NewLine() {
    ++line_;
    line_start_ = p_;
  }

  // `_` at p-1: a continuation when only blanks follow up to the line break.
  bool ContinuationAt(size_t q) {
    while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
    if (q < s_.size() && s_[q] != '\r' && s_[q] != '\n') return false;
    if (q < s_.size() && s_[q] == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n') ++q;
    p_ = q < s_.size() ? q + 1 : q;
    NewLine();
    return true;
  }

  void SkipComment() {
    while (p_ < s_.size() && s_[p_] != '\r' && s_[p_] != '\n') ++p_;
  }

  void LexName(Token& t) {
    size_t b = p_;
    if (s_[p_] == '[') {  // [any name]
      size_t e = s_.find(']', p_);
      if (e == std::string_view::npos) Fail("']' to close the name");
      t.text = std::string(s_.substr(p_ + 1, e - p_ - 1));
      p_ = e + 1;
    } else {
      while (p_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[p_]))) ++p_;
      t.text = std::string(s_.substr(b, p_ - b));
    }
    t.kind = Tok::kName;
    t.key = AsciiLower(t.text);
  }

  void LexNumber(Token& t) {
    size_t b = p_;
    bool real = false;
    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    if (p_ < s_.size() && s_[p_] == '.') {
      real = true;
      ++p_;
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
        real = true;
        p_ = q;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
      }
    }
    t.text = std::string(s_.substr(b, p_ - b));
    // An overflowing literal such as 1e400 gives infinity and fails at the next check.
    t.number = std::strtod(t.text.c_str(), nullptr);
    if (!std::isfinite(t.number)) Fail("a number within range");
    // A whole number above 2147483647 becomes kReal. Example: 3000000000 is kReal, while 42 is
    // kInteger.
    t.kind = real || t.number > 2147483647.0 ? Tok::kReal : Tok::kInteger;
    // An 'e' with no digits after it is left unconsumed, so "1e" fails here as well.
    if (p_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[p_]))) {
      Fail("an operator or the end of the statement after the number " + t.text);
    }
  }

  void LexRadix(Token& t) {
    size_t b = p_;
    // Digits are read as hex for both bases. In octal, 8, 9 and a-f then fail as "an octal digit".
    int base = (s_[p_ + 1] == 'h' || s_[p_ + 1] == 'H') ? 16 : 8;
    p_ += 2;
    uint64_t v = 0;
    while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) {
      int d = std::isdigit(static_cast<unsigned char>(s_[p_]))
                  ? s_[p_] - '0'
                  : std::tolower(static_cast<unsigned char>(s_[p_])) - 'a' + 10;
      if (d >= base) Fail("an octal digit");
      v = v * base + d;
      if (v > 0xFFFFFFFFull) Fail("a number of at most 32 bits");
      ++p_;
    }
    // A trailing '&' is taken into the text. That raises its length, so the check below then
    // treats the value as a Long.
    if (p_ < s_.size() && s_[p_] == '&') ++p_;
    t.text = std::string(s_.substr(b, p_ - b));
    // Values of 16 bits are Integer, of 32 bits Long, both two's complement.
    if (v <= 0xFFFF && t.text.size() - 2 <= 4) {
      t.number = v > 0x7FFF ? static_cast<double>(static_cast<int16_t>(v)) : static_cast<double>(v);
    } else {
      t.number = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
    t.kind = Tok::kInteger;
  }

  // A doubled quote stands for one quote. Reaching a line break or the end of the text before the
  // closing quote fails.
  void LexString(Token& t) {
    ++p_;
    std::string v;
    for (;;) {
      if (p_ >= s_.size() || s_[p_] == '\n' || s_[p_] == '\r') Fail("'\"' to close the text");
      if (s_[p_] == '"') {
        if (p_ + 1 < s_.size() && s_[p_ + 1] == '"') {
          v += '"';
          p_ += 2;
          continue;
        }
        ++p_;
        break;
      }
      v += s_[p_++];
    }
    t.kind = Tok::kString;
    t.text = std::move(v);
  }

  // The literal must close on the same line. The token keeps the text between the '#' signs and,
  // in number, the value ParseDateLiteral produces.
  void LexDate(Token& t) {
    size_t e = p_ + 1;
    while (e < s_.size() && s_[e] != '#' && s_[e] != '\n' && s_[e] != '\r') ++e;
    if (e >= s_.size() || s_[e] != '#') Fail("'#' to close the date");
    std::string text(s_.substr(p_ + 1, e - p_ - 1));
    p_ = e + 1;
    double d = 0;
    if (!ParseDateLiteral(text, &d)) Fail("a date such as #2024-01-31# or #1/31/2024 10:00#");
    t.kind = Tok::kDate;
    t.text = text;
    t.number = d;
  }

  void LexOperator(Token& t) {
    char c = s_[p_++];
    char n = p_ < s_.size() ? s_[p_] : '\0';
    switch (c) {
      case '(':
        t.kind = Tok::kLParen;
        break;
      case ')':
        t.kind = Tok::kRParen;
        break;
      case ',':
        t.kind = Tok::kComma;
        break;
      case '.':
        t.kind = Tok::kDot;
        break;
      case '+':
        t.kind = Tok::kPlus;
        break;
      case '-':
        t.kind = Tok::kMinus;
        break;
      case '*':
        t.kind = Tok::kStar;
        break;
      case '/':
        t.kind = Tok::kSlash;
        break;
      case '\\':
        t.kind = Tok::kBackslash;
        break;
      case '^':
        t.kind = Tok::kCaret;
        break;
      case '&':
        t.kind = Tok::kAmp;
        break;
      case '=':
        t.kind = Tok::kEq;
        break;
      case '<':
        if (n == '>') {
          ++p_;
          t.kind = Tok::kNe;
        } else if (n == '=') {
          ++p_;
          t.kind = Tok::kLe;
        } else
          t.kind = Tok::kLt;
        break;
      case '>':
        if (n == '=') {
          ++p_;
          t.kind = Tok::kGe;
        } else
          t.kind = Tok::kGt;
        break;
      default:
        // Stepping back makes the error's column point at the offending character itself.
        --p_;
        Fail(std::string("a statement, not the character '") + c + "'");
    }
  }

 public:
  // #yyyy-mm-dd [hh:mm[:ss]]#, #m/d/yyyy [hh:mm[:ss] [AM|PM]]#, #hh:mm[:ss]#.
  static bool ParseDateLiteral(const std::string& text, double* out) {
    // Only kNotADate falls through to the fallback below; a text that date::ParseText found
    // impossible or out of range is refused outright.
    switch (date::ParseText(text, out)) {
      case date::Parsed::kDate:
        return true;
      case date::Parsed::kImpossible:
      case date::Parsed::kOutOfRange:
        return false;
      case date::Parsed::kNotADate:
        break;
    }
    int m = 0, d = 0, y = 0, hh = 0, mm = 0, ss = 0, used = 0;
    char ampm[3] = {};
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    // The dotted form reads day first and the slash form month first. %n records how many
    // characters the date took, so the time part is parsed from there.
    bool dotted = std::sscanf(p, "%d.%d.%d%n", &d, &m, &y, &used) == 3;
    if (dotted || std::sscanf(p, "%d/%d/%d%n", &m, &d, &y, &used) == 3) {
      p += used;
      while (*p == ' ') ++p;
      if (*p) {
        // h:m:s with an optional two-letter AM or PM is tried first, then h:m.
        int n = std::sscanf(p, "%d:%d:%d %2s", &hh, &mm, &ss, ampm);
        if (n < 2) {
          ss = 0;
          n = std::sscanf(p, "%d:%d %2s", &hh, &mm, ampm);
          if (n < 2) return false;
        }
      }
      // A two-digit year below 30 means 20xx, otherwise 19xx. Example: 1/31/24 gives 2024 and
      // 1/31/95 gives 1995.
      if (y < 100) y += y < 30 ? 2000 : 1900;
      if (m < 1 || m > 12 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 59) return false;
      // With PM, 12 is added to hours below 12; 12 AM becomes hour 0.
      if ((ampm[0] == 'p' || ampm[0] == 'P') && hh < 12) hh += 12;
      if ((ampm[0] == 'a' || ampm[0] == 'A') && hh == 12) hh = 0;
      if (y < 100 || y > 9999) return false;
      *out = date::FromCivil(y, m, d, hh, mm, ss);
      // Converting back and comparing day and month refuses a day past the month's end, which
      // comes back as a different day or month.
      date::Civil back = date::ToCivil(*out);
      return back.day == d && back.month == m;  // not 31 April
    }
    return false;
  }

 private:
  std::string_view s_;
  size_t p_ = 0;
  size_t line_start_ = 0;
  int line_ = 1;
};

}  // namespace

// Exposes the same date rules the lexer applies to # literals.
bool ParseDateLiteralText(const std::string& text, double* out) {
  return Lexer::ParseDateLiteral(text, out);
}

std::vector<Token> Tokenize(std::string_view source) { return Lexer(source).Run(); }

// Gives the wording syntax errors use for a token. A text literal is described without its
// contents.
std::string Describe(const Token& t) {
  switch (t.kind) {
    case Tok::kEnd:
      return "the end of the script";
    case Tok::kNewline:
      return "the end of the statement";
    case Tok::kName:
      return "'" + t.text + "'";
    case Tok::kInteger:
    case Tok::kReal:
      return "the number " + t.text;
    case Tok::kString:
      return "a text literal";
    case Tok::kDate:
      return "a date literal";
    case Tok::kLParen:
      return "'('";
    case Tok::kRParen:
      return "')'";
    case Tok::kComma:
      return "','";
    case Tok::kDot:
      return "'.'";
    case Tok::kPlus:
      return "'+'";
    case Tok::kMinus:
      return "'-'";
    case Tok::kStar:
      return "'*'";
    case Tok::kSlash:
      return "'/'";
    case Tok::kBackslash:
      return "'\\'";
    case Tok::kCaret:
      return "'^'";
    case Tok::kAmp:
      return "'&'";
    case Tok::kEq:
      return "'='";
    case Tok::kNe:
      return "'<>'";
    case Tok::kLt:
      return "'<'";
    case Tok::kLe:
      return "'<='";
    case Tok::kGt:
      return "'>'";
    case Tok::kGe:
      return "'>='";
  }
  // Reached only for a kind the switch does not list.
  return "a token";
}

}  // namespace zep::vbs
