// What a host needs besides running a definition file: the stored queries and
// linked tables of a working database, the compaction a definition file
// lists, the class registrations, how the progress of a run is shown, and
// the masking of connection texts. The zepproc command is built on these.
//
//   for (const zep::StoredQuery& q : zep::ListQueryDefs("/data/work.db")) ...
//   zep::SetLink("/data/work.db", "Orders", ";DATABASE=/data/src.db", "Orders");
//   int status = zep::CompactFromDefinition("/jobs/nightly.ini", false);
//
// The database functions open the working database (an existing file; none
// is created) through the engine as a run does, do one thing and close it.
// Failures throw zep::Error with the engine's number and description.
#ifndef ZEPPROC_MAINTENANCE_HPP_
#define ZEPPROC_MAINTENANCE_HPP_

#include <string>
#include <string_view>
#include <vector>

#include "zepproc/export.h"

namespace zep {

// ---- stored queries ------------------------------------------------------------

struct StoredQuery {
  std::string name;
  std::string sql;
};

// Every stored query, ordered by name.
ZEPPROC_API std::vector<StoredQuery> ListQueryDefs(const std::string& database);
// The SQL of the stored query `name` (letter case ignored); throws 3265 when
// there is none.
ZEPPROC_API std::string QueryDefSQL(const std::string& database, const std::string& name);
// Stores `sql` as `name`, replacing a query of that name. The text is checked
// as the engine prepares it: one action statement whose tables exist.
ZEPPROC_API void SetQueryDef(const std::string& database, const std::string& name,
                             const std::string& sql);
// Deletes the stored query `name`; false when there was none.
ZEPPROC_API bool DeleteQueryDef(const std::string& database, const std::string& name);

// ---- linked tables -------------------------------------------------------------

struct LinkedTable {
  std::string name;
  std::string connect;  // masked: PWD=***
  std::string source_table;
  std::string problem;  // why the link cannot be used (masked); "" when it can
};

// Every linked table, ordered by name.
ZEPPROC_API std::vector<LinkedTable> ListLinks(const std::string& database);
// Links `source_table` of the file `connect` names under `name`, replacing a
// link of that name; the source is attached first, so a link that cannot be
// used is never stored.
ZEPPROC_API void SetLink(const std::string& database, const std::string& name,
                         const std::string& connect, const std::string& source_table);
// Removes the linked table `name`; false when there was none.
ZEPPROC_API bool DeleteLink(const std::string& database, const std::string& name);

// ---- compaction ----------------------------------------------------------------

// Reads the [Define] settings of the definition file (and so opens its run
// log when it names one), compacts the databases its AutoCompact_ sections
// list and answers 0 when all went well, 1 when the compaction answered
// false (cancelled, or a compaction failed: the error was then reported on
// stderr and in the run log). With `progress_lines`, one line per database
// goes to stderr as its compaction begins. Throws ZEPProcessErrNoINI when
// `definition` is not a file.
ZEPPROC_API int CompactFromDefinition(const std::string& definition, bool progress_lines);

// ---- class registrations -------------------------------------------------------

// The folder that DllRegisterServer writes to and DllUnregisterServer
// removes from: the first of the class search path that is not a system one.
ZEPPROC_API std::string ClassRegistrationFolder();
// The names of the files DllRegisterServer writes there, "<ProgID>.ini", one
// per class of the library, in registration order.
ZEPPROC_API std::vector<std::string> ClassRegistrationFiles();

// ---- definition files ----------------------------------------------------------

// Throws ZEPProcessErrNoINI from `source` unless `path` names a regular
// file, saying what is wrong ("<path> does not exist.", "<path> is a folder,
// not a definition file.", ...).
ZEPPROC_API void CheckDefinitionFile(const std::string& path, const std::string& source);

// ---- the progress of a run -----------------------------------------------------

// How the runs of this process show their progress when the application
// asks for a progress window: kAuto, the desktop window when a display is
// there and the Qt module loads, else the terminal panel when standard error
// is a terminal in the foreground, else nothing; kWindow, the desktop window
// (a message on the console when it cannot be had); kTerminal, the terminal
// panel (likewise); kNone, nothing.
enum class ProgressView { kAuto, kWindow, kTerminal, kNone };
ZEPPROC_API void SetProgressView(ProgressView view);

// For a host that ends when its run ends: tells every progress window still
// open that the run is over (it shows the outcome and no longer turns a
// close into a cancel) and waits until a person has closed a desktop window.
// A window nobody can see and the terminal panel do not wait.
ZEPPROC_API void HoldProgressWindows();

// ---- texts shown to a person ---------------------------------------------------

// `text` with the value of every secret entry of a connection text in it
// (PWD=, PASSWORD=, key in any letter case) replaced by "***": every
// connection text the library shows goes through the same mask.
ZEPPROC_API std::string MaskSecrets(std::string_view text);

}  // namespace zep

#endif  // ZEPPROC_MAINTENANCE_HPP_
