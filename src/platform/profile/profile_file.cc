// Parsing of one INI text into sections and entries, and lookups in it.
//
// The parsed form records offsets into the text it owns, so parsing copies
// nothing but the text itself, and its tables stay small enough to keep
// lookups in a large file cheap. Names are matched through open-addressing
// hash tables that fold ASCII case, so reading every key of a file is linear
// in its size.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/text.h"
#include "platform/profile/profile.h"

namespace zep::profile {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A value without the matching pair of quotes that may wrap it.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

constexpr uint32_t kNone = UINT32_MAX;

uint64_t KeySeed(uint32_t section) {
  return 14695981039346656037ull ^ (uint64_t{section} * 0x9E3779B97F4A7C15ull);
}

// A piece of the file's text, by offset (files are at most kMaxFileSize).
struct Span {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// An open-addressing table of indices into a caller's array, sized once for
// a known number of items. Equality is decided by the caller, so the table
// holds only part of each hash and the index: 8 bytes a slot.
class FlatIndex {
 public:
  explicit FlatIndex(size_t items) {
    // At most two thirds full.
    size_t capacity = 8;
    while (capacity * 2 < items * 3) capacity *= 2;
    slots_.assign(capacity, Slot{0, kNone});
  }

  // The index stored under `hash` for which `same(index)` holds, or kNone.
  template <typename Same>
  uint32_t Find(uint64_t hash, Same same) const {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& slot = slots_[i];
      if (slot.index == kNone) return kNone;
      if (slot.tag == tag && same(slot.index)) return slot.index;
    }
  }

  // Stores `index` unless an equal one is there; returns the one kept.
  template <typename Same>
  uint32_t Insert(uint64_t hash, uint32_t index, Same same) {
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      Slot& slot = slots_[i];
      if (slot.index == kNone) {
        slot = Slot{tag, index};
        return index;
      }
      if (slot.tag == tag && same(slot.index)) return slot.index;
    }
  }

 private:
  struct Slot {
    uint32_t tag;    // high half of the hash
    uint32_t index;  // kNone when the slot is free
  };
  size_t Mask() const { return slots_.size() - 1; }
  std::vector<Slot> slots_;  // never more than two thirds full
};

}  // namespace

struct ProfileFile::Impl {
  // One line of a section: a key with its value, or a bare line (no '=')
  // kept only for the section listing.
  struct Entry {
    Span key;    // trimmed; the whole trimmed line when bare
    Span value;  // trimmed, quotes kept; offset kNone when bare
    bool bare() const { return value.offset == kNone; }
  };
  // One header and the entries up to the next one.
  struct Occurrence {
    Span name;            // trimmed
    uint32_t begin, end;  // range in `entries`
    uint32_t next;        // next occurrence of the same section, or kNone
  };
  // A section made of every occurrence of its name.
  struct Section {
    Span name;             // that of its first occurrence
    uint32_t first, last;  // its first and last occurrence
  };

  std::string_view text;
  std::vector<Entry> entries;  // in file order
  std::vector<Occurrence> occurrences;
  std::vector<Section> sections;  // in order of first occurrence
  FlatIndex section_index;        // name -> index in `sections`
  FlatIndex key_index;            // (section, key) -> index in `entries`, the first one

  // The indexes are sized by Split, which fills the members declared above them.
  explicit Impl(std::string_view whole)
      : text(whole), section_index(Split()), key_index(entries.size()) {
    Index();
  }

  // Fills `entries` and `occurrences`; returns the number of occurrences.
  size_t Split();
  // Merges occurrences into sections and indexes the keys.
  void Index();

  std::string_view View(Span s) const { return text.substr(s.offset, s.size); }
  Span SpanOf(std::string_view piece) const {
    return Span{static_cast<uint32_t>(piece.data() - text.data()),
                static_cast<uint32_t>(piece.size())};
  }
  std::string_view Name(uint32_t section) const { return View(sections[section].name); }
  uint32_t FindSection(std::string_view name) const {
    name = Trim(name);
    return section_index.Find(text::NoCaseHash(name),
                              [&](uint32_t s) { return text::EqualsNoCase(Name(s), name); });
  }
};

size_t ProfileFile::Impl::Split() {
  const size_t n = text.size();
  const char* data = text.data();
  size_t pos = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  // Room for a line each, once: growing would copy them again and again.
  // Room not used is never touched, and costs no memory.
  const size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
  entries.reserve(lines);
  occurrences.reserve(lines);
  while (pos < n) {
    size_t end = pos;
    while (end < n && data[end] != '\n' && data[end] != '\r') ++end;
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        auto here = static_cast<uint32_t>(entries.size());
        if (!occurrences.empty()) occurrences.back().end = here;
        occurrences.push_back(
            Occurrence{SpanOf(Trim(line.substr(1, close - 1))), here, here, kNone});
        continue;
      }
      // Without a closing bracket the line is an ordinary one.
    }
    if (occurrences.empty()) continue;  // before any header: in no section

    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      entries.push_back(Entry{SpanOf(line), Span{kNone, 0}});
    } else {
      entries.push_back(Entry{SpanOf(Trim(line.substr(0, eq))), SpanOf(Trim(line.substr(eq + 1)))});
    }
  }
  if (!occurrences.empty()) occurrences.back().end = static_cast<uint32_t>(entries.size());
  return occurrences.size();
}

