// What a progress window shows, apart from any toolkit: the window logic
// (TaskWindow, task_window.h) drives a TaskView, and a view reports what a
// person does back through TaskViewEvents.
//
//   class MyView : public zep::progress::TaskView { ... };
//   TaskWindow window(std::make_unique<MyView>());   // the logic calls SetEvents
//   window.SetApplication(app);
//   window.Show();
//
// Views: the Qt desktop window (libzepproc-qt.so, qt_module.h), the terminal
// panel (terminal_view.h), and the recording view of the tests. A view never
// throws and never calls back into the logic from inside one of its own
// methods, except Yield-driven input (see TaskViewEvents).
#ifndef ZEPPROC_PROGRESS_TASK_VIEW_H_
#define ZEPPROC_PROGRESS_TASK_VIEW_H_

#include <cstdint>
#include <string>

namespace zep::progress {

// Why the window is asked to close.
enum class CloseReason {
  kUser,   // a person closed it (title bar, window manager)
  kOwner,  // the code that owns it asked (Application at the end of a run)
};

// What a view reports to the logic. Called on the thread that runs the view,
// from the view's own event handling (a key press seen while the run yields,
// the close button).
class TaskViewEvents {
 public:
  virtual ~TaskViewEvents() = default;
  // A key went down: key_code is the classic virtual-key code (27 = Escape),
  // shift the modifier mask (1 Shift, 2 Ctrl, 4 Alt).
  virtual void KeyDown(int key_code, int shift) = 0;
  // A person asks to close the window; false refuses (the view stays up).
  virtual bool QueryClose(CloseReason reason) = 0;
  // The view has closed after QueryClose allowed it.
  virtual void Closed() = 0;
};

// The status-bar panels a view shows, by key. "elapsed" holds the time the
// run has taken so far ("h:mm:ss"), beside the progress of the task list.
inline constexpr const char* kPanelText = "text";
inline constexpr const char* kPanelStart = "start";
inline constexpr const char* kPanelEnd = "end";
inline constexpr const char* kPanelElapsed = "elapsed";

class TaskView {
 public:
  virtual ~TaskView() = default;

  // Where key presses and close requests go; null stops them. The events
  // object outlives the view or is reset to null first.
  virtual void SetEvents(TaskViewEvents* events) = 0;

  virtual void SetTitle(const std::string& title) = 0;
  // The bold line above the list; shown at once, not at the next repaint.
  virtual void SetHeading(const std::string& text) = 0;
  // Sets one status panel: kPanelText, kPanelStart, kPanelEnd or
  // kPanelElapsed. Other keys are ignored.
  virtual void SetPanel(const std::string& key, const std::string& text) = 0;
  // Appends one line to the list: a link or a task.
  virtual void AddItem(const std::string& name, const std::string& description) = 0;
  // Marks the line at `position` (1 = the first line added) as the current
  // one; a position outside the list marks nothing.
  virtual void SetCurrentItem(int32_t position) = 0;
  // The window's own pointer: busy (wait) or normal.
  virtual void SetBusyCursor(bool busy) = 0;
  // How far the task list being run is: task `position` of `total`, shown
  // as "N of M" and as a bar. 0 of 0 before any list.
  virtual void SetProgress(int32_t position, int32_t total) = 0;

  // Shows the view without blocking and brings it to the front.
  virtual void Show() = 0;
  // Closes the view for good, without asking QueryClose. Idempotent.
  virtual void Close() = 0;
  // Blocks until a person has closed the view, handling its events
  // meanwhile; returns at once when it is closed already or when nobody
  // could close it (a view nobody can see, one that needs no closing).
  virtual void WaitUntilClosed() {}
};

}  // namespace zep::progress

#endif  // ZEPPROC_PROGRESS_TASK_VIEW_H_
