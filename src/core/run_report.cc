/*
 * Records what one run of an Application does, as a list of phases ('open database', 'links', task
 * lists) holding their links and tasks, then judges that record and writes it as a JSON document.
 * Attach makes the object its Application's run observer. The notification methods append to
 * phases_ and always work on the last phase. RunEnded fixes outcome_ from FirstProblem, Summary
 * explains the same problem in one sentence, and Json turns the record into text at any time,
 * whether the run is finished or still running. Error descriptions and the database text pass
 * through MaskSecrets before they are kept.
 */
#include "core/run_report.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <iterator>
#include <filesystem>

#include "core/application.h"
#include "core/json_text.h"
#include "object_model/classes.h"
#include "platform/automation/shortened.h"
#include "platform/automation/members.h"
#include "platform/dao/connect_text.h"

namespace zep::core {

namespace {

// These are dispatch ids 1 to 4 of the _RunReport interface. Only Attach takes an argument.
constexpr MemberInfo kRunReportMembers[] = {
    Method<&RunReportImpl::Attach>("Attach", 1, {"Application"}),
    Method<&RunReportImpl::Detach>("Detach", 2),
    Get<&RunReportImpl::Json>("Json", 3),
    Get<&RunReportImpl::Outcome>("Outcome", 4),
};

// ---- JSON ------------------------------------------------------------------------

// Local time with its offset and milliseconds: 2026-12-13T06:45:12.345+01:00.
std::string Stamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  std::time_t secs = system_clock::to_time_t(t);
  // Whole milliseconds past the second. The % operator gives a negative value for times before the
  // epoch, so the next line brings the result back into 0 to 999.
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);  // +0100
  std::string z(zone);
  // The colon turns '+0100' into '+01:00'. A zone text of any other length is used unchanged.
  if (z.size() == 5) z.insert(3, ":");
  return fmt::format("{}.{:03d}{}", date, ms, z);
}

const char* KindText(int32_t type) {
  switch (type) {
    case zepProcessSQL:
      return "SQL";
    case zepProcessEXE:
      return "EXE";
    case zepProcessDLL:
      return "DLL";
    case zepProcessScript:
      return "Script";
    default:
      return "none";
  }
}

const char* OutcomeText(TaskOutcome o) {
  switch (o) {
    case TaskOutcome::kDone:
      return "done";
    case TaskOutcome::kFailed:
      return "failed";
    case TaskOutcome::kExcused:
      return "excused";
    case TaskOutcome::kSkipped:
      return "skipped";
    case TaskOutcome::kNotRun:
      return "not run";
    case TaskOutcome::kCancelled:
      return "cancelled";
  }
  return "";
}

const char* OutcomeText(PhaseOutcome o) {
  switch (o) {
    case PhaseOutcome::kDone:
      return "done";
    case PhaseOutcome::kCommitted:
      return "committed";
    case PhaseOutcome::kRolledBack:
      return "rolled back";
    case PhaseOutcome::kCancelled:
      return "cancelled";
    case PhaseOutcome::kFailed:
      return "failed";
    case PhaseOutcome::kError:
      return "error";
  }
  return "";
}

