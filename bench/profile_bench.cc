// Cost of reading definition files through the profile cache.
//
// BM_GetStringUnchanged: 10,000 GetString calls on an unchanged file of
// 10,000 sections (steady state: the file's timestamps are old, so each call
// costs one stat and two hash lookups). BM_ReadEveryKey/N: reading every key
// of every section of a file of N sections, including the first parse; its
// growth from N = 1,000 to 10,000 should stay close to linear.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/profile/profile.h"

namespace {

constexpr int kKeysPerSection = 3;

std::string SectionName(int i) { return "Section" + std::to_string(i); }
std::string KeyName(int k) { return "Key" + std::to_string(k); }

// Definition files made for the run, removed when the program ends.
class BenchFiles {
 public:
  BenchFiles() {
    std::string dir = (std::filesystem::temp_directory_path() / "zepbench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
  }
  ~BenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A file of `sections` sections, written once per size and left with old
  // timestamps so that reads see the steady state.
  const std::string& Get(int sections) {
    for (const auto& [n, path] : made_) {
      if (n == sections) return path;
    }
    std::string path = (dir_ / ("def" + std::to_string(sections) + ".ini")).string();
    {
      std::ofstream out(path, std::ios::binary);
      for (int i = 0; i < sections; ++i) {
        out << "[" << SectionName(i) << "]\n";
        for (int k = 0; k < kKeysPerSection; ++k) {
          out << KeyName(k) << " = value of key " << k << " in section " << i << "\n";
        }
        out << "\n";
      }
    }
    timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
    // The change time cannot be set back; wait until it is outside the window
    // in which the cache compares bytes on every read.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    made_.emplace_back(sections, path);
    return made_.back().second;
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::pair<int, std::string>> made_;
};

const std::string& DefinitionFile(int sections) {
  static BenchFiles files;
  return files.Get(sections);
}

void BM_GetStringUnchanged(benchmark::State& state) {
  constexpr int kSections = 10'000;
  constexpr int kCalls = 10'000;
  const std::string& path = DefinitionFile(kSections);
  std::vector<std::string> sections;
  for (int i = 0; i < kCalls; ++i) sections.push_back(SectionName((i * 7919) % kSections));
  const std::string key = KeyName(1);
  zep::profile::GetString(path, sections[0], key, "");  // parsed before timing
  for (auto _ : state) {
    for (const std::string& section : sections) {
      benchmark::DoNotOptimize(zep::profile::GetString(path, section, key, ""));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GetStringUnchanged)->Unit(benchmark::kMillisecond);

void BM_ReadEveryKey(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const std::string& path = DefinitionFile(sections);
  std::vector<std::string> section_names;
  for (int i = 0; i < sections; ++i) section_names.push_back(SectionName(i));
  std::vector<std::string> keys;
  for (int k = 0; k < kKeysPerSection; ++k) keys.push_back(KeyName(k));
  for (auto _ : state) {
    zep::profile::ClearCache();  // the first read parses the file again
    for (const std::string& section : section_names) {
      for (const std::string& key : keys) {
        benchmark::DoNotOptimize(zep::profile::GetString(path, section, key, ""));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * sections * kKeysPerSection);
}
BENCHMARK(BM_ReadEveryKey)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
