/*
 * Shows the progress panel on a terminal and reads Escape from it, without any windowing toolkit.
 * Open picks the terminal (/dev/tty, else stderr), and Show calls Enter. Enter saves the
 * terminal's settings where signal handlers and the exit hook can reach them, switches to
 * non-canonical, no-echo mode, and installs a yield hook that calls Poll. Each setter scrubs its
 * text and calls Invalidate, which limits how often Draw runs. Draw rewrites the lines in place
 * from Lines, and Close leaves the final drawing on screen before Leave restores the terminal.
 * TerminalUserInterface forwards to the console interface, stepping the panel aside for message
 * boxes.
 */
#include "progress/terminal_view.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/automation/text.h"

namespace zep::progress {

namespace {

// Changes that are not forced are drawn only when this much time has passed since the last Draw;
// otherwise they wait for a later Invalidate, such as the one Poll makes.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// An upper bound on item rows; Lines also keeps them within the terminal's height less four.
constexpr int kMaxItemRows = 8;
constexpr size_t kMaxNameWidth = 24;
constexpr int kBarWidth = 20;
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// ---- the terminal's saved settings, reachable from signal handlers -------------

// What a signal handler or the exit hook needs to put the terminal back.
// Only one view holds the terminal at a time.
struct HeldTerminal {
  // volatile sig_atomic_t because OnSignal reads and clears it; it is set only after fd and saved
  // are filled in.
  volatile sig_atomic_t held = 0;
  int fd = -1;
  termios saved{};
};
HeldTerminal g_terminal;
// Indexed by signal number, and filled only for the signals whose action InstallSignalHandlers
// replaced.
struct sigaction g_previous[NSIG];

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";

// Async-signal-safe: tcsetattr and write only.
void RestoreHeldTerminal() {
  if (!g_terminal.held) return;
  // Cleared before restoring, so a later signal or the exit hook does not restore a second time.
  g_terminal.held = 0;
  tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
  ssize_t ignored = write(g_terminal.fd, kShowCursor, sizeof kShowCursor - 1);
  (void)ignored;
}

void OnSignal(int sig) {
  // tcsetattr and write may change errno, which the interrupted code may still be reading.
  const int saved_errno = errno;
  RestoreHeldTerminal();
  // The action that was in place before the view, then the signal again: it
  // is delivered when this handler returns (by default ending the process).
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
  errno = saved_errno;
}

void InstallSignalHandlers() {
  for (int sig : kHandledSignals) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) continue;
    // An ignored signal stays ignored (a run under nohup).
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    g_previous[sig] = current;
    struct sigaction ours {};
    ours.sa_handler = OnSignal;
    sigemptyset(&ours.sa_mask);
    // No SA_RESTART, so an interrupted write returns EINTR, and Write retries it.
    ours.sa_flags = 0;
    sigaction(sig, &ours, nullptr);
  }
}

void RemoveSignalHandlers() {
  for (int sig : kHandledSignals) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) continue;
    // The previous action is put back only while ours is still installed, so a handler set by
    // other code since then stays.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == OnSignal) {
      sigaction(sig, &g_previous[sig], nullptr);
    }
  }
}

void RestoreAtExit() { RestoreHeldTerminal(); }

bool InForeground(int fd) { return isatty(fd) && tcgetpgrp(fd) == getpgrp(); }

// The view whose keys the yield hook reads.
TerminalView* g_polled_view = nullptr;

// ---- text ----------------------------------------------------------------------

// The first `width` characters, never splitting a UTF-8 sequence.
std::string Clip(const std::string& text, size_t width) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes that are not of the form 10xxxxxx begin a character. For Clip("héllo", 2), h counts 1,
    // é counts 2, and at the byte of the first l the count equals 2, so "hé" is returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == width) return text.substr(0, i);
      ++n;
    }
  }
  return text;
}

