// The run report: a record of one run of an Application, as one JSON
// document (docs/run-report.md gives its shape), and the outcome of the run.
//
//   zep::Ref<zep::Application> app = zep::CreateApplication();
//   zep::Ref<zep::RunReport> report = zep::CreateRunReport();
//   report->Attach(app.AsDispatch());
//   app->Start();
//   report->Detach();
//   std::string json = report->Json();
//
// The same object is "ZEPPROC.RunReport" for late-bound hosts (Attach,
// Detach, Json, Outcome). Each run started while attached replaces the
// record of the one before. An Application records into one report at a
// time: attaching a second report detaches the first. The Application keeps
// an attached report alive; the report does not keep the Application alive.
#ifndef ZEPPROC_RUN_REPORT_HPP_
#define ZEPPROC_RUN_REPORT_HPP_

#include <string>

#include "zepproc/export.h"
#include "zepproc/object.hpp"

namespace zep {

class ZEPPROC_API RunReport : public Object {
 public:
  // Starts recording the runs of `app` (an Application of this library; type
  // mismatch 13 for another object, 91 for null). Attaching to another
  // Application detaches first.
  virtual void Attach(const DispatchPtr& app) = 0;
  // Stops recording; the record so far stays readable. Never fails.
  virtual void Detach() noexcept = 0;
  // The JSON document of the last run (of the run so far, during one).
  virtual std::string Json() const = 0;
  // The run's outcome: "committed", "rolled back", "cancelled", "stopped by
  // links" or "error"; "" until a run has ended.
  virtual std::string Outcome() const = 0;
  // Whether every task is kept (the default), or only those that did not end
  // as done: enough for Outcome, FirstProblem and Summary, which is all a
  // host that writes no JSON needs, at no cost per task done.
  virtual void SetKeepEveryTask(bool keep) = 0;

  // Where a run that did not commit everything first went wrong, as the
  // zepproc command tells it apart; kNone for a run that committed all it ran.
  enum class Problem {
    kNone,
    kNotEnded,           // no run has ended
    kError,              // an error outside the task lists, or a failed open
    kLinksStopped,       // the link phase stopped the run (an error, or refused)
    kCancelled,          // a listener cancelled, in any phase
    kRolledBack,         // the main task list was rolled back
    kAfterCommitFailed,  // the main list committed, the after-commit list did not
    kAnsweredFalse,      // Start answered false for another reason
  };
  virtual Problem FirstProblem() const = 0;
  // One sentence on what went wrong ("" for kNone), and where the log is.
  virtual std::string Summary() const = 0;
};

ZEPPROC_API Ref<RunReport> CreateRunReport();

}  // namespace zep

#endif  // ZEPPROC_RUN_REPORT_HPP_
