#include "platform/dao/connect_text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>
#include <utility>

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

std::atomic<DataSourceResolver> g_resolver{nullptr};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

struct Entry {
  std::string key;
  std::optional<std::string> value;  // none: the entry has no '='
};

// Where one entry of a connection text lies in it.
struct EntrySpan {
  std::string_view key;  // trimmed
  bool has_value = false;
  size_t value_begin = 0;  // the value as the reading keeps it: text[value_begin, value_end)
  size_t value_end = 0;
  size_t secret_begin = 0;  // what masking replaces: the value with its braces and
  size_t secret_end = 0;    // anything the reading drops after them
};

// The one reading of a connection text, for parsing and masking alike. An
// entry runs to the next ';'; its key is what precedes the first '=', less
// blanks and line breaks around it. A value that starts with '{' (after
// blanks) runs to the next '}' and may hold ';'; whatever follows the '}' up
// to the next ';' is dropped. Any other value runs to the next ';', less
// blanks and line breaks around it.
template <class F>
void ForEachEntry(std::string_view text, F&& f) {
  size_t i = 0;
  for (;;) {
    size_t start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ';') ++i;
    EntrySpan e;
    e.key = Trim(text.substr(start, i - start));
    if (i < text.size() && text[i] == '=') {
      ++i;
      e.has_value = true;
      size_t v = i;
      while (v < text.size() && IsBlank(text[v])) ++v;
      if (v < text.size() && text[v] == '{') {
        size_t close = text.find('}', v + 1);
        if (close == std::string_view::npos) close = text.size();
        e.value_begin = v + 1;
        e.value_end = close;
        i = std::min(text.size(), close + 1);
        while (i < text.size() && text[i] != ';') ++i;
      } else {
        size_t end = std::min(text.find(';', i), text.size());
        std::string_view value = Trim(text.substr(i, end - i));
        e.value_begin = value.empty() ? v : static_cast<size_t>(value.data() - text.data());
        e.value_end = e.value_begin + value.size();
        i = end;
      }
      e.secret_begin = v;
      e.secret_end = i;
    }
    f(e);
    if (i >= text.size()) break;
    ++i;  // the ';'
  }
}

std::vector<Entry> Entries(std::string_view text) {
  std::vector<Entry> out;
  ForEachEntry(text, [&](const EntrySpan& e) {
    Entry entry{std::string(e.key), std::nullopt};
    if (e.has_value)
      entry.value = std::string(text.substr(e.value_begin, e.value_end - e.value_begin));
    out.push_back(std::move(entry));
  });
  return out;
}

// Keys whose values are secrets, in any letter case.
bool IsSecretKey(std::string_view key) {
  return EqualsNoCase(key, "PWD") || EqualsNoCase(key, "PASSWORD");
}

// The spans of the secrets of a connection text, as [begin, end) offsets in
// order. One function per form of connection text: a text is read by the
// first form that recognises it. A form added here (a URI with a user and
// password, say) is masked everywhere texts are.
using Spans = std::vector<std::pair<size_t, size_t>>;

bool KeyValueSecrets(std::string_view text, Spans* out) {
  ForEachEntry(text, [&](const EntrySpan& e) {
    if (e.has_value && IsSecretKey(e.key)) out->push_back({e.secret_begin, e.secret_end});
  });
  return true;  // every text is a list of entries
}

// A PostgreSQL URI (postgresql:// or postgres://) starting at `at`: the
// password of its "user:password@" and the value of every "password="
// parameter of its query. The URI ends at the first character of `stops`.
void UriSpans(std::string_view text, size_t at, std::string_view stops, Spans* out) {
  size_t authority = text.find("://", at) + 3;
  size_t end = std::min(text.find_first_of(stops, authority), text.size());
  size_t host_end = std::min(text.find_first_of("/?#", authority), end);
  size_t user_end = text.rfind('@', host_end);
  if (user_end != std::string_view::npos && user_end >= authority) {
    size_t colon = text.find(':', authority);
    if (colon < user_end) out->push_back({colon + 1, user_end});
  }
  size_t query = text.find('?', host_end);
  if (query >= end) return;
  for (size_t i = query + 1; i < end;) {
    size_t param_end = std::min(text.find_first_of("&#", i), end);
    size_t eq = text.find('=', i);
    if (eq < param_end && EqualsNoCase(text.substr(i, eq - i), "password")) {
      out->push_back({eq + 1, param_end});
    }
    if (param_end >= end || text[param_end] == '#') break;
    i = param_end + 1;
  }
}

bool StartsPgUri(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at);
  return rest.rfind("postgresql://", 0) == 0 || rest.rfind("postgres://", 0) == 0;
}