std::string Pad(const std::string& text, size_t width) {
  std::string out = Clip(text, width);
  // Pads by the columns the clipped name takes, so the descriptions start in one column.
  out.append(width - text::Columns(out), ' ');
  return out;
}

}  // namespace

// ---- opening -------------------------------------------------------------------------

bool TerminalView::StderrIsTerminal() { return InForeground(STDERR_FILENO); }

std::unique_ptr<TerminalView> TerminalView::Open() {
  // O_NOCTTY keeps the open from making this the controlling terminal, and O_CLOEXEC keeps the
  // descriptor out of child processes.
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    // When /dev/tty opens but the process is in the background, the result is null, with no
    // fallback to stderr.
    if (InForeground(fd)) return std::unique_ptr<TerminalView>(new TerminalView(fd, true));
    close(fd);
    return nullptr;
  }
  if (StderrIsTerminal()) {
    return std::unique_ptr<TerminalView>(new TerminalView(STDERR_FILENO, false));
  }
  return nullptr;
}

// owns_fd is true only for the /dev/tty descriptor, which the destructor closes; stderr stays
// open.
TerminalView::TerminalView(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}

TerminalView::~TerminalView() {
  // Close runs first, so the final panel and the restored settings are written before the
  // descriptor is closed.
  Close();
  if (owns_fd_) close(fd_);
}

// ---- what the logic sets ---------------------------------------------------------------

void TerminalView::SetHeading(const std::string& text) {
  heading_ = text::ScrubControls(text);
  Invalidate(true);
}

void TerminalView::SetPanel(const std::string& key, const std::string& text) {
  std::string* panel = key == kPanelText      ? &text_panel_
                       : key == kPanelStart   ? &start_panel_
                       : key == kPanelEnd     ? &end_panel_
                       : key == kPanelElapsed ? &elapsed_panel_
                                              : nullptr;
  if (panel == nullptr) return;
  *panel = text::ScrubControls(text);
  Invalidate(false);
}

void TerminalView::AddItem(const std::string& name, const std::string& description) {
  items_.push_back(Item{text::ScrubControls(name), text::ScrubControls(description)});
  Invalidate(false);
}

void TerminalView::SetCurrentItem(int32_t position) {
  // A position outside 1..items_.size() is ignored, and the current line stays as it was.
  if (position < 1 || static_cast<size_t>(position) > items_.size()) return;
  current_ = position;
  Invalidate(false);
}

void TerminalView::SetProgress(int32_t position, int32_t total) {
  has_progress_ = true;
  progress_position_ = position;
  progress_total_ = total;
  Invalidate(false);
}

void TerminalView::Show() {
  // closed_ never resets, so a closed view cannot be shown again.
  if (closed_ || up_) return;
  Enter();
  up_ = true;
  Invalidate(true);
}

void TerminalView::Close() {
  if (closed_) return;
  closed_ = true;
  if (up_) {
    Draw();  // the final state stays on the screen
    Write(std::string("\r\n") + kShowCursor);
    Leave();
    up_ = false;
  }
}

// ---- keys and redraws ----------------------------------------------------------------

void TerminalView::Poll() {
  if (!up_ || broken_) return;
  bool handled = false;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 means no waiting; the loop drains the input that is already pending, then
    // stops.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    unsigned char buf[64];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != 0x1B) continue;
      // An Up arrow arrives as ESC [ A: i jumps to 'A' (0x41), the final byte, and continue steps
      // past it. An ESC that is the last byte of a read counts as Escape.
      if (i + 1 < n && (buf[i + 1] == '[' || buf[i + 1] == 'O')) {
        // The escape sequence of another key (arrows, function keys): skip
        // up to its final byte.
        i += 2;
        while (i < n && !(buf[i] >= 0x40 && buf[i] <= 0x7E)) ++i;
        continue;
      }
      if (events_ != nullptr) events_->KeyDown(27, 0);
      handled = true;
      if (!up_) return;  // the key closed the view
    }
  }
  // Forced when Escape was handled; otherwise the redraw happens only if it is due.
  Invalidate(handled);
}

