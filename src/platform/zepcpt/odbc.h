// Data sources of unixODBC: the entries of a data source in odbc.ini, read
// through libodbcinst. The system file is $ODBCSYSINI/odbc.ini (default
// /etc/odbc.ini); the user file is ~/.odbc.ini or $ODBCINI. libodbcinst
// caches the locations at its first use, so set those variables before.
#ifndef ZEPPROC_PLATFORM_ZEPCPT_ODBC_H_
#define ZEPPROC_PLATFORM_ZEPCPT_ODBC_H_

#include <string>

namespace zep::zepcpt {

enum class DsnScope { kSystem, kUserAndSystem };

// The value of `key` in the section of data source `dsn`, or "" when the
// data source or the key is missing.
std::string DataSourceValue(const std::string& dsn, const std::string& key, DsnScope scope);

// The SQLite file a data source names: its "Database" entry, else "DBQ"
// (or the other way round with dbq_first). "" when it names none.
std::string DataSourceDatabaseFile(const std::string& dsn, DsnScope scope, bool dbq_first);

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_ODBC_H_