bool PgUriSecrets(std::string_view text, Spans* out) {
  if (!StartsPgUri(text, 0)) return false;
  UriSpans(text, 0, {}, out);
  return true;
}

// "postgres:" and a libpq keyword/value text at `at`: keyword = value pairs
// apart by blanks, a value in single quotes with backslash escapes, or
// running to the next blank (in free text, also to a quote that closes the
// text around it). The value of "password" is the secret. Returns where the
// text ends.
size_t KeywordSpans(std::string_view text, size_t at, bool free_text, Spans* out) {
  auto blank = [&](size_t i) { return i < text.size() && IsBlank(text[i]); };
  auto ends_value = [&](char c) { return IsBlank(c) || (free_text && (c == '\'' || c == '"')); };
  size_t i = at + std::string_view("postgres:").size();
  while (i < text.size()) {
    while (blank(i)) ++i;
    size_t key = i;
    while (i < text.size() && text[i] != '=' && !IsBlank(text[i])) ++i;
    std::string_view name = text.substr(key, i - key);
    // libpq's keywords are words: anything else ends the keyword/value
    // text here, and what follows is read as what it looks like (an entry
    // such as ";PWD=..." is then masked as one).
    if (!std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_';
        })) {
      i = key;
      break;
    }
    while (blank(i) && !(free_text && (text[i] == '\n' || text[i] == '\r'))) ++i;
    if (i >= text.size() || text[i] != '=' || name.empty()) break;
    ++i;
    while (blank(i)) ++i;
    size_t value = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\') ++i;
      }
      i = std::min(i + 1, text.size());
    } else {
      for (; i < text.size() && !ends_value(text[i]); ++i) {
        if (text[i] == '\\') ++i;
      }
      i = std::min(i, text.size());
    }
    if (name == "password") out->push_back({value, i});
    if (free_text && (i >= text.size() || !IsBlank(text[i]) || text[i] == '\n')) break;
  }
  return i;
}

bool PgKeywordSecrets(std::string_view text, Spans* out) {
  if (text.rfind("postgres:", 0) != 0 || StartsPgUri(text, 0)) return false;
  KeywordSpans(text, 0, false, out);
  return true;
}

constexpr bool (*kForms[])(std::string_view, Spans*) = {&PgUriSecrets, &PgKeywordSecrets,
                                                        &KeyValueSecrets};

// The spans in order, those that overlap joined, as Replaced needs them.
Spans Merged(Spans spans) {
  std::sort(spans.begin(), spans.end());
  Spans merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first < merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

Spans SecretSpans(std::string_view text) {
  Spans spans;
  bool read_as_entries = false;
  for (auto form : kForms) {
    if (form(text, &spans)) {
      read_as_entries = form == &KeyValueSecrets;
      break;
    }
  }
  // A password written as an entry (";PWD=...") is masked in a PostgreSQL
  // text too, wherever that text's own reading puts it: masking may hide
  // more than the reading finds, never less.
  if (!read_as_entries) KeyValueSecrets(text, &spans);
  return Merged(std::move(spans));
}

std::string Replaced(std::string_view text, const Spans& spans) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const auto& [begin, end] : spans) {
    out.append(text.substr(at, begin - at));
    out += "***";
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

// The value of the first entry with this key (letter case ignored).
std::string ValueOf(const std::vector<Entry>& entries, std::string_view key) {
  for (const Entry& e : entries) {
    if (e.value && EqualsNoCase(e.key, key)) return *e.value;
  }
  return {};
}

std::string Quoted(std::string_view connect) { return "'" + MaskConnect(connect) + "'"; }

std::string Absolute(const std::string& file, const std::string& base_folder) {
  std::filesystem::path p(file);
  if (p.is_relative()) p = std::filesystem::path(base_folder) / p;
  return p.lexically_normal().string();
}

// Whether a secret key starts at `at` of free text: at the start or after a
// character that can end what comes before an entry, and followed, after
// blanks and line breaks (as the reading trims them), by '='. The offset
// after the '=' goes to `after`.
bool SecretKeyAt(std::string_view text, size_t at, size_t* after) {
  if (at > 0 && std::string_view(";'\"( \t\r\n").find(text[at - 1]) == std::string_view::npos) {
    return false;
  }
  size_t k = at;
  while (k < text.size() && std::isalpha(static_cast<unsigned char>(text[k]))) ++k;
  if (k == at || !IsSecretKey(text.substr(at, k - at))) return false;
  while (k < text.size() && IsBlank(text[k])) ++k;
  if (k >= text.size() || text[k] != '=') return false;
  *after = k + 1;
  return true;
}

}  // namespace

