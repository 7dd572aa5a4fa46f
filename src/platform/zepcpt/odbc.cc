/*
 * Reads one entry of a unixODBC data source from odbc.ini through libodbcinst, growing the buffer
 * until the value fits. DataSourceDatabaseFile tries two entry names in a chosen order on top of
 * DataSourceValue.
 */
#include "platform/zepcpt/odbc.h"

#include <odbcinst.h>

#include <mutex>
#include <vector>

namespace zep::zepcpt {

std::string DataSourceValue(const std::string& dsn, const std::string& key, DsnScope scope) {
  // Empty names return "" without touching libodbcinst.
  if (dsn.empty() || key.empty()) return {};
  // The configuration mode is process-wide state of libodbcinst.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  // The system scope reads only the system file; the mode is set back to both before returning.
  SQLSetConfigMode(scope == DsnScope::kSystem ? ODBC_SYSTEM_DSN : ODBC_BOTH_DSN);
  std::vector<char> buf(1024);
  for (;;) {
    int n = SQLGetPrivateProfileString(dsn.c_str(), key.c_str(), "", buf.data(),
                                       static_cast<int>(buf.size()), "odbc.ini");
    if (n < 0) n = 0;
    // A result reaching the buffer's last byte may be cut. Example: from 1024, n = 1023 grows to
    // 4096, then 16384, up to 1048576, where the value is returned as read.
    if (static_cast<size_t>(n) + 1 < buf.size() || buf.size() >= (1u << 20)) {
      SQLSetConfigMode(ODBC_BOTH_DSN);
      return std::string(buf.data(), static_cast<size_t>(n));
    }
    buf.resize(buf.size() * 4);  // the value may have been cut: read again with room
  }
}

std::string DataSourceDatabaseFile(const std::string& dsn, DsnScope scope, bool dbq_first) {
  const char* first = dbq_first ? "DBQ" : "Database";
  const char* second = dbq_first ? "Database" : "DBQ";
  std::string v = DataSourceValue(dsn, first, scope);
  return v.empty() ? DataSourceValue(dsn, second, scope) : v;
}

}  // namespace zep::zepcpt
