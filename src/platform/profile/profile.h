// Reading INI ("profile") files the way the Windows profile functions do.
//
// Definition files are classic INI files. The functions here return what
// GetPrivateProfileStringA and GetPrivateProfileSectionA return for the same
// file, except that values are never cut to a buffer size. Typical use:
//
//   std::string db = zep::profile::GetString(path, "Database", "Name", "");
//   std::string all = zep::profile::GetSection(path, "Tasks");  // "k=v\0k2=v2\0"
//
// Parsing rules: section and key names compare with ASCII case folding; blanks
// around names and values are trimmed; a value wrapped in a matching pair of
// quotes loses them; lines starting with ';' are comments; lines without '='
// are not keys but are listed by GetSection as written (trimmed); lines before
// the first section header belong to no section. When a key appears twice in
// a section the first wins. When a section appears twice its occurrences act
// as one section in file order: a key is taken from the first occurrence that
// has it, and GetSection lists the entries of every occurrence.
//
// Files are cached process-wide, keyed by path, and parsed again only when they
// change; every read checks the file with one stat, and files touched within
// the last 100 ms are also compared byte by byte, so an edit is always seen.
// All functions are safe to call from several threads.
#ifndef ZEPPROC_PLATFORM_PROFILE_PROFILE_H_
#define ZEPPROC_PLATFORM_PROFILE_PROFILE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zep::profile {

// Largest file the reader accepts; a larger one raises zep::Error.
inline constexpr uint64_t kMaxFileSize = uint64_t{64} << 20;

class ProfileFile;

// Value of `key` in `section` of the file at `path`, or `default_value` with
// its trailing spaces removed (as Windows does) when the file, section or key
// is missing. Missing, unreadable and non-regular files count as empty.
// Throws zep::Error (kOutOfMemory) naming the file when it exceeds kMaxFileSize.
std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view default_value);

// The entries of `section`, each "key=value" (or a bare line) followed by one
// NUL; values keep their quotes. Empty when the file or section is missing.
std::string GetSection(const std::string& path, std::string_view section);

// GetSection as cut for a buffer of `buffer_size` characters: when the text
// plus the closing NUL does not fit, the first buffer_size - 2 characters.
std::string GetSectionLimited(const std::string& path, std::string_view section,
                              size_t buffer_size);

// Names of the file's sections in file order, each once, as first written.
std::vector<std::string> SectionNames(const std::string& path);

// The parsed file at `path` (from the cache when unchanged); never null. Hold
// it to read many entries with no further checks of the file.
std::shared_ptr<const ProfileFile> Load(const std::string& path);

// Forgets every cached file.
void ClearCache();

// Counts kept for tests: files parsed and files read since the process began.
struct CacheStats {
  uint64_t parses = 0;
  uint64_t reads = 0;
};
CacheStats CacheStatsForTesting();
// Number of parses so far; shorthand for CacheStatsForTesting().parses.
uint64_t ParseCountForTesting();
// How recent a file's timestamps may be before its bytes are compared on each
// read (100 ms by default). Returns the previous window.
std::chrono::nanoseconds SetRacyWindowForTesting(std::chrono::nanoseconds window);

// One parsed INI text. Immutable after construction; refers into its own copy
// of the text, so it can be neither copied nor moved (share it by pointer).
class ProfileFile {
 public:
  explicit ProfileFile(std::string text);
  ~ProfileFile();
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;

  // The file's bytes exactly as read.
  const std::string& text() const { return text_; }

  // Value of the key with quotes removed, or nothing when section or key is
  // missing (including a line without '=' of that name).
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
  // The same in two steps, for a caller that reads several keys of one
  // section: a section found once (kNoSection when it is missing).
  using SectionId = uint32_t;
  static constexpr SectionId kNoSection = 0xFFFFFFFFu;
  SectionId FindSection(std::string_view section) const;
  std::optional<std::string_view> Find(SectionId section, std::string_view key) const;
  // Find for several keys of one section in one pass over its lines, for a
  // section of a few lines read whole: values[i] is what Find(section,
  // keys[i]) answers. `keys` are trimmed already.
  void Collect(SectionId section, std::span<const std::string_view> keys,
               std::span<std::optional<std::string_view>> values) const;
  bool HasSection(std::string_view section) const;
  // The sections "<stem>_1", "<stem>_2", ... in order of their numbers, as
  // FindSection of each of those names finds them, up to the first number
  // with no section: one pass over the section names instead of one lookup
  // a number. The number is written in decimal without leading zeros or a
  // sign, as std::to_chars writes it.
  std::vector<SectionId> NumberedSections(std::string_view stem) const;
  // As the free functions of the same name describe.
  std::string SectionText(std::string_view section) const;
  std::vector<std::string> SectionNames() const;

 private:
  struct Impl;
  const std::string text_;
  std::unique_ptr<const Impl> impl_;
};

}  // namespace zep::profile

#endif  // ZEPPROC_PLATFORM_PROFILE_PROFILE_H_
