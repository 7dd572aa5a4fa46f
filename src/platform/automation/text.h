// Small byte-level helpers for UTF-8 text that several modules share: ASCII
// case folding, the blank test, terminal columns and the control-character
// scrub. All of them leave bytes of multi-byte UTF-8 sequences alone, so they
// never split or change a character beyond ASCII.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_TEXT_H_
#define ZEPPROC_PLATFORM_AUTOMATION_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zep::text {

// ASCII letters to lower case, every other byte as it is: the folding of
// SQLite's NOCASE and of automation names, whatever the C locale says.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// AsciiLower of each of the eight bytes of `x` at once: a byte gets 0x20
// added when, below 0x80, it lies from 'A' (0x41) to 'Z' (0x5A). The sums
// stay below 0x100, so no byte carries into the next.
constexpr uint64_t AsciiLower8(uint64_t x) {
  constexpr uint64_t kEach = 0x0101010101010101ull;
  const uint64_t low7 = x & (0x7F * kEach);
  const uint64_t above_z = low7 + (0x25 * kEach);  // top bit set: byte > 'Z'
  const uint64_t from_a = low7 + (0x3F * kEach);   // top bit set: byte >= 'A'
  const uint64_t capital = ~x & (from_a ^ above_z) & (0x80 * kEach);
  return x | (capital >> 2);
}

// Text compare without regard to ASCII case; eight bytes at a time, since
// lookups of sections, keys, stored queries and members all come here.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y && AsciiLower8(x) != AsciiLower8(y)) return false;
  }
  for (; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// FNV-1a over the bytes after AsciiLower: equal for texts that compare
// equal without regard to ASCII case. `h` continues an earlier hash.
constexpr uint64_t NoCaseHash(std::string_view text, uint64_t h = 14695981039346656037ull) {
  for (char c : text) {
    h ^= static_cast<unsigned char>(AsciiLower(c));
    h *= 1099511628211ull;
  }
  return h;
}

// Whether `needle` occurs in `text`, ASCII case ignored; no copy is made.
inline bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }) != text.end();
}

// A blank between words: space, tab, CR, LF or form feed (what SQLite skips
// between tokens).
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The columns a terminal gives UTF-8 text: continuation bytes take none.
inline size_t Columns(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// A control character: below 0x20, or DEL.
constexpr bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
}

// `text` with each control character not in `keep` replaced by '?', so that
// outside text written to a terminal, a log or a message cannot move the
// cursor, change the terminal or break a line.
inline std::string ScrubControls(std::string_view text, std::string_view keep = {}) {
  std::string out(text);
  for (char& c : out) {
    if (IsControl(c) && keep.find(c) == std::string_view::npos) c = '?';
  }
  return out;
}

}  // namespace zep::text

#endif  // ZEPPROC_PLATFORM_AUTOMATION_TEXT_H_
