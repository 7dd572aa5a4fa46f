// What the link phase asks of the engine's table definitions (through
// dao::Database::TableDefs of the run's working database), and the masking
// of secrets in connection texts before they are shown or logged.
#ifndef ZEPPROC_LINKS_TABLE_LINK_H_
#define ZEPPROC_LINKS_TABLE_LINK_H_

#include <string>

#include "zepproc/application.hpp"

namespace zep::links {

// The current connection text of `table` (ASCII case ignored) in the run's
// working database, as stored ("" for a local table). Raises 91 when no
// database is open and the engine's errors unchanged (3265 for no such
// table).
std::string CurrentConnect(Application& app, const std::string& table);

// Writes `connect` into the table's definition and re-attaches it
// (dao::TableDef::RefreshLink); the engine's errors pass unchanged (3219 for
// a local table, 3024/3343/3011 for a missing file, a file that is not a
// database, a source without the table).
void Repoint(Application& app, const std::string& table, const std::string& connect);

// The text with the values of PWD= and Password= (any case) replaced by
// "***" (dao::MaskSecrets).
std::string MaskSecrets(const std::string& connect);

std::string UpperCase(std::string s);

}  // namespace zep::links

#endif  // ZEPPROC_LINKS_TABLE_LINK_H_
