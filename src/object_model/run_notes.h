// What a run tells a recorder of its outcome, beyond its public events: the
// failures, excuses, rollbacks and cancels that no event carries, with the
// errors behind them. The Application, the task run loop and the link loop
// call a RunObserver at the points where they also write these facts to the
// run log; the run report (core/run_report.h) is the observer.
//
// Nothing here is public surface: a host reaches the record through the
// creatable "ZEPPROC.RunReport" object. A run with no observer attached pays
// one null test per list and per link phase.
#ifndef ZEPPROC_OBJECT_MODEL_RUN_NOTES_H_
#define ZEPPROC_OBJECT_MODEL_RUN_NOTES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "zepproc/application.hpp"
#include "zepproc/error.hpp"

namespace zep {

// A task as the report names it.
struct TaskIdentity {
  int32_t number = 0;  // the Number field, or the position in the list
  int32_t type = 0;    // zepProcessTaskTypeEnum, 0 for none
  std::string name;
  std::string description;
};

enum class TaskOutcome { kDone, kFailed, kExcused, kSkipped, kNotRun, kCancelled };

// How a phase of the run ended.
enum class PhaseOutcome {
  kDone,        // the database opened; the links were all looked at
  kCommitted,   // a task list was committed in full
  kRolledBack,  // a task list was rolled back (a failure, or an error)
  kCancelled,   // a listener cancelled (a list's done tasks are committed)
  kFailed,      // the database did not open; a link could not be re-pointed
  kError,       // an error ended the phase outside a transaction
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // After the settings step: the definition file and the working database
  // as "Define" names them.
  virtual void RunStarted(const std::string& definition, const std::string& database,
                          const std::string& log_file) = 0;
  // kind is "open database", "links" or "tasks"; list is the task section
  // stem for "tasks", else empty.
  virtual void PhaseStarted(std::string_view kind, std::string_view list) = 0;
  // `error` is what ended it, or null. `at` is the position of the task or
  // link where a cancel or failure happened (0 for before the first), `of`
  // the length of the list.
  virtual void PhaseEnded(PhaseOutcome outcome, const Error* error, int32_t at, int32_t of) = 0;

  virtual void LinkLookedAt(int32_t number, const std::string& table, const std::string& connect,
                            bool repointed) = 0;
  virtual void LinkFailed(int32_t number, const std::string& table, const std::string& connect,
                          const Error& error) = 0;

  // The list of a "tasks" phase holds `count` tasks (before the first
  // TaskStarted), so that a recorder can make room for them at once.
  virtual void TasksListed(size_t count) = 0;
  // Whether TaskStarted comes for every task, before it runs (true), or
  // only for a task that does not end as done, just before its TaskEnded.
  virtual bool WantsEveryTaskStart() const = 0;
  virtual void TaskStarted(TaskIdentity task) = 0;
  // `result` is the value handed to AfterProcess (records affected for SQL),
  // or null; `error` the error that failed or was excused, or null.
  virtual void TaskEnded(TaskOutcome outcome, const Variant* result, const Error* error) = 0;
  virtual void TaskNotRun(TaskIdentity task) = 0;

  // Start has returned (`result`) or thrown (`error`).
  virtual void RunEnded(bool result, const Error* error) = 0;

  // The Application is going away and lets go of its observer: the
  // observer must not reach for it any more.
  virtual void ApplicationGone() noexcept = 0;
};

// What the parts of a run ask of their Application beyond its public
// members; the library's Application implements it.
class RunContext {
 public:
  // The attached observer, or null.
  virtual RunObserver* run_observer() = 0;
  // Why no database is open when the last OpenDatabase failed ("" when it
  // did not fail): the path and the engine's error.
  virtual std::string NoDatabaseReason() = 0;

 protected:
  ~RunContext() = default;
};

// The RunContext of `app`, or null for an Application that is not ours.
RunContext* RunContextOf(Application& app);

// "no database is open (what)", followed by the reason the last open failed
// when there is one: the error raised when a part of the run needs the
// working database and there is none.
Error NoDatabaseError(Application& app, std::string_view what);

// The error as one log line's text: "error <number> : <description>", the
// description's line breaks turned into blanks and secrets masked.
std::string ErrorText(const Error& e);

}  // namespace zep

#endif  // ZEPPROC_OBJECT_MODEL_RUN_NOTES_H_
