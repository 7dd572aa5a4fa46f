// The Qt Widgets view of the progress window, and the desktop user-interface
// service, as libzepproc-qt.so builds them (the module's entry points are in
// qt_module.cc; the core reaches them only through progress/qt_module.h).
//
// The window: title, bold heading, a two-column list (name, description)
// with the current line selected and bold, a status bar with the keyed
// panels "text", "start" and "end", its own icon, about 338 x 298 pixels of
// client area at 96 dpi. Escape reaches the logic as KeyDown(27); the close
// button asks the logic, and a refused close leaves the window up.
#ifndef ZEPPROC_PROGRESS_QT_QT_VIEW_H_
#define ZEPPROC_PROGRESS_QT_QT_VIEW_H_

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTreeWidget>
#include <QWidget>

#include "platform/shell/user_interface.h"
#include "progress/task_view.h"

namespace zep::progress::qt {

// The QApplication of the process: the host's, or one made now (and kept
// until the process ends) when the host has none and a display is there.
// Null when none can be had.
QApplication* EnsureApplication();

// The window itself.
class TaskForm : public QWidget {
  Q_OBJECT

 public:
  TaskForm();

  void set_events(TaskViewEvents* events) { events_ = events; }
  // Closes without asking the logic (the owner's close).
  void CloseForOwner();
  bool closed() const { return closed_; }

  QLabel* heading() const { return heading_; }
  QTreeWidget* list() const { return list_; }
  QStatusBar* status_bar() const { return status_bar_; }
  QLabel* panel(const std::string& key) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TaskViewEvents* events_ = nullptr;
  bool closing_for_owner_ = false;
  bool closed_ = false;
  QLabel* heading_;
  QTreeWidget* list_;
  QStatusBar* status_bar_;
  QLabel* text_panel_;
  QLabel* start_panel_;
  QLabel* end_panel_;
};

class QtTaskView : public TaskView {
 public:
  QtTaskView();
  ~QtTaskView() override;

  void SetEvents(TaskViewEvents* events) override;
  void SetTitle(const std::string& title) override;
  void SetHeading(const std::string& text) override;
  void SetPanel(const std::string& key, const std::string& text) override;
  void AddItem(const std::string& name, const std::string& description) override;
  void SetCurrentItem(int32_t position) override;
  void SetBusyCursor(bool busy) override;
  void Show() override;
  void Close() override;

  TaskForm* form() const { return form_; }

 private:
  TaskForm* form_;
  QTreeWidgetItem* current_ = nullptr;
};

// Message boxes as QMessageBox, the busy pointer as the application's
// override cursor, Yield as processing the pending window events (at most
// about 60 times a second, so that a long run of short tasks does not spend
// its time repainting). On a platform nobody can see (offscreen, minimal) a
// message box would wait for ever: there it is written to stderr as the
// console interface does, and answered with the default button.
class QtUserInterface : public shell::UserInterface {
 public:
  int MessageBox(const std::string& text, int style, const std::string& title) override;
  void SetPointer(shell::Pointer p) override;
  shell::Pointer GetPointer() const override;
  void Yield() override;

 private:
  bool busy_ = false;
  qint64 last_yield_ms_ = -1;
};

}  // namespace zep::progress::qt

#endif  // ZEPPROC_PROGRESS_QT_QT_VIEW_H_
