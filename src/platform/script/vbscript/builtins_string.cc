// String functions.
#include <algorithm>

#include "platform/script/vbscript/builtins.h"
#include "platform/script/vbscript/text.h"
#include "platform/script/vbscript/text_limit.h"

namespace zep::vbs {

namespace {

// True when any of the first `upto` arguments is Null; positions past the end are not checked, so
// optional trailing arguments may be absent.
bool AnyNull(const std::vector<Value>& a, size_t upto) {
  for (size_t i = 0; i < a.size() && i < upto; ++i) {
    if (a[i].t == VT::kNull) return true;
  }
  return false;
}

Value Len(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  // Counts characters, not bytes: a text holding one two-byte UTF-8 character has Len 1.
  return Value::Long(static_cast<int32_t>(CharCount(ToStr(a[0]))));
}

// Shared by the length arguments of Left, Right, Mid, Space and String; a negative value raises
// Invalid procedure call naming the function.
int32_t Count(const Value& v, const char* fn) {
  int32_t n = ToLong(v);
  if (n < 0) Raise(rt::kInvalidCall, std::string(fn) + " with a negative length");
  return n;
}

Value Left(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  std::string s = ToStr(a[0]);
  size_t n = static_cast<size_t>(Count(a[1], "Left"));
  // n is in characters; ByteOffset turns it into a byte position so a multibyte character is never
  // cut in half.
  return Value::Str(s.substr(0, ByteOffset(s, n)));
}

Value Right(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  std::string s = ToStr(a[0]);
  size_t n = static_cast<size_t>(Count(a[1], "Right"));
  size_t len = CharCount(s);
  // Asking for as many characters as the text holds, or more, returns it whole, which also keeps
  // len - n from wrapping below zero.
  if (n >= len) return Value::Str(s);
  return Value::Str(s.substr(ByteOffset(s, len - n)));
}

Value Mid(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  std::string s = ToStr(a[0]);
  int32_t start = ToLong(a[1]);
  if (start < 1) Raise(rt::kInvalidCall, "Mid starts at 1 or later");
  // start is 1-based, so start - 1 characters are skipped to find the first byte.
  size_t b = ByteOffset(s, static_cast<size_t>(start - 1));
  if (!Has(a, 2)) return Value::Str(s.substr(b));
  size_t n = static_cast<size_t>(Count(a[2], "Mid"));
  // The length is measured in characters from b, so the end byte is found within the tail that
  // starts at b.
  size_t e = b + ByteOffset(std::string_view(s).substr(b), n);
  return Value::Str(s.substr(b, e - b));
}

// Compare argument 1 means case-insensitive comparison; any other value, or no argument, compares
// bytes.
bool TextMode(const std::vector<Value>& a, size_t i) { return Has(a, i) && ToLong(a[i]) == 1; }

size_t Find(const std::string& hay, const std::string& needle, size_t from, bool text) {
  if (!text) return hay.find(needle, from);
  // Lowering is ASCII only, so byte positions in the lowered copies match those in the original
  // text.
  return AsciiLower(hay).find(AsciiLower(needle), from);
}

Value InStr(Frame&, std::vector<Value>& a) {
  // InStr([start, ]string1, string2[, compare])
  size_t first = 0;
  // With three or more arguments the first is the start position and the two strings shift up by
  // one; with two, start stays 1.
  int32_t start = 1;
  if (a.size() >= 3 || (a.size() == 2 && false)) {
    if (a.size() >= 3) {
      // A Null start raises, whereas Null strings below give a Null result.
      if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
      start = ToLong(a[0]);
      first = 1;
    }
  }
  if (start < 1) Raise(rt::kInvalidCall, "InStr starts at 1 or later");
  if (a[first].t == VT::kNull || a[first + 1].t == VT::kNull) return Value::Null();
  std::string hay = ToStr(a[first]), needle = ToStr(a[first + 1]);
  bool text = TextMode(a, first + 2);
  size_t b = ByteOffset(hay, static_cast<size_t>(start - 1));
  if (b >= hay.size() && !(needle.empty() && b == hay.size())) {
    return Value::Long(needle.empty() && static_cast<size_t>(start) <= CharCount(hay) ? start : 0);
  }
  // An empty needle is found at start itself.
  if (needle.empty()) return Value::Long(start);
  size_t p = Find(hay, needle, b, text);
  // The byte position of the match is turned back into a 1-based character position.
  return Value::Long(p == std::string::npos ? 0 : static_cast<int32_t>(CharIndex(hay, p) + 1));
}

Value InStrRev(Frame&, std::vector<Value>& a) {
  if (AnyNull(a, 2)) return Value::Null();
  std::string hay = ToStr(a[0]), needle = ToStr(a[1]);
  // -1, the default, means search from the end; it is replaced by the character count below.
  int32_t start = ArgLong(a, 2, -1);
  bool text = TextMode(a, 3);
  if (start == 0 || start < -1) Raise(rt::kInvalidCall, "InStrRev starts at 1 or later, or -1");
  size_t len = CharCount(hay);
  if (start == -1) start = static_cast<int32_t>(len);
  if (static_cast<size_t>(start) > len) return Value::Long(0);
  if (needle.empty()) return Value::Long(start);
  std::string h = text ? AsciiLower(hay) : hay, n = text ? AsciiLower(needle) : needle;
  // A match must end at or before character start: for "abcabc", "bc" and start 4, limit is byte 4
  // and rfind begins at byte 2, finding the match at byte 1 and returning 2.
  size_t limit = ByteOffset(h, static_cast<size_t>(start));
  // The needle cannot fit before limit, and limit - n.size() would otherwise wrap.
  if (limit < n.size()) return Value::Long(0);
  size_t p = h.rfind(n, limit - n.size());
  return Value::Long(p == std::string::npos ? 0 : static_cast<int32_t>(CharIndex(h, p) + 1));
}

Value Replace(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  std::string s = ToStr(a[0]), find = ToStr(a[1]), with = ToStr(a[2]);
  int32_t start = ArgLong(a, 3, 1), count = ArgLong(a, 4, -1);
  bool text = TextMode(a, 5);
  if (start < 1 || count < -1) Raise(rt::kInvalidCall);
  size_t b = ByteOffset(s, static_cast<size_t>(start - 1));
  std::string src = s.substr(b);  // the result starts at `start`
  // With nothing to find or a count of 0 the result is still cut at start: Replace("abcb", "b",
  // "x", 3, 0) gives "cb".
  if (find.empty() || count == 0) return Value::Str(src);
  // Matching runs on the lowered copy while text is copied from src; this works because ASCII
  // lowering keeps every byte offset.
  std::string hay = text ? AsciiLower(src) : src, n = text ? AsciiLower(find) : find;
  std::string out;
  size_t pos = 0;
  int32_t done = 0;
  for (;;) {
    // A count of -1 replaces every match; a positive count stops after that many.
    if (count != -1 && done >= count) break;
    size_t p = hay.find(n, pos);
    if (p == std::string::npos) break;
    out.append(src, pos, p - pos);
    out += with;
    // The growing result is checked against the text length limit after each replacement, not only
    // at the end.
    CheckTextLength(out.size());
    // Searching resumes after the match, so matches never overlap and inserted text is never
    // searched.
    pos = p + n.size();
    ++done;
  }
  out.append(src, pos, std::string::npos);
  return Value::Str(std::move(out));
}

Value MakeArrayOf(std::vector<Value> items) {
  Value v;
  v.t = VT::kArray;
  v.a = std::make_shared<Array>();
  v.a->ubound = {static_cast<int32_t>(items.size()) - 1};
  v.a->items = std::move(items);
  return v;
}

Value Split(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  std::string s = ToStr(a[0]);
  std::string d = Has(a, 1) ? ToStr(a[1]) : " ";
  int32_t count = ArgLong(a, 2, -1);
  bool text = TextMode(a, 3);
  std::vector<Value> parts;
  // An empty text splits into an empty array with UBound -1, not an array holding one empty
  // string.
  if (s.empty()) return MakeArrayOf({});
  if (d.empty()) return MakeArrayOf({Value::Str(s)});
  std::string hay = text ? AsciiLower(s) : s, n = text ? AsciiLower(d) : d;
  size_t pos = 0;
  for (;;) {
    // count caps the number of pieces: the loop stops once count - 1 have been cut, so
    // Split("a,b,c", ",", 2) gives "a" and "b,c"; any count other than -1 below 2 yields the whole
    // text as one piece.
    if (count != -1 && static_cast<int32_t>(parts.size()) + 1 >= count) break;
    size_t p = hay.find(n, pos);
    if (p == std::string::npos) break;
    parts.push_back(Value::Str(s.substr(pos, p - pos)));
    pos = p + n.size();
  }
  parts.push_back(Value::Str(s.substr(pos)));
  return MakeArrayOf(std::move(parts));
}

Value Join(Frame&, std::vector<Value>& a) {
  // Only one-dimensional arrays are accepted.
  if (a[0].t != VT::kArray || a[0].a->ubound.size() > 1)
    Raise(rt::kTypeMismatch, "Join needs an array of one dimension");
  std::string d = Has(a, 1) ? ToStr(a[1]) : " ";
  std::string out;
  bool first = true;
  for (const auto& v : a[0].a->items) {
    if (!first) out += d;
    first = false;
    // Null elements join as empty text, and the length limit is checked after each element.
    if (v.t != VT::kNull) out += ToStr(v);
    CheckTextLength(out.size());
  }
  return Value::Str(std::move(out));
}

Value Filter(Frame&, std::vector<Value>& a) {
  if (a[0].t != VT::kArray) Raise(rt::kTypeMismatch, "Filter needs an array");
  std::string m = ToStr(a[1]);
  // The third argument defaults to true, keeping elements that contain the match; false keeps
  // those that do not.
  bool include = !Has(a, 2) || ToBool(a[2]);
  bool text = TextMode(a, 3);
  std::vector<Value> out;
  for (const auto& v : a[0].a->items) {
    bool hit = Find(ToStr(v), m, 0, text) != std::string::npos;
    // Kept elements are stored as strings whatever their original type.
    if (hit == include) out.push_back(Value::Str(ToStr(v)));
  }
  return MakeArrayOf(std::move(out));
}

// Only the space character is trimmed, not tabs or line breaks; text made only of spaces becomes
// empty.
std::string TrimLeft(std::string s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}
std::string TrimRight(std::string s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

Value Trim(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Value::Str(TrimLeft(TrimRight(ToStr(a[0]))));
}
Value LTrim(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Value::Str(TrimLeft(ToStr(a[0])));
}
Value RTrim(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Value::Str(TrimRight(ToStr(a[0])));
}
Value UCase(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  // Case change is ASCII only; other characters pass through unchanged, as in LCase.
  return Value::Str(AsciiUpper(ToStr(a[0])));
}
Value LCase(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) return Value::Null();
  return Value::Str(AsciiLower(ToStr(a[0])));
}

Value Space(Frame&, std::vector<Value>& a) {
  size_t n = static_cast<size_t>(Count(a[0], "Space"));
  // The requested length is checked before the string is allocated.
  CheckTextLength(n);
  return Value::Str(std::string(n, ' '));
}

Value StringFn(Frame&, std::vector<Value>& a) {
  if (a[1].t == VT::kNull) return Value::Null();
  size_t n = static_cast<size_t>(Count(a[0], "String"));
  std::string ch;
  if (a[1].t == VT::kString) {
    if (a[1].s.empty()) Raise(rt::kInvalidCall, "String needs a character");
    // A text argument contributes only its first character, which may be several bytes.
    ch = a[1].s.substr(0, ByteOffset(a[1].s, 1));
  } else {
    // A number is masked to its low 16 bits as a character code: 65601 gives code 65.
    AppendUtf8(ch, static_cast<uint32_t>(ToLong(a[1]) & 0xFFFF));
  }
  // The total byte length, count times the character's size, is checked before reserving.
  CheckTextLength(n * ch.size());
  std::string out;
  out.reserve(n * ch.size());
  for (size_t i = 0; i < n; ++i) out += ch;
  return Value::Str(std::move(out));
}

Value StrComp(Frame&, std::vector<Value>& a) {
  if (AnyNull(a, 2)) return Value::Null();
  std::string x = ToStr(a[0]), y = ToStr(a[1]);
  if (TextMode(a, 2)) {
    x = AsciiLower(x);
    y = AsciiLower(y);
  }
  int c = x.compare(y);
  // Compares the UTF-8 bytes and reduces the sign of compare to -1, 0 or 1.
  return Value::Integer(static_cast<int16_t>(c < 0 ? -1 : c > 0 ? 1 : 0));
}

Value StrReverse(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  std::string s = ToStr(a[0]);
  std::vector<uint32_t> cps;
  // Reversal is by code point, so each multibyte character keeps its own byte order.
  for (size_t b = 0; b < s.size();) cps.push_back(DecodeAt(s, &b));
  std::string out;
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) AppendUtf8(out, *it);
  return Value::Str(std::move(out));
}

Value Asc(Frame&, std::vector<Value>& a) {
  if (a[0].t == VT::kNull) Raise(rt::kInvalidNull);
  std::string s = ToStr(a[0]);
  if (s.empty()) Raise(rt::kInvalidCall, "Asc of an empty text");
  size_t b = 0;
  uint32_t cp = DecodeAt(s, &b);
  // Code points above 0xFFFF give 63.
  return Value::Int(cp > 0xFFFF ? 63 : static_cast<int32_t>(cp));
}

Value Chr(Frame&, std::vector<Value>& a) {
  int32_t n = ToLong(a[0]);
  // Accepts -32768 to 65535; negatives map into the upper half, so Chr(-1) equals Chr(65535).
  if (n < -32768 || n > 65535) Raise(rt::kInvalidCall, "Chr of " + std::to_string(n));
  std::string out;
  AppendUtf8(out, static_cast<uint32_t>(n < 0 ? n + 65536 : n));
  return Value::Str(std::move(out));
}

}  // namespace