void TerminalView::Suspend() {
  // up_ stays true, so Resume draws the panel again below whatever was written.
  if (up_) Erase();
}

void TerminalView::Resume() {
  if (up_) Invalidate(true);
}

void TerminalView::Invalidate(bool force) {
  if (!up_) return;
  dirty_ = true;
  const auto now = std::chrono::steady_clock::now();
  // last_draw_ starts at the clock's epoch, so the first Invalidate always draws.
  if (force || now - last_draw_ >= kRedrawInterval) Draw();
}

std::vector<std::string> TerminalView::Lines(int columns, int rows) const {
  // One column is left free so a full row does not wrap, which would break the count of lines the
  // cursor moves up. The width is at least 10.
  const size_t width = static_cast<size_t>(std::max(columns - 1, 10));
  std::vector<std::string> lines;
  lines.push_back("\x1b[1m" + Clip(heading_, width) + "\x1b[0m");

  // The item rows: a window around the current line when they do not fit,
  // each hidden part shown as one "... N more" row.
  const int budget = std::min(kMaxItemRows, std::max(rows - 4, 0));
  const int count = static_cast<int>(items_.size());
  if (budget > 0 && count > 0) {
    int shown = std::min(count, budget);
    int first = 0;
    if (count > budget) {
      // Two rows are kept for the "... N more" rows. Example: 50 items, budget 8, current 20:
      // shown is 6, first = clamp(19-3, 0, 44) = 16, giving "16 more" above and 50-22 = 28 more
      // below.
      shown = std::max(budget - 2, 1);
      const int current = std::max(current_ - 1, 0);
      first = std::clamp(current - shown / 2, 0, count - shown);
    }
    size_t name_width = 0;
    for (int i = first; i < first + shown; ++i) {
      name_width = std::max(name_width, text::Columns(items_[static_cast<size_t>(i)].name));
    }
    name_width = std::min(name_width, kMaxNameWidth);
    if (first > 0) lines.push_back("    ... " + std::to_string(first) + " more");
    for (int i = first; i < first + shown; ++i) {
      const Item& item = items_[static_cast<size_t>(i)];
      const bool current = i + 1 == current_;
      std::string row =
          (current ? "  > " : "    ") + Pad(item.name, name_width) + "  " + item.description;
      row = Clip(row, width);
      lines.push_back(current ? "\x1b[7m" + row + "\x1b[0m" : row);
    }
    const int after = count - (first + shown);
    if (after > 0) lines.push_back("    ... " + std::to_string(after) + " more");
  }

  if (has_progress_ || !elapsed_panel_.empty()) {
    std::string row;
    if (has_progress_) {
      // A list of no tasks is as done as it will be: a full bar.
      const int64_t total = std::max(progress_total_, 1);
      const int64_t done =
          progress_total_ > 0 ? std::clamp<int64_t>(progress_position_, 0, total) : total;
      const int filled = static_cast<int>(done * kBarWidth / total);
      row = "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] " +
            std::to_string(progress_position_) + " of " + std::to_string(progress_total_);
    }
    if (!elapsed_panel_.empty()) row += (row.empty() ? "" : "  ") + elapsed_panel_;
    lines.push_back(Clip(row, width));
  }

  std::string status = text_panel_;
  if (!start_panel_.empty() || !end_panel_.empty()) {
    status += " | " + start_panel_ + " | " + end_panel_;
  }
  lines.push_back(Clip(status, width));
  return lines;
}

