/*
 * Answers registry-style lookups only for HKEY_LOCAL_MACHINE keys under SOFTWARE\ODBC\odbc.ini\,
 * reading the named section of the system odbc.ini; every other lookup gives the default.
 * DataSourceOf takes the data source name from the key, and GetSetting reads the entry, treating
 * DBQ as the database file.
 */
#include "platform/zepcpt/registry_reader.h"

#include <string_view>

#include "platform/automation/dispatch.h"
#include "platform/zepcpt/odbc.h"

namespace zep::zepcpt {
namespace {

constexpr std::string_view kDataSourcesKey = "SOFTWARE\\ODBC\\odbc.ini\\";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The data source a key names, or "" when the key is not a data source's.
std::string DataSourceOf(std::string_view key) {
  // A key no longer than the prefix names no data source.
  if (key.size() <= kDataSourcesKey.size()) return {};
  for (size_t i = 0; i < kDataSourcesKey.size(); ++i) {
    char a = key[i], b = kDataSourcesKey[i];
    // A separator in the prefix matches either '\' or '/'; other characters match ignoring ASCII
    // case.
    bool same = IsSeparator(b) ? IsSeparator(a) : EqualsNoCase({&a, 1}, {&b, 1});
    if (!same) return {};
  }
  std::string_view name = key.substr(kDataSourcesKey.size());
  while (!name.empty() && IsSeparator(name.back())) name.remove_suffix(1);
  // Trailing separators are already gone, so "...\Sales\" gives Sales, while "...\Sales\Sub" gives
  // "".
  for (char c : name) {
    if (IsSeparator(c)) return {};  // a key below the data source's
  }
  return std::string(name);
}

}  // namespace

std::string GetSetting(const std::string& key, const std::string& value_name, RegistryRoot root,
                       const std::string& default_value) {
  // User and other roots, and an empty value name, read as missing.
  if (root != HKEY_LOCAL_MACHINE || value_name.empty()) return default_value;
  std::string dsn = DataSourceOf(key);
  if (dsn.empty()) return default_value;
  // "DBQ" in any letter case reads DBQ first, then Database.
  std::string value = EqualsNoCase(value_name, "DBQ")
                          ? DataSourceDatabaseFile(dsn, DsnScope::kSystem, /*dbq_first=*/true)
                          : DataSourceValue(dsn, value_name, DsnScope::kSystem);
  return value.empty() ? default_value : value;
}

}  // namespace zep::zepcpt
