// The entry points of libzepproc-qt.so, the separately loaded module that
// holds the Qt desktop view of the progress window and the desktop
// user-interface service. The core loads it with dlopen from the folder of
// libzepproc.so only when a desktop window is really shown, so that a run
// without one never loads a Qt library:
//
//   void* m = dlopen((shell::ModuleFolder() / kQtModuleFileName).c_str(), RTLD_NOW);
//   auto create = reinterpret_cast<QtCreateViewFn>(dlsym(m, kQtCreateViewSymbol));
//   std::unique_ptr<TaskView> view(create());   // null: Qt cannot show a window
//
// The module is never unloaded: Qt cannot be shut down and started again in
// one process. Everything here is called on the thread that runs the window.
#ifndef ZEPPROC_PROGRESS_QT_MODULE_H_
#define ZEPPROC_PROGRESS_QT_MODULE_H_

#include <cstdint>
#include <cstdlib>

#include "platform/shell/user_interface.h"
#include "progress/task_view.h"

namespace zep::progress {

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

#endif  // ZEPPROC_PROGRESS_QT_MODULE_H_
