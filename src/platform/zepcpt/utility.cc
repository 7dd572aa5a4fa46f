/*
 * Converts a Variant or text to a Boolean, accepting the definition-file words after trimming
 * blanks and raising type mismatch for anything else.
 */
#include "platform/zepcpt/utility.h"

#include <string>
#include <string_view>

#include "platform/automation/dispatch.h"

namespace zep::zepcpt {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool TextToBoolean(const Variant& text) {
  if (!text.IsText()) return text.ToBool();
  return TextToBoolean(std::string_view(text.ToText()));
}

bool TextToBoolean(std::string_view value) {
  // Only space, tab, CR and LF are trimmed; other whitespace stays and makes the text fail to
  // match.
  std::string_view s = Trim(value);
  if (s.empty()) return false;
  // "-1" and "0" are compared as text, so "1" or "00" is not accepted.
  for (const char* word : {"True", "Yes", "On", "-1"}) {
    if (EqualsNoCase(s, word)) return true;
  }
  for (const char* word : {"False", "No", "Off", "0"}) {
    if (EqualsNoCase(s, word)) return false;
  }
  // The message quotes the value untrimmed, as it was given.
  throw Error(err::kTypeMismatch, "ZEPCPT.Utility.TextToBoolean",
              "Type mismatch: '" + std::string(value) + "' is not a Boolean (use True or False)");
}

}  // namespace zep::zepcpt
