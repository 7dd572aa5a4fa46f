// The progress window of a run, as the run sequence sees it: created per run
// when the host asks for one, connected to the Application (whose events it
// follows), shown without blocking, and closed at the end of a run when the
// host asks for that:
//
//   std::unique_ptr<ProgressWindow> w = CreateProgressWindow();
//   if (w) { w->SetApplication(app); w->Show(); }
//   ... the run ...
//   w->Close();
//
// Behind it are the window logic (task_window.h) and the view chosen by
// SetViewChoice: the Qt desktop window (loaded from libzepproc-qt.so only
// now, qt_module.h), the terminal panel (terminal_view.h), or none.
#ifndef ZEPPROC_PROGRESS_PROGRESS_WINDOW_H_
#define ZEPPROC_PROGRESS_PROGRESS_WINDOW_H_

#include <functional>
#include <memory>

#include "progress/task_view.h"
#include "zepproc/application.hpp"

namespace zep::progress {

class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // Connects the window to a run: it follows the events of the Application,
  // its Tasks and its ExternalLinks, and lists the links.
  virtual void SetApplication(const Ref<Application>& app) = 0;
  // Shows the window without blocking and brings it to the front.
  virtual void Show() = 0;
  // Asks the window to close. While tasks run the request is refused (the
  // run is cancelled instead); a later request closes. Destroying the window
  // closes it in any case.
  virtual void Close() = 0;
};

// Which view a progress window uses:
//   kAuto      the desktop window when a display is there and the Qt module
//              loads; else the terminal panel when stderr is a terminal in
//              the foreground; else no window at all (CreateProgressWindow
//              returns null: a run from cron or a pipe pays nothing for
//              following events nobody sees).
//   kWindow    the desktop window; when it cannot be had, a message on the
//              console and no view.
//   kTerminal  the terminal panel; when there is no terminal, a message on
//              the console and no view.
//   kNone      no window at all: CreateProgressWindow returns null.
// "No view" (kWindow or kTerminal that cannot be had) still makes a window: its logic follows the
// run and answers the events (Cancel stays false unless the owner's close is refused), it just
// shows nothing. The user-interface service follows the choice: while a
// desktop window is open its message boxes and busy pointer are the
// desktop's, while a terminal panel is up a message steps around the panel.
// Either is installed only over the console service, never over one a host
// (or a test) installed.
enum class ViewChoice { kAuto, kWindow, kTerminal, kNone };
void SetViewChoice(ViewChoice choice);
ViewChoice GetViewChoice();

// A new progress window as the view choice says; null for kNone, and for
// kAuto when there is neither a display nor a terminal.
std::unique_ptr<ProgressWindow> CreateProgressWindow();

// For a host that ends when its run ends (the zepproc command): while one of
// these lives nothing happens; when it goes, every progress window still
// open is told that the run is over (it shows the outcome and no longer
// turns a close into a cancel), and a desktop window then stays until a
// person closes it. A window nobody can see (the offscreen platform) and the
// terminal panel (which stays on the screen anyway) do not wait, nor does
// anything when the hold goes while an error is on its way out (the error is
// shown at once) or when it was made with `hold` false.
class WindowHold {
 public:
  explicit WindowHold(bool hold) : hold_(hold) {}
  ~WindowHold();
  WindowHold(const WindowHold&) = delete;
  WindowHold& operator=(const WindowHold&) = delete;

 private:
  bool hold_;
};

// For tests: every window made from now on gets its view from `factory`
// (which may return null for no view), whatever the choice; an empty
// function goes back to the choice.
using ViewFactory = std::function<std::unique_ptr<TaskView>()>;
void SetViewFactoryForTesting(ViewFactory factory);

}  // namespace zep::progress

#endif  // ZEPPROC_PROGRESS_PROGRESS_WINDOW_H_
