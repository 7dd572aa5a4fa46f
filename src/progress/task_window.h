// The logic of the progress window (the form a run shows while it works),
// apart from any toolkit. It follows the events of an Application, its Tasks
// and its ExternalLinks, fills a TaskView with one line per link and task,
// marks the task being processed, keeps the status panels, and lets a person
// cancel the run with Escape or by closing the window while tasks run.
//
//   TaskWindow window(std::move(view));   // view may be null: the logic alone
//   window.SetApplication(app);           // connects and lists the links
//   window.Show();
//   app->Start();                         // events drive the window
//   window.RequestClose(CloseReason::kOwner);
//
// Cancelling works through the Cancel argument of the events: every
// StartLinks, ChangeLink, StartTasks and ProcessTask handler sets Cancel to
// the window's cancel flag, replacing what handlers before it left there.
// Once set (Escape, or a close refused while tasks run) the flag stays set
// for the life of the window. Setting it also makes the process-wide cancel
// request (platform/shell/user_interface.h), so that a statement running on
// a database server is cancelled there at once; when the run takes that
// request without asking ProcessTask, EndTasks shows "Cancelled at task N"
// for the task that was running.
//
// Besides the lines, the window shows where the run is: task N of M of the
// list being run, as text and as a bar, and the time since it connected.
// When a task list ends it shows the run's outcome so far in place of
// "Press Escape to Cancel", derived from the events alone: "Committed" after
// EndTasks, "Cancelled at task N" after a cancel it answered, "Rolled back at
// task N" for a list that began and never ended (known when the next list
// begins, or when the run is over: RunEnded, or the window closes). The
// first failure of a run is what it keeps showing; tasks of the second and
// later lists of a run are named "after-commit task N".
//
// Every handler catches its own failures: nothing the window does ever
// reaches the raiser of an event. On close (or destruction) every event sink
// is disconnected, so sources never call a closed view and never keep the
// window alive. Objects are used on the thread that created them.
#ifndef ZEPPROC_PROGRESS_TASK_WINDOW_H_
#define ZEPPROC_PROGRESS_TASK_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/class_info.h"
#include "progress/task_view.h"
#include "zepproc/application.hpp"

namespace zep::progress {

// A time as the start and end panels show it: "dd/mm/yyyy hh:mm:ss"; the
// zero date (no time) gives the empty text.
std::string FormatPanelTime(double date);

// A length of time as the elapsed panel shows it: "h:mm:ss" (hours as many
// digits as they take; negative lengths show as 0:00:00).
std::string FormatElapsed(int64_t seconds);

// How a run ended, as far as its events tell.
enum class RunOutcome {
  kRunning,     // no task list has ended yet
  kCommitted,   // every list that ended was committed
  kRolledBack,  // a list began and did not end: its work was undone
  kCancelled,   // the window answered an event with Cancel
  kStopped,     // the run was over before any task list began
};

// Replaces the clock of the elapsed time (seconds from any fixed point; null
// restores the steady clock), so that tests can move time on.
using SecondsClockFn = double (*)();
void SetElapsedClockForTesting(SecondsClockFn clock);

class TaskWindow : public TaskViewEvents {
 public:
  // Loads the window: title "Task Status", heading "Processing Tasks, Please
  // Wait...", empty start and end panels. The application-wide pointer (the
  // current user interface's) is busy while loading and normal after, even
  // when the owner had set it busy before. `view` may be null.
  explicit TaskWindow(std::unique_ptr<TaskView> view);
  // Disconnects every sink and closes the view when still open.
  ~TaskWindow() override;
  TaskWindow(const TaskWindow&) = delete;
  TaskWindow& operator=(const TaskWindow&) = delete;

  // Connects to a run, step by step; a failing step is skipped and the next
  // one goes on: follow the Application's events, follow its Tasks, follow
  // its ExternalLinks, list the links (one line per link, the listing stops
  // at the first link that fails and keeps the lines added), set the heading
  // to "Processing: <Description>...". The start panel shows the time of
  // connecting. Connecting again drops the earlier connections first.
  void SetApplication(const Ref<Application>& app);

  void Show();

