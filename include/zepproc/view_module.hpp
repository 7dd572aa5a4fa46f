// The contract between libzepproc.so and its desktop view module,
// libzepproc-qt.so: the user-interface service, the view of a progress
// window, and the entry points the library finds in the module with dlsym.
// Not for hosts: a host chooses the view with zep::SetProgressView
// (maintenance.hpp).
//
// The library loads the module from its own folder, only when a desktop
// window is really shown, so that a run without one never loads a Qt
// library:
//
//   void* m = dlopen((ModuleFolder() / kQtModuleFileName).c_str(), RTLD_NOW);
//   auto create = reinterpret_cast<QtCreateViewFn>(dlsym(m, kQtCreateViewSymbol));
//   std::unique_ptr<TaskView> view(create());   // null: Qt cannot show a window
//
// The module is never unloaded: Qt cannot be shut down and started again in
// one process. Everything here is called on the thread that runs the window.
#ifndef ZEPPROC_VIEW_MODULE_HPP_
#define ZEPPROC_VIEW_MODULE_HPP_

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zepproc/export.h"

// ---- what zepproc shows to, and notices from, a person -------------------------

namespace zep::shell {

enum class Pointer : int { kDefault = 0, kBusy = 11 };

// Message box styles and answers, with the classic automation values.
namespace box {
inline constexpr int kOkOnly = 0, kOkCancel = 1, kAbortRetryIgnore = 2, kYesNoCancel = 3,
                     kYesNo = 4, kRetryCancel = 5;
inline constexpr int kCritical = 16, kQuestion = 32, kExclamation = 48, kInformation = 64;
inline constexpr int kDefaultButton2 = 256, kDefaultButton3 = 512;
inline constexpr int kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7;
}  // namespace box

// The answer pressing Enter gives for `style`: the button chosen by the
// default-button bits among the buttons the style shows (kOk for plain
// boxes and for unknown button sets; the first button when the bits name one
// the style lacks).
ZEPPROC_API int DefaultButton(int style);

class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // Shows a message; returns the button pressed (1 = OK). style: 16 = critical-stop icon + OK.
  virtual int MessageBox(const std::string& text, int style, const std::string& title) = 0;
  virtual void SetPointer(Pointer p) = 0;
  virtual Pointer GetPointer() const = 0;
  // Lets pending window events run (a desktop view repaints, a key is noticed).
  virtual void Yield() = 0;
  // True when Yield would run nothing right now (no window, no hook).
  virtual bool YieldIsIdle() const { return false; }
};

// The one line a console shows for a message box: "title: text" (just the
// text when the title is empty), with every run of CR/LF in title or text
// turned into one blank and other control characters into '?'.
ZEPPROC_API std::string MessageLine(const std::string& text, const std::string& title);

}  // namespace zep::shell

// ---- the view of a progress window ---------------------------------------------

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

// ---- the module's entry points ---------------------------------------------------

inline constexpr const char* kQtModuleFileName = "libzepproc-qt.so";

// Whether a desktop is there to show a window on: DISPLAY or WAYLAND_DISPLAY
// set (not empty), or QT_QPA_PLATFORM naming a platform (offscreen
// included). Qt aborts the process when it starts without one, so nothing
// starts Qt unless this holds.
inline bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// A picture of a view as the window shows it, with where its parts are.
struct QtSnapshot {
  int32_t width, height;  // of the picture, in pixels
  uint32_t* pixels;       // width * height 0xAARRGGBB values, row by row (module-owned)
  int32_t heading[4];     // x, y, width, height of the heading line
  int32_t list[4];        // ... of the list
  int32_t status[4];      // ... of the status bar
};

// The module's functions have C linkage; these are their types and names.

// A new Qt window view (the caller owns it), or null when no window can be
// shown: no display, or the host runs a Qt application without widgets. A
// QApplication is made on first need when the host has none.
typedef TaskView* (*QtCreateViewFn)();
inline constexpr const char* kQtCreateViewSymbol = "zep_qt_create_view";

// The desktop user-interface service: message boxes, the application-wide
// busy pointer, Yield that lets the window repaint and see keys. It lives
// until the process ends (never delete it). Null when no window can be shown.
typedef shell::UserInterface* (*QtUserInterfaceFn)();
inline constexpr const char* kQtUserInterfaceSymbol = "zep_qt_user_interface";

// For tests, playing a person at the window. Each runs pending window
// events first, then answers; `view` must come from zep_qt_create_view.
//   snapshot: grabs the window (as QWidget::grab paints it), writes it as a
//     PNG to `png_path` when not null, and fills `out` when not null (free it
//     with zep_qt_free_snapshot). 0 on success.
//   press_key: sends a key press (a Qt::Key value) to the window's focus.
//   click_close: closes the window as its title-bar button does; returns 1
//     when the window closed, 0 when it stays up.
//   close_later: the person clicks the close button `ms` milliseconds from
//     now (when the window next handles its events), and waits for that
//     even on a platform nobody can see (WaitUntilClosed).
//   panel_text: the text a person reads in a panel (a TaskView panel key)
//     or, for "progress", on the progress bar; copied into `out` (at most
//     `size` bytes with the NUL); its length, -1 for no such part.
typedef int (*QtSnapshotFn)(TaskView* view, const char* png_path, QtSnapshot* out);
typedef void (*QtFreeSnapshotFn)(QtSnapshot* snapshot);
typedef void (*QtPressKeyFn)(TaskView* view, int qt_key);
typedef int (*QtClickCloseFn)(TaskView* view);
inline constexpr const char* kQtSnapshotSymbol = "zep_qt_snapshot";
inline constexpr const char* kQtFreeSnapshotSymbol = "zep_qt_free_snapshot";
inline constexpr const char* kQtPressKeySymbol = "zep_qt_press_key";
inline constexpr const char* kQtClickCloseSymbol = "zep_qt_click_close";
typedef void (*QtCloseLaterFn)(TaskView* view, int ms);
typedef int (*QtPanelTextFn)(TaskView* view, const char* key, char* out, int size);
inline constexpr const char* kQtCloseLaterSymbol = "zep_qt_close_later";
inline constexpr const char* kQtPanelTextSymbol = "zep_qt_panel_text";

}  // namespace zep::progress

#endif  // ZEPPROC_VIEW_MODULE_HPP_
