// The command's error layout and the printable filter.
#include "report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zep::cli {

namespace {

// Splits at CR LF, a lone CR and a lone LF alike; "a\r\nb" and "a\rb" both
// give {"a", "b"}. A trailing line end adds no empty last line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
    if (text[end] == '\r' && begin < text.size() && text[begin] == '\n') ++begin;
  }
  return lines;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7f) c = '?';
  }
  return out;
}

std::string FormatError(const Error& e) {
  // Masked whole, before the split into lines: a line break inside a
  // secret entry must not hide the secret from the masker.
  auto clean = [](std::string_view line) { return Printable(line); };
  std::string out =
      fmt::format("zepproc: error {} (0x{:08X})\n", e.number(), static_cast<uint32_t>(e.number()));
  std::string source_text = MaskSecrets(e.source());
  std::string description = MaskSecrets(e.description());
  std::vector<std::string_view> source = SplitLines(source_text);
  for (size_t i = 0; i < source.size(); ++i) {
    out += fmt::format("  {:<8}{}\n", i == 0 ? "source:" : "", clean(source[i]));
  }
  for (std::string_view line : SplitLines(description)) {
    out += fmt::format("  {}\n", clean(line));
  }
  if (!e.help_file().empty()) {
    out += fmt::format("  help: {}, context {}\n", clean(MaskSecrets(e.help_file())),
                       e.help_context());
  }
  return out;
}

void PrintError(const Error& e) {
  std::fflush(stdout);  // keep what the command printed before in front of the error
  std::fputs(FormatError(e).c_str(), stderr);
}

void PrintMessage(std::string_view message) {
  std::fflush(stdout);
  std::fputs(fmt::format("zepproc: {}\n", Printable(MaskSecrets(message))).c_str(), stderr);
}

size_t Columns(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Shown(std::string_view text) {
  std::string out = Printable(MaskSecrets(text));
  std::replace(out.begin(), out.end(), '\n', '?');
  return out;
}

}  // namespace zep::cli
