// The process-wide cache of parsed profile files and the reading functions.
//
// Each read checks the file with one stat (device, inode, size, modification
// and change times in ns) against the cached signature. File timestamps come
// from a coarse clock, so two edits of the same size within one tick can leave
// the signature as it was. As git does for its index, an entry whose file was
// touched shortly (the racy window) before the entry was checked is not
// trusted: each read compares the file's bytes with the cached ones, and only
// different bytes are parsed again. Once the file's timestamps are older than
// the window at the moment of a check, any later edit must carry a newer
// timestamp, so the entry is trusted and the stat alone suffices.
#include "platform/profile/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/automation/error.h"

namespace zep::profile {
namespace {

// At most this many files, and this many bytes of file text, stay cached; the
// least recently used go first.
constexpr size_t kMaxCachedFiles = 64;
constexpr uint64_t kMaxCachedBytes = uint64_t{256} << 20;

std::atomic<int64_t> g_racy_window_ns{100'000'000};
std::atomic<uint64_t> g_parses{0};
std::atomic<uint64_t> g_reads{0};

int64_t ToNs(const timespec& ts) { return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec; }

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToNs(ts);
}

// What one stat tells about a file's identity and content.
struct Signature {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  explicit Signature(const struct stat& st)
      : dev(st.st_dev),
        ino(st.st_ino),
        size(st.st_size),
        mtime_ns(ToNs(st.st_mtim)),
        ctime_ns(ToNs(st.st_ctim)) {}
  bool operator==(const Signature&) const = default;

  // True when both timestamps are older than the racy window at `now_ns`, so
  // any edit after `now_ns` must change one of them.
  bool SettledAt(int64_t now_ns) const {
    return std::max(mtime_ns, ctime_ns) + g_racy_window_ns.load() < now_ns;
  }
};

[[noreturn]] void ThrowTooLarge(const std::string& path, uint64_t size) {
  throw Error(err::kOutOfMemory, "ZEPPROC.Profile",
              "The definition file '" + path + "' is too large to read (" + std::to_string(size) +
                  " bytes; the limit is 64 MiB).");
}

// Closes a descriptor when it goes.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A file's bytes and the signature of the file they were read from.
struct Snapshot {
  Signature signature;
  std::string bytes;
};

// Reads the regular file at `path` whole. Nothing when it cannot be opened or
// read or is not a regular file; throws when it exceeds kMaxFileSize.
std::optional<Snapshot> ReadFileBytes(const std::string& path) {
  // Non-blocking so that a FIFO put in the file's place cannot hang the open.
  Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) ThrowTooLarge(path, st.st_size);
  g_reads.fetch_add(1);

  // One byte more than the size told, to see growth since the fstat.
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > kMaxFileSize) ThrowTooLarge(path, filled);
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxFileSize + 1));
    }
    ssize_t got = read(f.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  return Snapshot{Signature(st), std::move(bytes)};
}

const std::shared_ptr<const ProfileFile>& EmptyFile() {
  static const auto* empty =
      new std::shared_ptr<const ProfileFile>(std::make_shared<const ProfileFile>(std::string()));
  return *empty;
}

class Cache {
 public:
  struct Entry {
    std::string path;
    Signature signature;
    std::shared_ptr<const ProfileFile> file;
    bool trusted;  // the signature alone proves the bytes unchanged
  };

  // What is cached for one path.
  struct Found {
    Signature signature;
    std::shared_ptr<const ProfileFile> file;
    bool trusted;
  };

  // The entry for `path`, marked most recently used, or nothing.
  std::optional<Found> Find(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return std::nullopt;
    lru_.splice(lru_.begin(), lru_, it->second);
    const Entry& e = *it->second;
    return Found{e.signature, e.file, e.trusted};
  }

  void Put(Entry entry) {
    std::lock_guard lock(mu_);
    EraseLocked(entry.path);
    bytes_ += entry.file->text().size();
    lru_.push_front(std::move(entry));
    by_path_.emplace(lru_.front().path, lru_.begin());
    while (lru_.size() > kMaxCachedFiles || (bytes_ > kMaxCachedBytes && lru_.size() > 1)) {
      EraseLocked(lru_.back().path);
    }
  }

  void Erase(const std::string& path) {
    std::lock_guard lock(mu_);
    EraseLocked(path);
  }

  void Clear() {
    std::lock_guard lock(mu_);
    by_path_.clear();
    lru_.clear();
    bytes_ = 0;
  }

 private:
  void EraseLocked(const std::string& path) {
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return;
    auto node = it->second;
    bytes_ -= node->file->text().size();
    by_path_.erase(it);
    lru_.erase(node);
  }

  std::mutex mu_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_path_;  // views lru_ paths
  uint64_t bytes_ = 0;
};

Cache& TheCache() {
  static auto* cache = new Cache();  // never destroyed: usable until the process ends
  return *cache;
}

std::string_view WithoutTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::shared_ptr<const ProfileFile> Load(const std::string& path) {
  Cache& cache = TheCache();
  // Taken before the file is looked at, so an edit after this moment carries
  // a timestamp no older than it (less one clock tick).
  const int64_t now = NowNs();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    cache.Erase(path);
    return EmptyFile();
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    cache.Erase(path);
    ThrowTooLarge(path, st.st_size);
  }
  std::optional<Cache::Found> cached = cache.Find(path);
  if (cached && cached->trusted && cached->signature == Signature(st)) return cached->file;

  std::optional<Snapshot> snap;
  try {
    snap = ReadFileBytes(path);
  } catch (...) {
    cache.Erase(path);
    throw;
  }
  if (!snap) {
    cache.Erase(path);
    return EmptyFile();
  }
  std::shared_ptr<const ProfileFile> file;
  if (cached && cached->file->text() == snap->bytes) {
    file = cached->file;
  } else {
    g_parses.fetch_add(1);
    file = std::make_shared<const ProfileFile>(std::move(snap->bytes));
  }
  cache.Put(Cache::Entry{path, snap->signature, file, snap->signature.SettledAt(now)});
  return file;
}

std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view default_value) {
  std::shared_ptr<const ProfileFile> file = Load(path);
  if (std::optional<std::string_view> value = file->Find(section, key)) return std::string(*value);
  return std::string(WithoutTrailingSpaces(default_value));
}

std::string GetSection(const std::string& path, std::string_view section) {
  return Load(path)->SectionText(section);
}

std::string GetSectionLimited(const std::string& path, std::string_view section,
                              size_t buffer_size) {
  std::string text = GetSection(path, section);
  if (text.size() < buffer_size) return text;  // fits with its closing NUL
  text.resize(buffer_size < 2 ? 0 : buffer_size - 2);
  return text;
}

std::vector<std::string> SectionNames(const std::string& path) {
  return Load(path)->SectionNames();
}

void ClearCache() { TheCache().Clear(); }

CacheStats CacheStatsForTesting() { return CacheStats{g_parses.load(), g_reads.load()}; }

uint64_t ParseCountForTesting() { return g_parses.load(); }

std::chrono::nanoseconds SetRacyWindowForTesting(std::chrono::nanoseconds window) {
  return std::chrono::nanoseconds(g_racy_window_ns.exchange(window.count()));
}

}  // namespace zep::profile