void ProfileFile::Impl::Index() {
  for (uint32_t o = 0; o < occurrences.size(); ++o) {
    std::string_view name = View(occurrences[o].name);
    auto fresh = static_cast<uint32_t>(sections.size());
    uint32_t s = section_index.Insert(text::NoCaseHash(name), fresh, [&](uint32_t t) {
      return text::EqualsNoCase(Name(t), name);
    });
    if (s == fresh) {
      sections.push_back(Section{occurrences[o].name, o, o});
    } else {
      occurrences[sections[s].last].next = o;
      sections[s].last = o;
    }
  }
  // Occurrences of a section in file order, so that the first key met wins.
  for (uint32_t s = 0; s < sections.size(); ++s) {
    const uint64_t seed = KeySeed(s);
    for (uint32_t o = sections[s].first; o != kNone; o = occurrences[o].next) {
      for (uint32_t e = occurrences[o].begin; e < occurrences[o].end; ++e) {
        if (entries[e].bare()) continue;
        std::string_view key = View(entries[e].key);
        key_index.Insert(text::NoCaseHash(key, seed), e,
                         [&](uint32_t f) { return text::EqualsNoCase(View(entries[f].key), key); });
      }
    }
  }
}

ProfileFile::ProfileFile(std::string text)
    : text_(std::move(text)), impl_(std::make_unique<const Impl>(text_)) {}

ProfileFile::~ProfileFile() = default;

std::optional<std::string_view> ProfileFile::Find(std::string_view section,
                                                  std::string_view key) const {
  return Find(FindSection(section), key);
}

ProfileFile::SectionId ProfileFile::FindSection(std::string_view section) const {
  return impl_->FindSection(section);
}

std::optional<std::string_view> ProfileFile::Find(SectionId s, std::string_view key) const {
  if (s == kNone) return std::nullopt;
  key = Trim(key);
  uint32_t e = impl_->key_index.Find(text::NoCaseHash(key, KeySeed(s)), [&](uint32_t f) {
    return text::EqualsNoCase(impl_->View(impl_->entries[f].key), key);
  });
  if (e == kNone) return std::nullopt;
  return Unquote(impl_->View(impl_->entries[e].value));
}

void ProfileFile::Collect(SectionId s, std::span<const std::string_view> keys,
                          std::span<std::optional<std::string_view>> values) const {
  for (auto& v : values) v.reset();
  if (s == kNone) return;
  const Impl& in = *impl_;
  size_t missing = keys.size();
  // Occurrences in file order, so that the first line of a key wins.
  for (uint32_t o = in.sections[s].first; o != kNone && missing > 0; o = in.occurrences[o].next) {
    for (uint32_t e = in.occurrences[o].begin; e < in.occurrences[o].end && missing > 0; ++e) {
      if (in.entries[e].bare()) continue;
      std::string_view key = in.View(in.entries[e].key);
      for (size_t k = 0; k < keys.size(); ++k) {
        if (!values[k] && text::EqualsNoCase(key, keys[k])) {
          values[k] = Unquote(in.View(in.entries[e].value));
          --missing;
        }
      }
    }
  }
}

std::vector<ProfileFile::SectionId> ProfileFile::NumberedSections(std::string_view stem) const {
  const Impl& in = *impl_;
  // FindSection trims the name it looks for: only the stem's leading blanks
  // can go, since "_<n>" follows it.
  while (!stem.empty() && IsBlank(stem.front())) stem.remove_prefix(1);
  // A run from 1 is at most as long as there are sections.
  const size_t limit = in.sections.size();
  std::vector<SectionId> by_number(limit + 1, kNone);
  for (uint32_t s = 0; s < in.sections.size(); ++s) {
    std::string_view name = in.Name(s);
    if (name.size() <= stem.size() + 1 || name[stem.size()] != '_' ||
        !text::EqualsNoCase(name.substr(0, stem.size()), stem)) {
      continue;
    }
    std::string_view digits = name.substr(stem.size() + 1);
    if (digits.front() == '0') continue;
    size_t n = 0;
    bool number = true;
    for (char c : digits) {
      if (c < '0' || c > '9' || n > limit) {
        number = false;
        break;
      }
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (number && n <= limit) by_number[n] = s;
  }
  std::vector<SectionId> run;
  for (size_t n = 1; n <= limit && by_number[n] != kNone; ++n) run.push_back(by_number[n]);
  return run;
}

bool ProfileFile::HasSection(std::string_view section) const {
  return impl_->FindSection(section) != kNone;
}

std::string ProfileFile::SectionText(std::string_view section) const {
  const Impl& in = *impl_;
  uint32_t s = in.FindSection(section);
  if (s == kNone) return {};
  size_t size = 0;
  for (uint32_t o = in.sections[s].first; o != kNone; o = in.occurrences[o].next) {
    for (uint32_t e = in.occurrences[o].begin; e < in.occurrences[o].end; ++e) {
      size += in.entries[e].key.size + in.entries[e].value.size + 2;
    }
  }
  std::string out;
  out.reserve(size);
  for (uint32_t o = in.sections[s].first; o != kNone; o = in.occurrences[o].next) {
    for (uint32_t e = in.occurrences[o].begin; e < in.occurrences[o].end; ++e) {
      const Impl::Entry& entry = in.entries[e];
      out.append(in.View(entry.key));
      if (!entry.bare()) {
        out.push_back('=');
        out.append(in.View(entry.value));
      }
      out.push_back('\0');
    }
  }
  return out;
}

std::vector<std::string> ProfileFile::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(impl_->sections.size());
  for (uint32_t s = 0; s < impl_->sections.size(); ++s) names.emplace_back(impl_->Name(s));
  return names;
}

}  // namespace zep::profile
