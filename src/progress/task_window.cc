#include "progress/task_window.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "object_model/dispids.h"
#include "object_model/typelib.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/enumerator.h"
#include "platform/shell/user_interface.h"

namespace zep::progress {

namespace {

constexpr const char* kTitle = "Task Status";
constexpr const char* kLoadingHeading = "Processing Tasks, Please Wait...";
constexpr const char* kCancelledText = "Cancelled!";
constexpr const char* kTasksRunningText = "Press Escape to Cancel";
constexpr int kEscapeKey = 27;

std::atomic<SecondsClockFn> g_elapsed_clock{nullptr};

double ElapsedClock() {
  if (SecondsClockFn c = g_elapsed_clock.load()) return c();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs one step of a sequence whose steps go on when one fails.
template <class F>
void Step(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    // The step is skipped; the next one goes on.
  }
}

// A text field ("Name", "TableName", ...) of a task or link, ours or a
// foreign element that answers Value(FieldName) late-bound.
std::string FieldText(const Variant& element, const char* field) {
  DispatchPtr d = element.ToObject();
  if (!d) throw Error::ObjectNotSet(std::string("a list element without its ") + field);
  if (Object* o = Object::FromDispatch(d.get())) {
    if (auto* task = dynamic_cast<Task*>(o)) return task->Value(field).ToText();
    if (auto* link = dynamic_cast<ExternalLink*>(o)) return link->Value(field).ToText();
  }
  return d.Get("Value", {Variant::Text(field)}).ToText();
}

// Calls f for each element of an enumerator; the first failure stops the walk.
template <class F>
void Enumerate(const DispatchPtr& enumerator, F&& f) {
  if (!enumerator) throw Error::ObjectNotSet("the collection gave no enumerator");
  ForEach(enumerator, std::forward<F>(f));
}

}  // namespace

std::string FormatPanelTime(double date) {
  // Beyond ±10000 years a value is no time at all; show nothing rather than
  // something made up.
  if (date == 0 || !std::isfinite(date) || std::fabs(date) > 3.6e6) return {};
  date::Civil c = date::ToCivil(date);
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", c.day, c.month, c.year, c.hour,
                c.minute, c.second);
  return text;
}