void AddStringBuiltins(std::vector<BuiltinDef>& t) {
  // AscW and AscB share Asc, and ChrW shares Chr, so each pair behaves identically.
  t.insert(t.end(), {
                        {"Len", Len, 1, 1},
                        {"Left", Left, 2, 2},
                        {"Right", Right, 2, 2},
                        {"Mid", Mid, 2, 3},
                        {"InStr", InStr, 2, 4},
                        {"InStrRev", InStrRev, 2, 4},
                        {"Replace", Replace, 3, 6},
                        {"Split", Split, 1, 4},
                        {"Join", Join, 1, 2},
                        {"Filter", Filter, 2, 4},
                        {"Trim", Trim, 1, 1},
                        {"LTrim", LTrim, 1, 1},
                        {"RTrim", RTrim, 1, 1},
                        {"UCase", UCase, 1, 1},
                        {"LCase", LCase, 1, 1},
                        {"Space", Space, 1, 1},
                        {"String", StringFn, 2, 2},
                        {"StrComp", StrComp, 2, 3},
                        {"StrReverse", StrReverse, 1, 1},
                        {"Asc", Asc, 1, 1},
                        {"AscW", Asc, 1, 1},
                        {"AscB", Asc, 1, 1},
                        {"Chr", Chr, 1, 1},
                        {"ChrW", Chr, 1, 1},
                    });
}

}  // namespace zep::vbs
