// The progress window for hosts without a display: a compact panel on the
// controlling terminal, redrawn in place with ANSI escapes.
//
//   Processing: Nightly load...
//       Customers  Refreshing Link to: Customers
//     > Task_2     Load the orders
//       ... 40 more
//   [#####               ] 2 of 8  0:00:05
//   Press Escape to Cancel | 01/02/2024 10:00:00 |
//
// The panel holds the heading, the lines around the current one (a window
// of them when there are many) and the status panels. It is redrawn at most
// about ten times a second, except for changes a person must see at once
// (the heading, a key handled, closing).
//
// While the view is up (Show to Close) the terminal is in non-canonical,
// no-echo mode and keys are read without blocking whenever the run yields
// (a yield hook of the console user interface): Escape alone is the cancel
// key; the escape sequences of other keys are skipped. The terminal's
// settings are always restored: on Close, on destruction, at process exit,
// and on SIGINT, SIGTERM and SIGHUP (restored, then the signal is raised
// again with the action that was in place before the view, by default
// ending the process).
#ifndef ZEPPROC_PROGRESS_TERMINAL_VIEW_H_
#define ZEPPROC_PROGRESS_TERMINAL_VIEW_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/user_interface.h"
#include "progress/task_view.h"

namespace zep::progress {

class TerminalView : public TaskView {
 public:
  // A view on the controlling terminal (/dev/tty), or on stderr when that is
  // a terminal; null when there is none, or when this process is not in the
  // terminal's foreground (changing its settings would stop the process).
  static std::unique_ptr<TerminalView> Open();
  // Whether stderr is a terminal whose foreground this process is in.
  static bool StderrIsTerminal();

  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  void SetEvents(TaskViewEvents* events) override { events_ = events; }
  void SetTitle(const std::string&) override {}
  void SetHeading(const std::string& text) override;
  void SetPanel(const std::string& key, const std::string& text) override;
  void AddItem(const std::string& name, const std::string& description) override;
  void SetCurrentItem(int32_t position) override;
  void SetBusyCursor(bool) override {}
  void SetProgress(int32_t position, int32_t total) override;
  void Show() override;
  void Close() override;

  // Reads the keys typed so far (without waiting) and redraws when due. The
  // yield hook calls it while the view is up.
  void Poll();
  // Takes the panel off the screen so that a line written by others (a
  // message) is not drawn over, and puts it back below that line.
  void Suspend();
  void Resume();

  bool is_up() const { return up_; }

 private:
  TerminalView(int fd, bool owns_fd);

  struct Item {
    std::string name;
    std::string description;
  };

  // Redraws now when forced or when the last redraw is old enough; else
  // leaves it for a later Poll.
  void Invalidate(bool force);
  void Draw();
  void Erase();
  std::vector<std::string> Lines(int columns, int rows) const;
  void Write(const std::string& bytes);
  void Enter();
  void Leave();

  int fd_;
  bool owns_fd_;
  TaskViewEvents* events_ = nullptr;
  bool up_ = false;
  bool closed_ = false;
  bool broken_ = false;  // the terminal went away; nothing more is drawn
  bool dirty_ = false;
  int drawn_lines_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  std::string heading_;
  std::string text_panel_, start_panel_, end_panel_, elapsed_panel_;
  bool has_progress_ = false;
  int32_t progress_position_ = 0, progress_total_ = 0;
  std::vector<Item> items_;
  int32_t current_ = 0;  // 1-based; 0 = none
};

// The user-interface service while a terminal view is up: the console one,
// except that a message box takes the panel off the screen while its line is
// written. Lives until the process ends.
class TerminalUserInterface : public shell::UserInterface {
 public:
  static const std::shared_ptr<TerminalUserInterface>& Instance();

  int MessageBox(const std::string& text, int style, const std::string& title) override;
  void SetPointer(shell::Pointer p) override;
  shell::Pointer GetPointer() const override;
  void Yield() override;

  // The view whose panel a message box must step around; null for none.
  void set_view(TerminalView* view) { view_ = view; }
  TerminalView* view() const { return view_; }

 private:
  TerminalView* view_ = nullptr;
};

}  // namespace zep::progress

#endif  // ZEPPROC_PROGRESS_TERMINAL_VIEW_H_