std::string FormatElapsed(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

void SetElapsedClockForTesting(SecondsClockFn clock) { g_elapsed_clock.store(clock); }

// ---- event sinks -----------------------------------------------------------------

// The object a source calls for its events. It forwards to its window while
// connected and does nothing once detached, so a source that still holds it
// (a connection that could not be undone) never reaches a closed window.
class TaskWindow::Sink : public Object {
 public:
  Sink(TaskWindow* owner, const ClassInfo& cls, const Ref<Object>& source)
      : owner_(owner), class_(cls), source_(source) {}

  const ClassInfo& class_info() const noexcept override { return class_; }
  void Detach() { owner_ = nullptr; }

  static const ClassInfo& ApplicationClass();
  static const ClassInfo& TasksClass();
  static const ClassInfo& LinksClass();

 private:
  // Runs a handler of the connected window; failures stay here.
  template <class F>
  static Variant Handle(Object& self, F&& f) {
    auto& sink = static_cast<Sink&>(self);
    if (TaskWindow* w = sink.owner_) Step([&] { f(*w, sink); });
    return Variant();
  }
  static Binding Ignore(int32_t dispid) {
    return Binding{dispid, kMethod, [](Object&, CallArgs&) { return Variant(); }};
  }
  // Writes the window's cancel flag into by-reference argument i, unless the
  // handler closed the window (a closed window answers nothing).
  void ReplaceCancel(CallArgs& a, size_t i) {
    if (owner_ != nullptr) a.SetRef(i, Variant::Bool(owner_->cancelled_));
  }

  TaskWindow* owner_;
  const ClassInfo& class_;
  WeakRef<Object> source_;
};

const ClassInfo& TaskWindow::Sink::ApplicationClass() {
  using namespace event;
  static const ClassInfo info{
      "frmTaskApplicationEvents",
      &typelib::ApplicationEvents(),
      nullptr,
      {
          Ignore(kBeforeCompact),
          Ignore(kCompactProgress),
          Ignore(kAfterCompact),
          Binding{kOpeningDatabase, kMethod,
                  [](Object& o, CallArgs&) {
                    return Handle(o, [](TaskWindow& w, Sink&) { w.OnOpeningDatabase(); });
                  }},
      },
  };
  return info;
}

const ClassInfo& TaskWindow::Sink::TasksClass() {
  using namespace event;
  static const ClassInfo info{
      "frmTaskTasksEvents",
      &typelib::TasksEvents(),
      nullptr,
      {
          // (Task, TaskNumber, Description, PercentComplete, Cancel, Skip):
          // Skip is the host's business and stays as it is.
          Binding{kProcessTask, kMethod,
                  [](Object& o, CallArgs& a) {
                    return Handle(o, [&a](TaskWindow& w, Sink& s) {
                      Step([&] { w.OnProcessTask(a.I4(1)); });
                      s.ReplaceCancel(a, 4);
                    });
                  }},
          Binding{kStartTasks, kMethod,
                  [](Object& o, CallArgs& a) {
                    return Handle(o, [&a](TaskWindow& w, Sink& s) {
                      Step([&] { w.OnStartTasks(a.I4(0)); });
                      s.ReplaceCancel(a, 1);
                    });
                  }},
          Binding{kEndTasks, kMethod,
                  [](Object& o, CallArgs&) {
                    return Handle(o, [](TaskWindow& w, Sink&) { w.OnEndTasks(); });
                  }},
          Binding{kTasksBuilt, kMethod,
                  [](Object& o, CallArgs&) {
                    return Handle(o, [](TaskWindow& w, Sink& s) {
                      Ref<Object> source = s.source_.Lock();
                      w.OnTasksBuilt(Ref<Tasks>(dynamic_cast<Tasks*>(source.get())));
                    });
                  }},
      },
  };
  return info;
}

const ClassInfo& TaskWindow::Sink::LinksClass() {
  using namespace event;
  static const ClassInfo info{
      "frmTaskExternalLinksEvents",
      &typelib::ExternalLinksEvents(),
      nullptr,
      {
          Binding{kStartLinks, kMethod,
                  [](Object& o, CallArgs& a) {
                    return Handle(o, [&a](TaskWindow& w, Sink& s) {
                      Step([&] { w.OnStartLinks(a.I4(0)); });
                      s.ReplaceCancel(a, 1);
                    });
                  }},
          Ignore(kEndLinks),
          // (LinkNumber, TableName, PercentComplete, Cancel)
          Binding{kChangeLink, kMethod,
                  [](Object& o, CallArgs& a) {
                    return Handle(o, [&a](TaskWindow& w, Sink& s) {
                      Step([&] { w.OnChangeLink(a.I4(0)); });
                      s.ReplaceCancel(a, 3);
                    });
                  }},
      },
  };
  return info;
}

struct TaskWindow::Connection {
  WeakRef<Object> source;
  uint32_t cookie = 0;
  Ref<Sink> sink;
};

// ---- the window --------------------------------------------------------------------

TaskWindow::TaskWindow(std::unique_ptr<TaskView> view) : view_(std::move(view)) {
  if (view_) {
    view_->SetEvents(this);
    view_->SetTitle(kTitle);
    view_->SetHeading(kLoadingHeading);
  }
  SetPointer(true);
  SetPanel(kPanelStart, "");
  SetPanel(kPanelEnd, "");
  SetPointer(false);
}

TaskWindow::~TaskWindow() {
  Close();
  if (view_) view_->SetEvents(nullptr);
}

void TaskWindow::SetApplication(const Ref<Application>& app) {
  if (!open_) return;
  DisconnectAll();
  // Each step needs the Application: without one every step fails (and is
  // skipped) but the first.
  auto need_app = [&]() -> Application& {
    if (!app) throw Error::ObjectNotSet("no Application to follow");
    return *app;
  };
  Step([&] { SetPanel(kPanelStart, FormatPanelTime(date::Now())); });
  connected_at_ = ElapsedClock();
  elapsed_shown_ = -1;
  UpdateElapsed();
  if (view_ && open_) view_->SetProgress(0, 0);
  Step([&] { Connect(Ref<Object>(&need_app()), Sink::ApplicationClass()); });
  Step([&] {
    Ref<Tasks> tasks = need_app().Tasks();
    if (!tasks) throw Error::ObjectNotSet("the Application has no Tasks");
    Connect(Ref<Object>(tasks.get()), Sink::TasksClass());
  });
  Ref<ExternalLinks> links;
  Step([&] {
    links = need_app().ExternalLinks();
    if (!links) throw Error::ObjectNotSet("the Application has no ExternalLinks");
    Connect(Ref<Object>(links.get()), Sink::LinksClass());
  });
  Step([&] { LoadLinks(links); });
  Step([&] {
    if (view_) view_->SetHeading("Processing: " + need_app().Description() + "...");
  });
}

void TaskWindow::Show() {
  if (open_ && view_) view_->Show();
}

bool TaskWindow::RequestClose(CloseReason reason) {
  if (!open_) return true;
  if (!QueryClose(reason)) return false;
  Close();
  return true;
}

void TaskWindow::RunEnded() {
  if (!open_ || run_ended_) return;
  Step([&] {
    EndOpenList();
    if (list_number_ == 0) RecordOutcome(RunOutcome::kStopped, 0, 0);
    ShowOutcome();
  });
  run_ended_ = true;  // the elapsed time stops here
  tasks_running_ = false;
}

void TaskWindow::WaitUntilClosed() {
  if (open_ && view_) view_->WaitUntilClosed();
}

void TaskWindow::KeyDown(int key_code, int /*shift*/) {
  if (!open_ || key_code != kEscapeKey) return;
  if (run_ended_) {
    cancelled_ = true;  // nothing is left to cancel: the outcome stays shown
    return;
  }
  Cancel();
}

std::string TaskWindow::OutcomeText() const {
  const std::string task =
      (outcome_list_ > 1 ? "after-commit task " : "task ") + std::to_string(outcome_task_);
  switch (outcome_) {
    case RunOutcome::kRunning:
      return {};
    case RunOutcome::kCommitted:
      return "Committed";
    case RunOutcome::kRolledBack:
      return "Rolled back at " + task;
    case RunOutcome::kCancelled:
      return outcome_task_ > 0 ? "Cancelled at " + task : "Cancelled";
    case RunOutcome::kStopped:
      return "Stopped before any task ran";
  }
  return {};
}

bool TaskWindow::QueryClose(CloseReason /*reason*/) {
  if (!open_) return true;
  if (tasks_running_) {
    Cancel();
    return false;
  }
  return true;
}

void TaskWindow::Closed() { Close(/*view_closed=*/true); }

// ---- handlers ----------------------------------------------------------------------

void TaskWindow::OnOpeningDatabase() {
  SetStatus("Opening Database...");
  UpdateElapsed();
}

void TaskWindow::OnStartLinks(int32_t link_count) {
  SetStatus("Starting " + std::to_string(link_count) + " Relink(s)");
  link_count_ = link_count;
  if (cancelled_) RecordOutcome(RunOutcome::kCancelled, 0, 0);
  UpdateElapsed();
}

void TaskWindow::OnChangeLink(int32_t link_number) {
  SetStatus("Reconnecting link " + std::to_string(link_number) + " of " +
            std::to_string(link_count_));
  if (cancelled_) RecordOutcome(RunOutcome::kCancelled, 0, 0);
  UpdateElapsed();
}

void TaskWindow::OnTasksBuilt(const Ref<Tasks>& tasks) {
  // Listing a collection enumerates it, and a collection may announce a
  // fresh build while it does: that announcement is this same list.
  if (loading_tasks_) return;
  loading_tasks_ = true;
  list_offset_ = item_count_;
  try {
    LoadTasks(tasks);
  } catch (...) {
    loading_tasks_ = false;
    throw;
  }
  loading_tasks_ = false;
}

void TaskWindow::OnStartTasks(int32_t task_count) {
  EndOpenList();
  SetPanel(kPanelEnd, "");
  tasks_running_ = true;
  ++list_number_;
  list_total_ = task_count;
  list_task_ = 0;
  if (cancelled_) {
    // Answered with Cancel: the list does not run and raises nothing more.
    RecordOutcome(RunOutcome::kCancelled, list_number_, 0);
    ShowOutcome();
  } else {
    SetStatus(kTasksRunningText);
    list_open_ = true;
  }
  if (view_ && open_) view_->SetProgress(0, list_total_);
  UpdateElapsed();
}

void TaskWindow::OnProcessTask(int32_t task_number) {
  if (view_) view_->SetCurrentItem(list_offset_ + task_number);
  list_task_ = task_number;
  // Answered with Cancel: this task does not run, the ones before it are
  // committed, and EndTasks follows.
  if (cancelled_) RecordOutcome(RunOutcome::kCancelled, list_number_, task_number);
  if (view_ && open_) view_->SetProgress(task_number, list_total_);
  UpdateElapsed();
}

void TaskWindow::OnEndTasks() {
  tasks_running_ = false;
  SetPanel(kPanelEnd, FormatPanelTime(date::Now()));
  list_open_ = false;
  // A cancel the run took without a ProcessTask to answer (it stopped the
  // task running on a server) ended the list at the task that ran; one still
  // waiting came after the last task, and everything was committed.
  const bool taken = cancelled_ && !shell::CancelRequested();
  RecordOutcome(taken ? RunOutcome::kCancelled : RunOutcome::kCommitted, list_number_, list_task_);
  ShowOutcome();
  UpdateElapsed();
}

void TaskWindow::RecordOutcome(RunOutcome outcome, int32_t list, int32_t task) {
  if (outcome_ == RunOutcome::kRolledBack || outcome_ == RunOutcome::kCancelled) return;
  outcome_ = outcome;
  outcome_list_ = list;
  outcome_task_ = task;
}

void TaskWindow::EndOpenList() {
  if (!list_open_) return;
  list_open_ = false;
  RecordOutcome(RunOutcome::kRolledBack, list_number_, list_task_);
  ShowOutcome();
}

void TaskWindow::ShowOutcome() {
  if (outcome_ != RunOutcome::kRunning) SetStatus(OutcomeText());
  UpdateElapsed();
}

void TaskWindow::UpdateElapsed() {
  if (!view_ || !open_ || run_ended_) return;
  // The panel changes once a second at most: a run of many short tasks asks
  // the clock per event but the view only when the text changes.
  const auto seconds = static_cast<int64_t>(ElapsedClock() - connected_at_);
  if (seconds == elapsed_shown_) return;
  elapsed_shown_ = seconds;
  view_->SetPanel(kPanelElapsed, FormatElapsed(seconds));
}

// ---- helpers -----------------------------------------------------------------------

void TaskWindow::Connect(const Ref<Object>& source, const ClassInfo& sink_class) {
  Connection c;
  c.sink = MakeRef<Sink>(this, sink_class, source);
  c.cookie = source->Advise(c.sink.AsDispatch());
  c.source.Reset(source);
  connections_.push_back(std::move(c));
}

void TaskWindow::DisconnectAll() {
  std::vector<Connection> connections = std::exchange(connections_, {});
  for (Connection& c : connections) {
    c.sink->Detach();
    if (Ref<Object> source = c.source.Lock()) source->Unadvise(c.cookie);
  }
}

void TaskWindow::LoadLinks(const Ref<ExternalLinks>& links) {
  if (!links) throw Error::ObjectNotSet("no ExternalLinks to list");
  try {
    Enumerate(links->NewEnum(), [this](const Variant& link) {
      std::string table = FieldText(link, "TableName");
      AddItem(table, "Refreshing Link to: " + table);
    });
  } catch (...) {
    list_offset_ = item_count_;
    throw;
  }
  list_offset_ = item_count_;
}

void TaskWindow::LoadTasks(const Ref<Tasks>& tasks) {
  if (!tasks) throw Error::ObjectNotSet("no Tasks to list");
  Enumerate(tasks->NewEnum(), [this](const Variant& task) {
    std::string name = FieldText(task, "Name");
    std::string description = FieldText(task, "Description");
    AddItem(name, description);
  });
}

void TaskWindow::AddItem(const std::string& name, const std::string& description) {
  if (view_) view_->AddItem(name, description);
  ++item_count_;
}

void TaskWindow::SetStatus(const std::string& text) { SetPanel(kPanelText, text); }

void TaskWindow::SetPanel(const char* key, const std::string& text) {
  if (view_ && open_) view_->SetPanel(key, text);
}

void TaskWindow::SetPointer(bool busy) {
  Step([&] {
    shell::CurrentUserInterface().SetPointer(busy ? shell::Pointer::kBusy
                                                  : shell::Pointer::kDefault);
  });
  if (view_ && open_) view_->SetBusyCursor(busy);
}

void TaskWindow::Cancel() {
  cancelled_ = true;
  // Also for work that waits inside a task (a statement on a server).
  shell::RequestCancel();
  tasks_running_ = false;
  SetStatus(kCancelledText);
}

void TaskWindow::Close(bool view_closed) {
  if (!open_) return;
  // What the view shows last (the terminal panel stays on the screen) is
  // the outcome as far as it is known.
  Step([&] { EndOpenList(); });
  open_ = false;  // from here on the view is told nothing but to close
  SetPointer(false);
  DisconnectAll();
  if (view_ && !view_closed) view_->Close();
  if (on_closed_) std::exchange(on_closed_, nullptr)();
}

}  // namespace zep::progress