void TerminalView::Draw() {
  if (broken_) return;
  winsize ws{};
  int columns = 80, rows = 24;
  // 80 by 24 is used when the size cannot be read.
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
  std::string out;
  // Back to the panel's first line; the cursor rests at the end of its last.
  out += '\r';
  // Moves up drawn_lines_ - 1 rows, since the cursor rests on the last drawn line.
  if (drawn_lines_ > 1) out += "\x1b[" + std::to_string(drawn_lines_ - 1) + "A";
  const std::vector<std::string> lines = Lines(columns, rows);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    // Each line is erased before it is written, so a shorter line leaves no tail.
    out += "\x1b[2K" + lines[i];
  }
  out += "\x1b[J";  // a panel that shrank leaves nothing behind
  Write(out);
  // Draw and Erase use this count to find the panel's first line.
  drawn_lines_ = static_cast<int>(lines.size());
  dirty_ = false;
  last_draw_ = std::chrono::steady_clock::now();
}

void TerminalView::Erase() {
  if (broken_ || drawn_lines_ == 0) return;
  std::string out = "\r";
  if (drawn_lines_ > 1) out += "\x1b[" + std::to_string(drawn_lines_ - 1) + "A";
  out += "\x1b[J";
  Write(out);
  drawn_lines_ = 0;
}

void TerminalView::Write(const std::string& bytes) {
  size_t done = 0;
  // Partial writes continue from where they stopped; any other failure sets broken_ and stops
  // drawing for good.
  while (done < bytes.size() && !broken_) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      broken_ = true;  // hung up or closed: the run goes on without the panel
    }
  }
}

// ---- the terminal's mode ------------------------------------------------------------------

void TerminalView::Enter() {
  // The static initializer registers the exit hook once per process.
  static const bool kExitHook = (std::atexit(RestoreAtExit), true);
  (void)kExitHook;
  // Only the first view to enter saves and changes the settings; a later one only hides the cursor
  // and takes the yield hook.
  if (!g_terminal.held) {
    termios saved{};
    if (tcgetattr(fd_, &saved) == 0) {
      termios raw = saved;
      // VMIN and VTIME of 0 make read return at once with whatever is there, even nothing.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      g_terminal.fd = fd_;
      g_terminal.saved = saved;
      // Set before the handlers and tcsetattr, so a signal arriving in between restores the saved
      // settings.
      g_terminal.held = 1;
      InstallSignalHandlers();
      // On failure the handlers and the held flag are undone, and the terminal was never changed.
      if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
        RemoveSignalHandlers();
        g_terminal.held = 0;
      }
    }
  }
  Write(kHideCursor);
  g_polled_view = this;
  shell::DefaultConsoleUserInterface().SetYieldHook([] {
    if (g_polled_view != nullptr) g_polled_view->Poll();
  });
}

void TerminalView::Leave() {
  if (g_polled_view == this) {
    g_polled_view = nullptr;
    shell::DefaultConsoleUserInterface().SetYieldHook(nullptr);
  }
  // The settings are restored only when this view's descriptor is the one holding them.
  if (g_terminal.held && g_terminal.fd == fd_) {
    RestoreHeldTerminal();
    RemoveSignalHandlers();
  }
}

// ---- the user-interface service -------------------------------------------------------------

const std::shared_ptr<TerminalUserInterface>& TerminalUserInterface::Instance() {
  // Never deleted, so the reference returned stays valid even while the process exits.
  static auto* instance =
      new std::shared_ptr<TerminalUserInterface>(std::make_shared<TerminalUserInterface>());
  return *instance;
}

int TerminalUserInterface::MessageBox(const std::string& text, int style,
                                      const std::string& title) {
  TerminalView* view = view_;
  // Suspend erases the panel so the message is not drawn over; Resume redraws it below the
  // message.
  if (view != nullptr) view->Suspend();
  const int answer = shell::DefaultConsoleUserInterface().MessageBox(text, style, title);
  if (view != nullptr) view->Resume();
  return answer;
}

void TerminalUserInterface::SetPointer(shell::Pointer p) {
  shell::DefaultConsoleUserInterface().SetPointer(p);
}

shell::Pointer TerminalUserInterface::GetPointer() const {
  return shell::DefaultConsoleUserInterface().GetPointer();
}

void TerminalUserInterface::Yield() { shell::DefaultConsoleUserInterface().Yield(); }

}  // namespace zep::progress
