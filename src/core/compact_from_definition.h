// The `zepproc compact DEFINITION` command, which drives the compaction of
// the databases a definition file lists through an Application.
#ifndef ZEPPROC_CORE_COMPACT_FROM_DEFINITION_H_
#define ZEPPROC_CORE_COMPACT_FROM_DEFINITION_H_

#include <string>

namespace zep::compaction {

// Usage:
//
//   int status = zep::compaction::RunFromCommandLine(path, isatty(STDERR_FILENO));
//
// Reads the [Define] settings of the definition file at `definition` (and so
// opens its run log when it names one), runs AutoCompacts.Process and answers
// 0 when that answered true, 1 when it answered false (cancelled, or a
// compaction failed: the error has then been reported on stderr and in the
// run log). With `progress_lines`, one line per database goes to stderr as
// its compaction begins:
//
//   zepproc: compacting 2 of 3 (67%): /data/orders.db
//
// Throws zep::Error: ZEPProcessErrNoINI when `definition` is not a file, and
// the errors of reading its settings or opening its run log.
int RunFromCommandLine(const std::string& definition, bool progress_lines);

}  // namespace zep::compaction

#endif  // ZEPPROC_CORE_COMPACT_FROM_DEFINITION_H_
