// The progress window of a run, as the run sequence sees it: created per run
// when the host asks for one, connected to the Application (whose events it
// follows), shown without blocking, and closed at the end of a run when the
// host asks for that. The window logic and its views live in this module.
#ifndef ZEPPROC_PROGRESS_PROGRESS_WINDOW_H_
#define ZEPPROC_PROGRESS_PROGRESS_WINDOW_H_

#include <memory>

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
  // Closes (unloads) the window. A close may be refused while tasks run.
  virtual void Close() = 0;
};

// Which view a progress window uses: the desktop window when a display is
// there (auto), the terminal panel, or none. The user-interface service
// follows the same choice.
enum class ViewChoice { kAuto, kWindow, kTerminal, kNone };
void SetViewChoice(ViewChoice choice);
ViewChoice GetViewChoice();

// A new progress window, or null when no view can be shown (no display and
// no terminal); the run then goes on without one.
std::unique_ptr<ProgressWindow> CreateProgressWindow();

}  // namespace zep::progress

#endif  // ZEPPROC_PROGRESS_PROGRESS_WINDOW_H_