ConnectTarget ParseConnect(std::string_view connect, const char* source, std::string_view context) {
  if (connect.find('\0') != std::string_view::npos) {
    throw MakeError(errnum::kInvalidArgument, source, context,
                    "the connection text holds a NUL character");
  }
  ConnectTarget target;
  if (Trim(connect).empty()) return target;
  std::vector<Entry> entries = Entries(connect);
  std::string kind = entries.front().value ? std::string() : entries.front().key;
  if (kind.empty()) {
    target.kind = ConnectTarget::Kind::kFile;
    target.file = ValueOf(entries, "DATABASE");
    if (target.file.empty()) {
      throw MakeError(errnum::kInvalidArgument, source, context,
                      "the connection text " + Quoted(connect) +
                          " names no file (write ';DATABASE=<path of an SQLite file>')");
    }
    return target;
  }
  if (!EqualsNoCase(kind, "ODBC")) {
    throw MakeError(errnum::kUnknownConnect, source, context,
                    "the connection text " + Quoted(connect) + " is of the kind '" + kind +
                        "'; links reach SQLite files only (';DATABASE=<file>' or "
                        "'ODBC;DSN=<data source>')");
  }
  target.kind = ConnectTarget::Kind::kDataSource;
  target.dsn = ValueOf(entries, "DSN");
  if (target.dsn.empty()) {
    target.file = ValueOf(entries, "DATABASE");
    if (target.file.empty()) target.file = ValueOf(entries, "DBQ");
    if (target.file.empty()) {
      throw MakeError(errnum::kInvalidArgument, source, context,
                      "the connection text " + Quoted(connect) +
                          " names neither a data source (DSN=) nor a file (DATABASE=)");
    }
  }
  return target;
}

std::string SourceFile(const ConnectTarget& target, const std::string& base_folder,
                       const char* source, std::string_view context) {
  if (target.kind != ConnectTarget::Kind::kDataSource || target.dsn.empty()) {
    return Absolute(target.file, base_folder);
  }
  DataSourceResolver resolve = GetDataSourceResolver();
  if (resolve == nullptr) {
    throw MakeError(errnum::kOdbcConnectFailed, source, context,
                    "data source '" + target.dsn + "': this program cannot read ODBC data sources");
  }
  std::string file = resolve(target.dsn);
  if (file.empty()) {
    throw MakeError(errnum::kOdbcConnectFailed, source, context,
                    "data source '" + target.dsn +
                        "' names no database file (it is missing from odbc.ini or has "
                        "neither a Database nor a DBQ entry)");
  }
  return Absolute(file, base_folder);
}

void SetDataSourceResolver(DataSourceResolver resolver) { g_resolver.store(resolver); }

DataSourceResolver GetDataSourceResolver() { return g_resolver.load(); }

std::string MaskConnect(std::string_view connect) {
  return Replaced(connect, SecretSpans(connect));
}

std::string MaskSecrets(std::string_view text) {
  Spans spans;
  // PostgreSQL texts anywhere in the text: URIs up to a blank or a quote,
  // keyword/value texts by their own reading, which the entry rule below
  // then leaves alone.
  Spans keyword_texts;
  for (size_t at = text.find("postgres"); at != std::string_view::npos;
       at = text.find("postgres", at + 1)) {
    if (StartsPgUri(text, at)) {
      UriSpans(text, at, " \t\r\n'\"", &spans);
    } else if (text.substr(at).rfind("postgres:", 0) == 0) {
      keyword_texts.push_back({at, KeywordSpans(text, at, true, &spans)});
    }
  }
  size_t i = 0;
  while (i < text.size()) {
    auto inside = std::find_if(keyword_texts.begin(), keyword_texts.end(),
                               [&](const auto& r) { return i >= r.first && i < r.second; });
    if (inside != keyword_texts.end()) {
      // Within a keyword/value text only what follows a ';' can be an entry:
      // a password written as ";PWD=..." inside a value is masked too.
      if (i == 0 || text[i - 1] != ';') {
        size_t semi = text.find(';', i);
        if (semi == std::string_view::npos || semi + 1 >= inside->second) {
          i = inside->second;
          continue;
        }
        i = semi + 1;
      }
    }
    size_t v = 0;
    if (!SecretKeyAt(text, i, &v)) {
      ++i;
      continue;
    }
    while (v < text.size() && IsBlank(text[v])) ++v;
    size_t end;
    if (v < text.size() && text[v] == '{') {
      end = text.find('}', v);
      end = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      // Where a quoted connection text ends, or the next entry starts; a line
      // break does not end a value the reading would go on with.
      end = std::min(text.find_first_of(";'\"", v), text.size());
    }
    spans.push_back({v, end});
    i = end;
  }
  return Replaced(text, Merged(std::move(spans)));
}

}  // namespace zep::dao
