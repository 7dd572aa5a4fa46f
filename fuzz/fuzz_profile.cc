// The INI reader, on its own and through files and the cache. Whatever the
// bytes, the reader must not crash, and a file read through the cache must
// answer what the text parsed in memory answers -- also right after the file
// was rewritten with other bytes, which the cache must notice.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile/profile.h"

namespace {

std::string TempFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/zep_fuzz_profile_" +
           std::to_string(::getpid()) + ".ini";
  }();
  return path;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

[[noreturn]] void Fail(const char* what, const std::string& section, const std::string& key) {
  std::fprintf(stderr, "profile mismatch (%s): [%s] %s\n", what, section.c_str(), key.c_str());
  std::abort();
}

// Checks every lookup of `names` against `text` parsed in memory.
void Compare(const std::string& path, const std::string& text,
             const std::vector<std::string>& names) {
  zep::profile::ProfileFile memory(text);
  for (const std::string& section : names) {
    for (const std::string& key : names) {
      auto expected = memory.Find(section, key);
      std::string got = zep::profile::GetString(path, section, key, "\x01");
      if (expected ? got != *expected : got != "\x01") Fail("GetString", section, key);
    }
    if (zep::profile::GetSection(path, section) != memory.SectionText(section)) {
      Fail("GetSection", section, "");
    }
  }
  if (zep::profile::SectionNames(path) != memory.SectionNames()) Fail("SectionNames", "", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Names to look up: a few drawn from the input, plus the usual ones.
  std::vector<std::string> names = {"Define", "Task_1", "LogFile", ""};
  for (int i = 0; i < 3; ++i) names.push_back(in.ConsumeRandomLengthString(16));
  std::string first = in.ConsumeRandomLengthString(4096);
  std::string second = in.ConsumeRemainingBytesAsString();

  const std::string path = TempFile();
  try {
    Write(path, first);
    Compare(path, first, names);
    Write(path, second);  // within the racy window: must be seen at once
    Compare(path, second, names);
  } catch (const std::exception&) {
    // Only files beyond the size limit raise, and these are small.
    std::abort();
  }
  return 0;
}
