/*
 * Maps between character positions and byte offsets in UTF-8 text, decodes and encodes single code
 * points, and upper-cases ASCII letters. Characters are counted as bytes that are not continuation
 * bytes, so malformed text never stops any function.
 */
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

namespace {
// Continuation bytes have the bit pattern 10xxxxxx.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += !IsContinuation(c);
  return n;
}

// Steps past one lead byte and its continuation bytes per character; for "aéb" with n = 2 it
// returns 3, the offset of 'b'.
size_t ByteOffset(std::string_view s, size_t n) {
  size_t b = 0;
  while (b < s.size() && n > 0) {
    ++b;
    while (b < s.size() && IsContinuation(static_cast<unsigned char>(s[b]))) ++b;
    --n;
  }
  return b;
}

// substr clamps a `b` past the end, so this never throws.
size_t CharIndex(std::string_view s, size_t b) { return CharCount(s.substr(0, b)); }

// Requires *b < s.size(); a stray continuation byte yields its own low six bits.
uint32_t DecodeAt(std::string_view s, size_t* b) {
  unsigned char c = static_cast<unsigned char>(s[*b]);
  ++*b;
  if (c < 0x80) return c;
  // The lead byte gives the number of continuation bytes to read; the mask then keeps 5, 4 or 3 of
  // its bits.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  uint32_t cp = c & (0x3F >> extra);
  // A sequence cut short by the end or a non-continuation byte returns the bits gathered so far.
  while (extra-- > 0 && *b < s.size() && IsContinuation(static_cast<unsigned char>(s[*b]))) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[*b]) & 0x3F);
    ++*b;
  }
  return cp;
}

// Chooses 1 to 4 bytes by the size of `cp`, putting six bits in each continuation byte.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

}  // namespace zep::vbs
