// The connection texts of linked tables: what file a text names, and how a
// text is shown without the secrets it may carry.
//
// A connection text is a list of entries separated by ';'. The first entry
// says the kind, the others are KEY=VALUE pairs (keys in any letter case, a
// value may be written in braces to hold ';'):
//
//   ""                                  a local table (no link)
//   ";DATABASE=/data/src.db"            a table of another SQLite file
//   "ODBC;DSN=Warehouse;UID=x;PWD=y"    the SQLite file the data source
//                                       Warehouse of unixODBC's odbc.ini names
//   "ODBC;DATABASE=/data/src.db"        the same without a data source
//
// PWD, UID and other keys are accepted and not used: SQLite files have no
// passwords. Data sources are looked up through a resolver that the helper
// library installs (SetDataSourceResolver), so this engine does not depend
// on unixODBC itself.
#ifndef ZEPPROC_PLATFORM_DAO_CONNECT_TEXT_H_
#define ZEPPROC_PLATFORM_DAO_CONNECT_TEXT_H_

#include <string>
#include <string_view>

namespace zep::dao {

// What a connection text points at.
struct ConnectTarget {
  enum class Kind { kLocal, kFile, kDataSource };
  Kind kind = Kind::kLocal;
  std::string file;  // kFile: the DATABASE entry as written; kDataSource: "" until resolved
  std::string dsn;   // kDataSource: the DSN entry ("" for a DSN-less text)
};

// Reads a connection text. Throws zep::Error with `source`, naming `context`
// and the masked text: 3170 for a kind other than "" and "ODBC", 3001 for a
// text of the SQLite kind without a DATABASE entry or an ODBC text with
// neither DSN nor DATABASE/DBQ, or for a NUL character.
ConnectTarget ParseConnect(std::string_view connect, const char* source, std::string_view context);

// The SQLite file of `target` as an absolute path: a relative DATABASE entry
// is taken relative to `base_folder` (the working database's folder); a data
// source is looked up through the resolver. Throws 3151 naming the data
// source when it names no file or no resolver is installed. The file itself
// is not checked here.
std::string SourceFile(const ConnectTarget& target, const std::string& base_folder,
                       const char* source, std::string_view context);

// Looks up the SQLite file that data source `dsn` names ("" when it names
// none). The helper library installs one that reads odbc.ini.
using DataSourceResolver = std::string (*)(const std::string& dsn);

// Installs the process-wide resolver (nullptr removes it). Thread-safe.
void SetDataSourceResolver(DataSourceResolver resolver);
DataSourceResolver GetDataSourceResolver();

// The connection text `connect` with the value of every secret entry (PWD=
// or PASSWORD=, key in any letter case) replaced by "***", read exactly as
// ParseConnect reads it: blanks and line breaks around the key and the value,
// a value in braces. Every connection text shown in an error, a listing or a
// log goes through here before it is put into the message.
std::string MaskConnect(std::string_view connect);

// Free text (an error message, a log line) with the value of every secret
// entry that appears in it replaced by "***", for texts that may hold a
// connection text somewhere: a key at the start or after ';', a blank, a line
// break, '(' or a quote, blanks and line breaks allowed around '='. A value
// runs to the closing '}' when written in braces, else to the next ';' or
// quote: the quote that closes a connection text and what follows it stay.
std::string MaskSecrets(std::string_view text);

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_CONNECT_TEXT_H_