void AppendInteger(std::string& out, int64_t value) {
  char digits[24];
  // 24 bytes hold any int64_t, since the longest value, its minimum, is 20 characters with the
  // sign.
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

// A small writer of one JSON object's members, in order.
class JsonObject {
 public:
  // The opening brace is written at once, and End writes the closing one, so the caller must call
  // End after the last member.
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
  void End() { out_.push_back('}'); }
  JsonObject& Text(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
    return *this;
  }
  JsonObject& Number(std::string_view key, int64_t value) {
    Key(key);
    AppendInteger(out_, value);
    return *this;
  }
  // Writes json verbatim. Json passes '' here and then appends the value itself, or passes 'null'
  // instead.
  JsonObject& Raw(std::string_view key, std::string_view json) {
    Key(key);
    out_ += json;
    return *this;
  }
  // Starts a member whose value the caller writes.
  std::string& Open(std::string_view key) {
    Key(key);
    return out_;
  }

 private:
  // Keys are this file's own words: plain ASCII that needs no escape.
  void Key(std::string_view key) {
    // Every key but the first is preceded by a comma. first_ belongs to each object, so nested
    // objects track their own first key.
    out_.append(first_ ? "\"" : ",\"");
    first_ = false;
    out_.append(key);
    out_.append("\":");
  }
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// ---- the automation object ----------------------------------------------------------

const InterfaceInfo& RunReportInterface() {
  // Built once, on the first call, from the member table above.
  static const InterfaceInfo info{"_RunReport", "{0C8A7E51-2B6D-4F3A-9E14-7D5B3A1C9F20}",
                                  InterfaceInfo::Rows(kRunReportMembers)};
  return info;
}

const ClassInfo& RunReportImpl::class_info() const noexcept {
  static const ClassInfo info{"RunReport", &RunReportInterface(), nullptr, {}};
  return info;
}

// Destruction detaches, which removes the report from its Application when that Application can
// still be reached through app_.
RunReportImpl::~RunReportImpl() { Detach(); }

void RunReportImpl::Attach(const DispatchPtr& app) {
  // A null dispatch pointer is an 'object not set' error. A dispatch that is not this library's
  // ApplicationImpl is a type mismatch.
  if (!app) throw Error::ObjectNotSet("RunReport.Attach needs an Application");
  Ref<Application> ours = classes::ApplicationFrom(app);
  auto* impl = dynamic_cast<ApplicationImpl*>(ours.get());
  if (impl == nullptr) throw Error::TypeMismatch("the object is not a zepproc Application");
  // Any earlier Application is released before the new one is joined, so one report watches at
  // most one Application.
  Detach();
  impl->SetRunObserver(this, Ref<Object>(this));
  app_.Reset(ours);
}

void RunReportImpl::Detach() noexcept {
  Ref<Application> app = app_.Lock();
  // app_ is cleared first. The observer is then removed only if it is still this report, so
  // another report attached since to the same Application stays in place.
  app_.Reset(Ref<Application>());
  if (auto* impl = dynamic_cast<ApplicationImpl*>(app.get())) {
    if (impl->run_observer() == this) impl->SetRunObserver(nullptr, Ref<Object>());
  }
}

// ---- recording ------------------------------------------------------------------------

RunReportImpl::ErrorRecord RunReportImpl::RecordOf(const Error& e) {
  // The number and source are kept as they are; only the description is masked.
  return ErrorRecord{e.number(), e.source(), dao::MaskSecrets(e.description())};
}

RunReportImpl::PhaseRecord& RunReportImpl::CurrentPhase() {
  // Such notes go into a 'tasks' phase that is begun here and stamped now.
  if (phases_.empty()) {
    // Notes that come with no phase begun: a host called a loop's member
    // on its own.
    phases_.emplace_back();
    phases_.back().kind = "tasks";
    phases_.back().started = Clock::now();
  }
  return phases_.back();
}

void RunReportImpl::RunStarted(const std::string& definition, const std::string& database,
                               const std::string& log_file) {
  // A new run drops every record of the one before, so a report reused for several runs describes
  // only the last.
  phases_.clear();
  error_.reset();
  outcome_.clear();
  run_started_ = true;
  run_ended_ = false;
  result_ = false;
  definition_ = definition;
  database_ = dao::MaskSecrets(database);
  log_file_ = log_file;
  started_ = Clock::now();
}

void RunReportImpl::PhaseStarted(std::string_view kind, std::string_view list) {
  // Without this reset, a loop the host runs after RunEnded would be added to the finished run and
  // judged with it.
  if (run_ended_) {
    // A loop run by the host after a run: a record of its own.
    run_started_ = run_ended_ = false;
    phases_.clear();
    error_.reset();
    outcome_.clear();
  }
  PhaseRecord& p = phases_.emplace_back();
  p.kind = kind;
  p.list = list;
  p.started = Clock::now();
}

void RunReportImpl::PhaseEnded(PhaseOutcome outcome, const Error* error, int32_t at, int32_t of) {
  // Ends the last phase, even one that has already ended, in which case its times and outcome are
  // overwritten.
  PhaseRecord& p = CurrentPhase();
  p.ended = Clock::now();
  p.has_ended = true;
  p.outcome = outcome;
  p.at = at;
  p.of = of;
  // When no error is given, any error recorded before on the phase stays.
  if (error) p.error = RecordOf(*error);
}

void RunReportImpl::LinkLookedAt(int32_t number, const std::string& table,
                                 const std::string& connect, bool repointed) {
  // A link that was looked at is recorded as 're-pointed' or 'unchanged' with no error. A failed
  // link, below, is recorded as 'failed' with its error.
  CurrentPhase().links.push_back(
      LinkRecord{number, table, connect, repointed ? "re-pointed" : "unchanged", std::nullopt});
}

void RunReportImpl::LinkFailed(int32_t number, const std::string& table, const std::string& connect,
                               const Error& error) {
  CurrentPhase().links.push_back(LinkRecord{number, table, connect, "failed", RecordOf(error)});
}

void RunReportImpl::TasksListed(size_t count) {
  if (!keep_every_task_) return;  // only the few that go wrong are kept
  std::vector<TaskRecord>& tasks = CurrentPhase().tasks;
  // Reserving room for the listed count keeps a large list from reallocating as its tasks are
  // added one at a time.
  tasks.reserve(tasks.size() + count);
}

// Without keep_every_task_, a task's start comes only when it does not end as
// done (WantsEveryTaskStart), so every start makes a record.
void RunReportImpl::TaskStarted(TaskIdentity task) {
  TaskRecord& t = CurrentPhase().tasks.emplace_back();
  t.id = std::move(task);
  // One clock serves all tasks, so each task's end is timed from the most recent start.
  task_clock_ = std::chrono::steady_clock::now();
}

void RunReportImpl::TaskEnded(TaskOutcome outcome, const Variant* result, const Error* error) {
  // A done task is dropped here when only the tasks that go wrong are kept.
  if (!keep_every_task_ && outcome == TaskOutcome::kDone) return;
  PhaseRecord& p = CurrentPhase();
  // An end with no task record to close is ignored.
  if (p.tasks.empty()) return;
  TaskRecord& t = p.tasks.back();
  t.outcome = outcome;
  // The duration is in nanoseconds since the last TaskStarted. It uses the steady clock so a
  // change of wall time cannot skew it.
  t.duration_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - task_clock_)
                      .count();
  // Records affected are kept only for an SQL task that ended done with a numeric result;
  // otherwise the document shows null.
  if (t.id.type == zepProcessSQL && result && outcome == TaskOutcome::kDone &&
      result->IsNumeric()) {
    t.has_records_affected = true;
    t.records_affected = result->ToI4();
  }
  if (error) t.error = std::make_unique<ErrorRecord>(RecordOf(*error));
}

void RunReportImpl::TaskNotRun(TaskIdentity task) {
  // Tasks that were never reached appear only when every task is kept.
  if (!keep_every_task_) return;
  TaskRecord& t = CurrentPhase().tasks.emplace_back();
  t.id = std::move(task);
  t.outcome = TaskOutcome::kNotRun;
}

void RunReportImpl::RunEnded(bool result, const Error* error) {
  // RunStarted never came, so the start is stamped now, just before the end. The definition file
  // is taken from the Application if it can still be reached.
  if (!run_started_) {
    // Start failed before its settings were read: name what there is.
    run_started_ = true;
    started_ = Clock::now();
    if (Ref<Application> app = app_.Lock()) definition_ = app->DefinitionFileName();
  }
  run_ended_ = true;
  result_ = result;
  ended_ = Clock::now();
  if (error) error_ = RecordOf(*error);
  // Example: a links phase that ended as failed gives 'stopped by links', and a second task list
  // that was rolled back gives 'rolled back', just as the first list would. A false answer and any
  // plain error both fall to 'error'.
  switch (FirstProblem()) {
    case Problem::kNone:
      outcome_ = "committed";
      break;
    case Problem::kLinksStopped:
      outcome_ = "stopped by links";
      break;
    case Problem::kCancelled:
      outcome_ = "cancelled";
      break;
    case Problem::kRolledBack:
    case Problem::kAfterCommitFailed:
      outcome_ = "rolled back";
      break;
    default:
      outcome_ = "error";
      break;
  }
}

// ---- judging --------------------------------------------------------------------------

const RunReportImpl::PhaseRecord* RunReportImpl::FirstFailedPhase(bool* after_commit) const {
  // Counts the task lists up to and including the failing phase. A failing task list that is the
  // second or later one ran after the main list was committed.
  int task_lists = 0;
  for (const PhaseRecord& p : phases_) {
    if (p.kind == "tasks") ++task_lists;
    const bool fine =
        !p.has_ended || p.outcome == PhaseOutcome::kDone || p.outcome == PhaseOutcome::kCommitted;
    if (!fine) {
      *after_commit = p.kind == "tasks" && task_lists > 1;
      return &p;
    }
  }
  *after_commit = false;
  return nullptr;
}

RunReportImpl::Problem RunReportImpl::FirstProblem() const {
  if (!run_ended_) return Problem::kNotEnded;
  bool after_commit = false;
  const PhaseRecord* p = FirstFailedPhase(&after_commit);
  if (p == nullptr) {
    // No phase failed. An error passed to RunEnded still makes the run an error; otherwise the
    // run's answer decides.
    if (error_) return Problem::kError;
    return result_ ? Problem::kNone : Problem::kAnsweredFalse;
  }
  // Cancellation is checked before the kind, so a cancelled link phase reads as cancelled, not as
  // stopped by links.
  if (p->outcome == PhaseOutcome::kCancelled) return Problem::kCancelled;
  if (p->kind == "links") return Problem::kLinksStopped;
  if (p->kind == "tasks") {
    if (after_commit) return Problem::kAfterCommitFailed;
    if (p->outcome == PhaseOutcome::kRolledBack) return Problem::kRolledBack;
  }
  // Other failures, such as a failing 'open database' phase or a first task list that ended as
  // failed or in error, are plain errors.
  return Problem::kError;
}

std::string RunReportImpl::Summary() const {
  bool after_commit = false;
  const PhaseRecord* p = FirstFailedPhase(&after_commit);
  // The task at which a list failed, as "task 3 (Name)".
  auto failed_task = [](const PhaseRecord& phase) {
    for (const TaskRecord& t : phase.tasks) {
      if (t.outcome == TaskOutcome::kFailed) {
        // The first task recorded as failed names the place, with its name shortened for the
        // sentence.
        return fmt::format("task {} ({})", t.id.number, Shortened(t.id.name));
      }
    }
    // With no failed task on record, the phase's own count of where it stopped is used instead.
    return fmt::format("task {}", phase.at);
  };
  auto error_text = [](const std::optional<ErrorRecord>& e) {
    if (!e) return std::string();
    std::string d = e->description;
    for (char& c : d) {
      // Line breaks become blanks so the summary stays on one line.
      if (c == '\r' || c == '\n') c = ' ';
    }
    return fmt::format(" (error {}: {})", e->number, d);
  };
  std::string what;
  switch (FirstProblem()) {
    case Problem::kNone:
      // A clean run has no summary, not even the note about the run log.
      return "";
    case Problem::kNotEnded:
      what = "the run has not ended";
      break;
    case Problem::kRolledBack:
      what = fmt::format("the task list '{}' was rolled back at {}: nothing of it was committed",
                         p->list, failed_task(*p));
      break;
    case Problem::kAfterCommitFailed:
      what = fmt::format(
          "the main task list was committed, but the after-commit list '{}' failed at {} and "
          "was rolled back",
          p->list, failed_task(*p));
      break;
    case Problem::kCancelled:
      if (p->kind == "links") {
        what = p->at == 0
                   ? std::string(
                         "the run was cancelled before the link updates: no task "
                         "was run")
                   : fmt::format("the link updates were cancelled at link {} of {}", p->at, p->of);
      } else {
        what = p->at == 0 ? fmt::format(
                                "the run was cancelled before the tasks of '{}': none of them "
                                "was run",
                                p->list)
                          : fmt::format(
                                "the run was cancelled at task {} of {} of '{}': the tasks "
                                "before it were committed",
                                p->at, p->of, p->list);
      }
      break;
    case Problem::kLinksStopped:
      what = fmt::format("the link phase stopped the run{}{}: no task was run",
                         p->at > 0 ? fmt::format(" at link {}", p->at) : std::string(),
                         error_text(p->error));
      break;
    case Problem::kAnsweredFalse:
      what = "the run answered false";
      break;
    case Problem::kError:
      // p is null when the error came only from RunEnded, and the run's own error is quoted
      // instead.
      if (p != nullptr && p->kind == "open database") {
        what = fmt::format("the database '{}' did not open{}: no task was run", database_,
                           error_text(p->error));
      } else {
        what = "the run ended with an error" + error_text(error_);
      }
      break;
  }
  // Without a run log, the sentence says so and names the setting to look for.
  if (log_file_.empty()) return what + "; no run log is configured (LogFile in [Define])";
  std::error_code ec;
  // absolute reports failure only through ec here, and the configured text is shown in that case.
  std::filesystem::path log = std::filesystem::absolute(log_file_, ec);
  return what + "; the run log is " + (ec ? log_file_ : log.string());
}

// ---- the document ----------------------------------------------------------------------

void RunReportImpl::AppendError(std::string& out, const ErrorRecord* e) {
  if (e == nullptr) {
    // A missing error is written as JSON null, so the key is always present.
    out += "null";
    return;
  }
  JsonObject eo(out);
  eo.Number("number", e->number).Text("source", e->source).Text("description", e->description);
  eo.End();
}

// A task's member of the document. A list may hold tens of thousands of
// tasks, so the members are written in one pass with their keys as literals;
// the keys and their order are those of docs/run-report.md.
void RunReportImpl::AppendTask(std::string& out, const TaskRecord& t) {
  out += "{\"number\":";
  AppendInteger(out, t.id.number);
  out += ",\"name\":";
  AppendJsonString(out, t.id.name);
  out += ",\"kind\":\"";
  out += KindText(t.id.type);
  out += "\",\"description\":";
  AppendJsonString(out, t.id.description);
  out += ",\"outcome\":\"";
  out += OutcomeText(t.outcome);
  out += "\",\"records_affected\":";
  if (t.has_records_affected) {
    AppendInteger(out, t.records_affected);
  } else {
    out += "null";
  }
  // Milliseconds with three decimals, from whole microseconds.
  int64_t us = (t.duration_ns + 500) / 1000;
  out += ",\"duration_ms\":";
  AppendInteger(out, us / 1000);
  const char decimals[] = {'.', static_cast<char>('0' + us / 100 % 10),
                           static_cast<char>('0' + us / 10 % 10), static_cast<char>('0' + us % 10)};
  out.append(decimals, sizeof decimals);
  out += ",\"error\":";
  AppendError(out, t.error.get());
  out.push_back('}');
}

std::string RunReportImpl::Json() const {
  std::string out;
  size_t size = 1024;
  // A size estimate per phase, task and link, so a long report is built without repeated
  // reallocation.
  for (const PhaseRecord& p : phases_) size += 256 + p.tasks.size() * 220 + p.links.size() * 160;
  out.reserve(size);
  auto error_member = [](JsonObject& o, const std::optional<ErrorRecord>& e) {
    AppendError(o.Open("error"), e ? &*e : nullptr);
  };
  JsonObject run(out);
  run.Text("report", "zepproc run").Number("version", 1);
  run.Text("definition_file", definition_).Text("database", database_);
  run.Text("log_file", log_file_);
  // started stays null until RunStarted or RunEnded has run, and ended stays null until RunEnded.
  run.Raw("started", run_started_ ? "" : "null");
  if (run_started_) AppendJsonString(out, Stamp(started_));
  run.Raw("ended", run_ended_ ? "" : "null");
  if (run_ended_) AppendJsonString(out, Stamp(ended_));
  run.Text("outcome", outcome_);
  // Summary is asked for only after the end, so a running record gets an empty summary.
  run.Text("summary", run_ended_ ? Summary() : std::string());
  error_member(run, error_);
  std::string& w = run.Open("phases");
  w.push_back('[');
  for (size_t i = 0; i < phases_.size(); ++i) {
    const PhaseRecord& p = phases_[i];
    if (i > 0) w.push_back(',');
    JsonObject po(w);
    po.Text("phase", p.kind);
    // Only task lists carry a list name and a tasks array; only link phases carry a links array.
    if (p.kind == "tasks") po.Text("list", p.list);
    po.Text("started", Stamp(p.started));
    po.Raw("ended", p.has_ended ? "" : "null");
    if (p.has_ended) AppendJsonString(w, Stamp(p.ended));
    // A phase that has not ended shows 'running', with a null end.
    po.Text("outcome", p.has_ended ? OutcomeText(p.outcome) : "running");
    // at and of are left out for the 'open database' phase.
    if (p.kind != "open database") po.Number("at", p.at).Number("of", p.of);
    error_member(po, p.error);
    if (p.kind == "links") {
      std::string& lw = po.Open("links");
      lw.push_back('[');
      for (size_t k = 0; k < p.links.size(); ++k) {
        const LinkRecord& l = p.links[k];
        if (k > 0) lw.push_back(',');
        JsonObject lo(lw);
        lo.Number("number", l.number).Text("table", l.table).Text("connect", l.connect);
        lo.Text("outcome", l.outcome);
        error_member(lo, l.error);
        lo.End();
      }
      lw.push_back(']');
    }
    if (p.kind == "tasks") {
      std::string& tw = po.Open("tasks");
      tw.push_back('[');
      for (size_t k = 0; k < p.tasks.size(); ++k) {
        if (k > 0) tw.push_back(',');
        AppendTask(tw, p.tasks[k]);
      }
      tw.push_back(']');
    }
    po.End();
  }
  w.push_back(']');
  run.End();
  out.push_back('\n');
  return out;
}

}  // namespace zep::core

namespace zep {

Ref<RunReport> CreateRunReport() { return MakeRef<core::RunReportImpl>(); }

}  // namespace zep
