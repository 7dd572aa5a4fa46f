// The Qt Widgets view of the progress window, and the desktop user-interface
// service, as libzepproc-qt.so builds them (the module's entry points are in
// qt_module.cc; the core reaches them only through zepproc/view_module.hpp).
//
// The window: title, bold heading, a two-column list (name, description)
// with the current line selected, bold and scrolled into view, a status bar with the keyed
// panels "text", "start" and "end", its own icon, about 338 x 298 pixels of
// client area at 96 dpi. Escape reaches the logic as KeyDown(27); the close
// button asks the logic, and a refused close leaves the window up.
#ifndef ZEPPROC_PROGRESS_QT_QT_VIEW_H_
#define ZEPPROC_PROGRESS_QT_QT_VIEW_H_

#include <QAbstractTableModel>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zepproc/view_module.hpp"

namespace zep::progress::qt {

// The QApplication of the process: the host's, or one made now (and kept
// until the process ends) when the host has none and a display is there.
// Null when none can be had.
QApplication* EnsureApplication();

// The lines of the list: name and description of each link and task, the
// current one bold. Texts stay as handed over until a line is painted, so
// that a list of many thousands of tasks costs little more than its texts.
class TaskListModel : public QAbstractTableModel {
 public:
  struct Line {
    std::string name;
    std::string description;
  };

  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Append(std::vector<Line> lines);
  // Makes `row` (from 0) the current line; -1 for none.
  void SetCurrent(int row);

 private:
  std::vector<Line> lines_;
  int current_ = -1;
};

// The window itself.
class TaskForm : public QWidget {
  Q_OBJECT

 public:
  TaskForm();

  void set_events(TaskViewEvents* events) { events_ = events; }
  // Closes without asking the logic (the owner's close).
  void CloseForOwner();
  bool closed() const { return closed_; }
  // Runs `f` each time the window closes from then on (null: nothing).
  void set_on_closed(std::function<void()> f) { on_closed_ = std::move(f); }

  QLabel* heading() const { return heading_; }
  QTreeView* list() const { return list_; }
  TaskListModel* model() const { return model_; }
  QStatusBar* status_bar() const { return status_bar_; }
  QProgressBar* progress() const { return progress_; }
  // The label of a panel key (the elapsed time included); null for others.
  QLabel* panel(const std::string& key) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TaskViewEvents* events_ = nullptr;
  bool closing_for_owner_ = false;
  bool closed_ = false;
  std::function<void()> on_closed_;
  QLabel* heading_;
  TaskListModel* model_;
  QTreeView* list_;
  QProgressBar* progress_;
  QLabel* elapsed_;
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
  void SetProgress(int32_t position, int32_t total) override;
  void Show() override;
  void Close() override;
  // Runs the window's events until a person closes it; on a platform nobody
  // can see (offscreen, minimal) it returns at once, unless a test plays the
  // person (set_wait_unseen).
  void WaitUntilClosed() override;

  TaskForm* form() const { return form_; }
  void set_wait_unseen(bool wait) { wait_unseen_ = wait; }
  // Puts the lines and the current mark handed over so far into the list.
  void Flush();

 private:
  // Lines, the current mark and the progress reach the window when it next
  // handles its events (the run yields), all at once: a run of many short
  // tasks must not pay for a list update per task.
  void PostFlush();

  TaskForm* form_;
  std::vector<TaskListModel::Line> pending_lines_;
  int32_t pending_current_ = 0;
  std::optional<std::pair<int32_t, int32_t>> pending_progress_;  // position, total
  bool flush_posted_ = false;
  bool wait_unseen_ = false;
};

// Whether the platform is one nobody can see (offscreen, minimal).
bool NobodyCanSee();

// Message boxes as QMessageBox, the busy pointer as the application's
// override cursor, Yield as processing the pending window events (at most
// about 30 times a second, so that a long run of short tasks does not spend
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