  // A close request from the owner (or, through QueryClose, from a person).
  // While tasks run it is refused once: the run is cancelled instead, and a
  // second request closes. Returns whether the window is closed now.
  bool RequestClose(CloseReason reason);

  // The run is over (the owner says so): a list left without its end was
  // rolled back, a run that began no list was stopped before its tasks (by
  // its link phase, or an error), the status shows the outcome, the elapsed
  // time stops, and a close is no longer turned into a cancel.
  void RunEnded();
  // Blocks until a person closes the window (see TaskView::WaitUntilClosed);
  // returns at once when it is closed or has no view that waits.
  void WaitUntilClosed();

  // TaskViewEvents: what the view reports.
  void KeyDown(int key_code, int shift) override;
  bool QueryClose(CloseReason reason) override;
  void Closed() override;

  // Runs `f` once the window has closed (after its sinks are disconnected).
  void set_on_closed(std::function<void()> f) { on_closed_ = std::move(f); }

  bool cancelled() const { return cancelled_; }
  bool tasks_running() const { return tasks_running_; }
  int32_t link_count() const { return link_count_; }
  bool is_open() const { return open_; }
  // Lines handed to the view so far (links and tasks).
  int32_t item_count() const { return item_count_; }
  TaskView* view() const { return view_.get(); }
  RunOutcome outcome() const { return outcome_; }
  // What the status shows for the outcome: "Committed", "Rolled back at task
  // 3", "Cancelled at after-commit task 1", "Cancelled", "Stopped before any
  // task ran"; empty while running.
  std::string OutcomeText() const;

 private:
  class Sink;
  struct Connection;

  // The event handlers, as the sinks call them; the sinks write the cancel
  // flag into the Cancel arguments after each.
  void OnOpeningDatabase();
  void OnStartLinks(int32_t link_count);
  void OnChangeLink(int32_t link_number);
  void OnTasksBuilt(const Ref<Tasks>& tasks);
  void OnStartTasks(int32_t task_count);
  void OnProcessTask(int32_t task_number);
  void OnEndTasks();

  // The outcome of the run so far becomes `outcome` unless a failure was
  // recorded before: the first failure is what the run shows.
  void RecordOutcome(RunOutcome outcome, int32_t list, int32_t task);
  // The list being run ended without EndTasks: it was rolled back.
  void EndOpenList();
  void ShowOutcome();
  void UpdateElapsed();

  void Connect(const Ref<Object>& source, const ClassInfo& sink_class);
  void DisconnectAll();
  void LoadLinks(const Ref<ExternalLinks>& links);
  void LoadTasks(const Ref<Tasks>& tasks);
  void AddItem(const std::string& name, const std::string& description);
  void SetStatus(const std::string& text);
  void SetPanel(const char* key, const std::string& text);
  void SetPointer(bool busy);
  void Cancel();
  // Closes for good: normal pointer, every sink disconnected, the view
  // closed (unless it reported that it closed itself).
  void Close(bool view_closed = false);

  std::unique_ptr<TaskView> view_;
  std::vector<Connection> connections_;
  bool cancelled_ = false;
  bool tasks_running_ = false;
  int32_t link_count_ = 0;
  bool open_ = true;
  int32_t item_count_ = 0;
  // Lines before the first line of the task list being run: ProcessTask's
  // task number counts from there.
  int32_t list_offset_ = 0;
  bool loading_tasks_ = false;

  // The task list being run: its place in the run (1 = the main list), its
  // TaskCount, the last task number processed, and whether it began
  // (StartTasks let it run) without having ended (EndTasks).
  int32_t list_number_ = 0;
  int32_t list_total_ = 0;
  int32_t list_task_ = 0;
  bool list_open_ = false;
  RunOutcome outcome_ = RunOutcome::kRunning;
  int32_t outcome_list_ = 0;
  int32_t outcome_task_ = 0;
  bool run_ended_ = false;
  double connected_at_ = 0;     // elapsed clock at connection
  int64_t elapsed_shown_ = -1;  // seconds the elapsed panel shows
  std::function<void()> on_closed_;
};

}  // namespace zep::progress

#endif  // ZEPPROC_PROGRESS_TASK_WINDOW_H_
