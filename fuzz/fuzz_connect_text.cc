// Connection texts: reading them must not crash, and no password may survive
// masking. The input is shaped into a text with a password entry written in
// any spelling, blank and line break the reading accepts, so that the
// harness knows the password independently of the code under test.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dao/connect_text.h"
#include "zepproc/error.hpp"

namespace {

const char* const kKeys[] = {"PWD", "pwd", "Password", "PASSWORD", "pAsSwOrD"};
// A message that quotes a connection text.
const std::string kOpen = "(connection text '";
const std::string kClose = "')";

const char* const kBlanks[] = {"", " ", "\t", "\r\n", "\n", " \n\t"};

std::string Blank(FuzzedDataProvider& in) { return in.PickValueInArray(kBlanks); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(std::string s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return s.substr(b);
}

// `s` with control characters, quotes and bytes beyond ASCII escaped.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] void Leak(const std::string& text, const std::string& shown,
                       const std::string& secret) {
  std::fprintf(stderr, "password survived masking\ntext:     %s\nmasked:   %s\npassword: %s\n",
               Escaped(text).c_str(), Escaped(shown).c_str(), Escaped(secret).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Entries before the password; no '{', which would open a braced value
  // that could swallow the password entry.
  std::string before = in.ConsumeRandomLengthString(200);
  before.erase(std::remove(before.begin(), before.end(), '{'), before.end());
  bool braced = in.ConsumeBool();
  std::string password = in.ConsumeRandomLengthString(40);
  // What cannot be inside this form of value.
  const char stop = braced ? '}' : ';';
  password.erase(std::remove(password.begin(), password.end(), stop), password.end());
  password.erase(std::remove(password.begin(), password.end(), '\0'), password.end());
  std::string after = in.ConsumeRemainingBytesAsString();

  std::string head = before + ";" + Blank(in) + in.PickValueInArray(kKeys) + Blank(in) + "=" +
                     Blank(in) + (braced ? "{" : "");
  std::string tail = (braced ? "}" : "") + (after.empty() ? std::string() : ";" + after);
  std::string text = head + password + tail;

  try {
    zep::dao::ParseConnect(text, "fuzz", "fuzz");
  } catch (const zep::Error&) {
    // Refusing a text is fine; crashing is not.
  }
  std::string masked = zep::dao::MaskConnect(text);
  std::string secret = braced ? password : Trimmed(password);
  // A password found elsewhere in the text or the message around it (the
  // key included) proves nothing, nor one that "***" could spell; a short one
  // is found everywhere. Without a '*', a password that shows after masking
  // lies inside what stood before or after it.
  bool telling = secret.size() >= 4 && secret.find('*') == std::string::npos &&
                 (kOpen + head).find(secret) == std::string::npos &&
                 (tail + kClose).find(secret) == std::string::npos;
  if (telling && masked.find(secret) != std::string::npos) Leak(text, masked, secret);
  // Free text that quotes the masked text: masked again, it stays the same
  // (masking stops at the end of the secret), and shows no password.
  std::string message = kOpen + masked + kClose;
  std::string again = zep::dao::MaskSecrets(message);
  if (telling && again.find(secret) != std::string::npos) Leak(text, again, secret);
  // The whole text as free text: the masker of messages may mask more, never less.
  std::string loose = zep::dao::MaskSecrets(text);
  if (telling && password.find_first_of("'\"") == std::string::npos &&
      loose.find(secret) != std::string::npos) {
    Leak(text, loose, secret);
  }
  return 0;
}
