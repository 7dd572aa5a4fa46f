#include "platform/dao/connect_text.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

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

// The entries of a connection text. A value that starts with '{' runs to the
// next '}' and may hold ';'; whatever follows the '}' up to the next ';' is
// dropped.
std::vector<Entry> Entries(std::string_view text) {
  std::vector<Entry> out;
  size_t i = 0;
  for (;;) {
    size_t start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ';') ++i;
    Entry e{std::string(Trim(text.substr(start, i - start))), std::nullopt};
    if (i < text.size() && text[i] == '=') {
      ++i;
      size_t v = i;
      while (v < text.size() && IsBlank(text[v])) ++v;
      if (v < text.size() && text[v] == '{') {
        size_t close = text.find('}', v + 1);
        if (close == std::string_view::npos) close = text.size();
        e.value = std::string(text.substr(v + 1, close - v - 1));
        i = std::min(text.size(), close + 1);
        while (i < text.size() && text[i] != ';') ++i;
      } else {
        size_t end = std::min(text.find(';', i), text.size());
        e.value = std::string(Trim(text.substr(i, end - i)));
        i = end;
      }
    }
    out.push_back(std::move(e));
    if (i >= text.size()) break;
    ++i;  // the ';'
  }
  return out;
}

// The value of the first entry with this key (letter case ignored).
std::string ValueOf(const std::vector<Entry>& entries, std::string_view key) {
  for (const Entry& e : entries) {
    if (e.value && EqualsNoCase(e.key, key)) return *e.value;
  }
  return {};
}

std::string Quoted(std::string_view connect) { return "'" + MaskSecrets(connect) + "'"; }

std::string Absolute(const std::string& file, const std::string& base_folder) {
  std::filesystem::path p(file);
  if (p.is_relative()) p = std::filesystem::path(base_folder) / p;
  return p.lexically_normal().string();
}

bool KeyAt(std::string_view text, size_t at, std::string_view key, size_t* value_start) {
  if (text.size() - at < key.size() || !EqualsNoCase(text.substr(at, key.size()), key)) {
    return false;
  }
  size_t i = at + key.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '=') return false;
  *value_start = i + 1;
  return true;
}

bool StartsEntry(std::string_view text, size_t at) {
  if (at == 0) return true;
  char before = text[at - 1];
  return before == ';' || before == ' ' || before == '\t' || before == '\'' || before == '"' ||
         before == '\r' || before == '\n';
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

std::string MaskSecrets(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"pwd", "password"};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t value = 0;
    bool secret = false;
    if (StartsEntry(text, i)) {
      for (std::string_view k : kKeys) secret = secret || KeyAt(text, i, k, &value);
    }
    if (!secret) {
      out += text[i++];
      continue;
    }
    size_t v = value;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    out.append(text.substr(i, v - i));
    size_t end;
    if (v < text.size() && text[v] == '{') {
      end = text.find('}', v);
      end = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      end = std::min(text.find_first_of(";\r\n", value), text.size());
    }
    out += "***";
    i = end;
  }
  return out;
}

}  // namespace zep::dao
