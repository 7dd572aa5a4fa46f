// The run report of zepproc/run_report.hpp, for C++ hosts and as
// "ZEPPROC.RunReport" for late-bound ones.
//
// The report sees the run through the RunObserver notes of the run's parts
// (object_model/run_notes.h): the phases, every task with its outcome, every
// link looked at, and the errors behind each failure.
#ifndef ZEPPROC_CORE_RUN_REPORT_H_
#define ZEPPROC_CORE_RUN_REPORT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "object_model/run_notes.h"
#include "platform/automation/dispatch.h"
#include "zepproc/run_report.hpp"

namespace zep::core {

// The default interface of ZEPPROC.RunReport, for the type library.
const InterfaceInfo& RunReportInterface();

class RunReportImpl : public RunReport, public RunObserver {
 public:
  static constexpr const char* kProgId = "ZEPPROC.RunReport";
  static constexpr const char* kClsid = "{6B1E5C2A-3D4F-4A8B-9C7E-2F1A0B3C4D5E}";

  RunReportImpl() = default;
  ~RunReportImpl() override;
  const ClassInfo& class_info() const noexcept override;

  void Attach(const DispatchPtr& app) override;
  void Detach() noexcept override;
  std::string Json() const override;
  std::string Outcome() const override { return outcome_; }
  void SetKeepEveryTask(bool keep) override { keep_every_task_ = keep; }
  bool WantsEveryTaskStart() const override { return keep_every_task_; }
  Problem FirstProblem() const override;
  std::string Summary() const override;

  // RunObserver.
  void RunStarted(const std::string& definition, const std::string& database,
                  const std::string& log_file) override;
  void PhaseStarted(std::string_view kind, std::string_view list) override;
  void PhaseEnded(PhaseOutcome outcome, const Error* error, int32_t at, int32_t of) override;
  void LinkLookedAt(int32_t number, const std::string& table, const std::string& connect,
                    bool repointed) override;
  void LinkFailed(int32_t number, const std::string& table, const std::string& connect,
                  const Error& error) override;
  void TasksListed(size_t count) override;
  void TaskStarted(TaskIdentity task) override;
  void TaskEnded(TaskOutcome outcome, const Variant* result, const Error* error) override;
  void TaskNotRun(TaskIdentity task) override;
  void RunEnded(bool result, const Error* error) override;
  void ApplicationGone() noexcept override { app_.Reset(Ref<Application>()); }

 private:
  using Clock = std::chrono::system_clock;
  struct ErrorRecord {
    int32_t number = 0;
    std::string source, description;
  };
  // One per task: kept small, since a list may hold tens of thousands of
  // tasks and nearly all of them end as done, with no error to keep.
  struct TaskRecord {
    TaskIdentity id;
    TaskOutcome outcome = TaskOutcome::kNotRun;
    bool has_records_affected = false;
    int32_t records_affected = 0;
    int64_t duration_ns = 0;
    std::unique_ptr<ErrorRecord> error;
  };
  struct LinkRecord {
    int32_t number = 0;
    std::string table, connect;
    const char* outcome = "";
    std::optional<ErrorRecord> error;
  };
  struct PhaseRecord {
    std::string kind, list;
    Clock::time_point started, ended;
    bool has_ended = false;
    PhaseOutcome outcome = PhaseOutcome::kDone;
    int32_t at = 0, of = 0;
    std::optional<ErrorRecord> error;
    std::vector<TaskRecord> tasks;
    std::vector<LinkRecord> links;
  };

  static ErrorRecord RecordOf(const Error& e);
  static void AppendError(std::string& out, const ErrorRecord* e);
  static void AppendTask(std::string& out, const TaskRecord& t);
  PhaseRecord& CurrentPhase();
  // The first phase that did not end as it should, and whether it is the
  // run's second task list.
  const PhaseRecord* FirstFailedPhase(bool* after_commit) const;

  WeakRef<Application> app_;
  bool run_started_ = false;
  bool run_ended_ = false;
  bool result_ = false;
  std::string definition_, database_, log_file_;
  Clock::time_point started_, ended_;
  std::vector<PhaseRecord> phases_;
  std::optional<ErrorRecord> error_;
  std::string outcome_;
  std::chrono::steady_clock::time_point task_clock_;
  bool keep_every_task_ = true;
};

}  // namespace zep::core

#endif  // ZEPPROC_CORE_RUN_REPORT_H_
