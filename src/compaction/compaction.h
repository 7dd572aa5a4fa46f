// AutoCompacts and AutoCompact: the databases that a definition file lists
// for compaction, and the compaction of one of them.
//
// The list is read from the sections AutoCompact_1, AutoCompact_2, ... of the
// definition file, up to the first section that names no database:
//
//   [Define]
//   KeepCompactCopies=False      ; keep "<name>-compact.<ext>" beside each file
//   [AutoCompact_1]
//   DSN=Sales                    ; a data source of the system odbc.ini (Type 1)
//   [AutoCompact_2]
//   File=/data/orders.db         ; a database file (Type 2)
//
// A host runs them all with Application.AutoCompacts().Process(&start, &end);
// Process raises StartCompacts(count, Cancel) once and AutoCompact(number,
// name, fraction done, Cancel) before each database. How a database is
// compacted, and why nothing is lost on the way, is in docs/compaction.md.
#ifndef ZEPPROC_COMPACTION_COMPACTION_H_
#define ZEPPROC_COMPACTION_COMPACTION_H_

#include <string>
#include <vector>

#include "object_model/classes.h"
#include "object_model/elements.h"
#include "platform/automation/class_info.h"

namespace zep::compaction {

// One database to compact; fields "Number" (I4), "Type" (I4, a
// zepProcessCompactTypeEnum; empty counts as 0) and "Name" (text: the data
// source for Type 1, the file for Type 2).
class AutoCompactImpl : public WithFields<AutoCompact> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::AutoCompactClass(); }

  // Compacts the file GetFileName names, in place: the compacted copy is
  // written to CompactCopyPath(file) (an old one there is deleted first),
  // its content replaces the file's, and the copy is deleted again unless
  // [Define] KeepCompactCopies is true. Logs "Compacting : <file>" before and
  // "<file> Compacted" after. Returns true, or raises zepProcessErrCompact
  // (source "ZEPPROC.AutoCompact.Compact") with the description
  // "Could not compact '<Name>'.\r<cause's description>, <cause's number>";
  // files stay as the failing step left them.
  bool Compact() override;

  // The database file: for Type 1 the data source's DBQ (or Database) entry
  // in the system odbc.ini, for Type 2 the Name field, else "".
  std::string GetFileName() override;
};

class AutoCompactsImpl : public WithApplication<AutoCompacts> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::AutoCompactsClass(); }

  // A fresh list read from the definition file on every call.
  DispatchPtr NewEnum() override;
  // Elements are not reached by key: always null.
  Ref<AutoCompact> Item(const Variant&) override { return {}; }
  // Compacts every listed database in order (see the file comment). Answers
  // true when the walk ended, also after a Cancel in an AutoCompact event;
  // false at once when StartCompacts is cancelled (finish_time untouched), and
  // false after an error, which is reported through zepcpt::ReportError and
  // not raised. start_time and finish_time may be null.
  bool Process(DateTime* start_time, DateTime* finish_time) override;
  // The number of listed databases, read afresh on every call.
  int32_t Count() override;

 private:
  std::vector<Ref<AutoCompact>> list_;
};

// Where the compacted copy of `file` goes: its folder ("." when the name has
// none), its base name + "-compact." + its extension (the text after the last
// dot of the file name, "" when there is none). "/data/Sales.db" gives
// "/data/Sales-compact.db", "/data/Sales" gives "/data/Sales-compact.".
std::string CompactCopyPath(const std::string& file);

}  // namespace zep::compaction

#endif  // ZEPPROC_COMPACTION_COMPACTION_H_
