// Reading the settings that definition files and hosts look up in the classic
// registry, from where they live on this system. The only settings kept here
// are data sources: a key under HKEY_LOCAL_MACHINE
//
//   SOFTWARE\ODBC\odbc.ini\<name>
//
// is the section [<name>] of the system odbc.ini of unixODBC, read through
// odbc.h ($ODBCSYSINI/odbc.ini, by default /etc/odbc.ini). So
//
//   std::string file = zepcpt::GetSetting("SOFTWARE\\ODBC\\odbc.ini\\Sales", "DBQ",
//                                         zepcpt::HKEY_LOCAL_MACHINE, "");
//
// gives the database file of data source Sales. The value "DBQ" stands for
// that file whatever the driver calls it: the section's DBQ entry or, when
// that is missing or empty, its Database entry (the name the SQLite drivers
// of unixODBC use). Any other value name reads the entry of that name.
//
// Key and value names compare without regard to ASCII case, and '\' and '/'
// both separate the names in a key. Keys of the user (HKEY_CURRENT_USER, the
// user's ~/.odbc.ini) and every other key read as missing: an odbc.ini of the
// user must never decide which file an unattended run compacts.
//
// libodbcinst fixes where odbc.ini is at its first use in the process: set
// ODBCSYSINI before the first call (tests do it in a global environment).
// Safe to call from several threads.
#ifndef ZEPPROC_PLATFORM_ZEPCPT_REGISTRY_READER_H_
#define ZEPPROC_PLATFORM_ZEPCPT_REGISTRY_READER_H_

#include <cstdint>
#include <string>

namespace zep::zepcpt {

// The predefined root keys, with their classic handle values.
enum RegistryRoot : uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
  HKEY_USERS = 0x80000003u,
};

// The value `value_name` of `key` under `root`, or `default_value` when the
// key or the value is missing or empty, or the key is not one kept here (see
// above). A missing setting is never an error.
std::string GetSetting(const std::string& key, const std::string& value_name, RegistryRoot root,
                       const std::string& default_value);

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_REGISTRY_READER_H_
