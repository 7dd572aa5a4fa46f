#include "links/table_link.h"

#include <algorithm>

#include "platform/automation/dispatch.h"

namespace zep::links {

std::string UpperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return s;
}

std::string MaskSecrets(const std::string& connect) {
  std::string out;
  size_t pos = 0;
  while (pos <= connect.size()) {
    size_t end = connect.find(';', pos);
    if (end == std::string::npos) end = connect.size();
    std::string part = connect.substr(pos, end - pos);
    size_t eq = part.find('=');
    if (eq != std::string::npos) {
      std::string key = part.substr(0, eq);
      key.erase(0, key.find_first_not_of(" \t"));
      key.erase(key.find_last_not_of(" \t") + 1);
      if (EqualsNoCase(key, "PWD") || EqualsNoCase(key, "Password")) {
        part = part.substr(0, eq + 1) + "***";
      }
    }
    out += part;
    if (end < connect.size()) out += ';';
    pos = end + 1;
  }
  return out;
}

std::string CurrentConnect(Application&, const std::string& table) {
  throw Error::NotImplemented("linked table '" + table + "'");
}

void Repoint(Application&, const std::string& table, const std::string&) {
  throw Error::NotImplemented("linked table '" + table + "'");
}

}  // namespace zep::links
