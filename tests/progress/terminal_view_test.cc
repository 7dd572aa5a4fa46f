// The terminal panel on a real pseudo-terminal: a child process shows the
// progress window on it (its controlling terminal) and runs events while the
// test, at the master side, reads the screen and types. Escape cancels; the
// terminal's settings come back as they were after a close and after a death
// by signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/shell/user_interface.h"
#include "progress/child_process.h"
#include "progress/event_sources.h"
#include "progress/progress_window.h"
#include "progress/terminal_view.h"

namespace zep::test {
namespace {

// ---- the child's side --------------------------------------------------------------

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Yields as a run does between tasks until `done`, waiting for the terminal
// between yields; false when the test never typed what was awaited.
bool YieldUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    poll(&p, 1, 100);
    shell::CurrentUserInterface().Yield();
    if (done()) return true;
  }
  return false;
}

// A run's events on the terminal panel: Escape (typed by the test) cancels
// the next task; closing gives the terminal its settings back.
// Exit codes: 0 fine, 3 no raw mode while up, 4 never cancelled, 5 settings
// not restored, 6 no terminal view.
int EscapeScenario() {
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  progress::SetViewChoice(progress::ViewChoice::kTerminal);
  auto app = MakeRef<EventApp>();
  app->links()->Set({Variant::Text("Customers")});
  auto window = progress::CreateProgressWindow();
  window->SetApplication(Ref<Application>(app.get()));
  window->Show();
  if (dynamic_cast<progress::TerminalUserInterface*>(&shell::CurrentUserInterface()) == nullptr) {
    return 6;
  }
  termios up{};
  tcgetattr(STDIN_FILENO, &up);
  if (up.c_lflag & (ICANON | ECHO)) return 3;
  app->tasks()->Build(
      {{"load", Variant::Text("Load the orders")}, {"sum", Variant::Text("Add them up")}});
  app->tasks()->StartTasks(2);
  if (!YieldUntil([&] { return app->tasks()->ProcessTask(1).cancel; })) return 4;
  window->Close();  // allowed: Escape stopped the tasks
  window.reset();
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  return SameSettings(before, after) ? 0 : 5;
}
[[maybe_unused]] const bool kEscape = RunIfChild("terminal-escape", &EscapeScenario);

// Only a lone Escape is the cancel key: the escape sequences of other keys
// are not. Prints each key code seen; exits when Escape arrives (0) or never
// (4).
class KeyLog : public progress::TaskViewEvents {
 public:
  void KeyDown(int key_code, int) override {
    std::printf("[key %d]", key_code);
    std::fflush(stdout);
    escape_ = escape_ || key_code == 27;
  }
  bool QueryClose(progress::CloseReason) override { return true; }
  void Closed() override {}
  bool escape_ = false;
};
int KeysScenario() {
  std::unique_ptr<progress::TerminalView> view = progress::TerminalView::Open();
  if (!view) return 6;
  KeyLog keys;
  view->SetEvents(&keys);
  view->SetHeading("Waiting for keys");
  view->SetPanel(progress::kPanelText, "Type now");
  view->Show();
  const bool got = YieldUntil([&] {
    view->Poll();
    return keys.escape_;
  });
  view->Close();
  return got ? 0 : 4;
}
[[maybe_unused]] const bool kKeys = RunIfChild("terminal-keys", &KeysScenario);

// The panel is up and tasks run until a signal ends the process.
int SignalScenario() {
  progress::SetViewChoice(progress::ViewChoice::kTerminal);
  auto app = MakeRef<EventApp>();
  auto window = progress::CreateProgressWindow();
  window->SetApplication(Ref<Application>(app.get()));
  window->Show();
  app->tasks()->Build({{"load", Variant::Text("Load the orders")}});
  app->tasks()->StartTasks(1);
  YieldUntil([] { return false; });
  return 4;  // the signal never came
}
[[maybe_unused]] const bool kSignal = RunIfChild("terminal-signal", &SignalScenario);

// ---- the test's side -----------------------------------------------------------------

// A pseudo-terminal whose slave side is a child's controlling terminal.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      WaitChild(pid_);
    }
    close(master_);
    close(slave_);
  }

  void Start(const char* scenario) {
    ChildOptions options;
    options.terminal_fd = slave_;
    pid_ = StartChild(scenario, options);
    ASSERT_GT(pid_, 0);
  }

  // Reads the screen until `text` appears; false when the child ended first.
  bool ReadUntil(const std::string& text) {
    while (screen_.find(text) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    return true;
  }

  // Reads what the child wrote until it ends; its wait status.
  int Finish() {
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        while (Drain()) {
        }
        return status;
      }
      ReadSome();
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  termios SettingsNow() {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }

  std::string screen_;
  termios before_{};
  pid_t pid_ = -1;

 private:
  // Waits a little for output; false once the child has ended.
  bool ReadSome() { return Drain() || ChildRunning(); }
  bool ChildRunning() {
    siginfo_t info{};
    return pid_ > 0 &&
           waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  bool Drain() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1, slave_ = -1;
};

TEST_F(PseudoTerminal, EscapeCancelsAndTheTerminalComesBackAsItWas) {
  Start("terminal-escape");
  ASSERT_TRUE(ReadUntil("Press Escape to Cancel")) << screen_;
  EXPECT_NE(screen_.find("Processing: Nightly load..."), std::string::npos) << screen_;
  EXPECT_NE(screen_.find("Customers"), std::string::npos) << screen_;
  Type("\x1b");
  const int status = Finish();
  ASSERT_TRUE(WIFEXITED(status)) << screen_;
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen_;
  EXPECT_NE(screen_.find("Cancelled!"), std::string::npos) << screen_;
  EXPECT_NE(screen_.find("] 1 of 2  0:00:"), std::string::npos) << "N of M, elapsed: " << screen_;
  // The panel left on the screen ends with the outcome.
  const size_t last = screen_.rfind("Cancelled at task 1");
  EXPECT_NE(last, std::string::npos) << screen_;
  EXPECT_EQ(screen_.find("Press Escape to Cancel", last == std::string::npos ? 0 : last),
            std::string::npos);
  EXPECT_NE(screen_.find("\x1b[?25h"), std::string::npos) << "the cursor is shown again";
  EXPECT_TRUE(SameSettings(SettingsNow(), before_));
}

TEST_F(PseudoTerminal, OnlyALoneEscapeIsTheCancelKey) {
  Start("terminal-keys");
  ASSERT_TRUE(ReadUntil("Type now")) << screen_;
  // Up arrow, F1, a letter, then Escape, in one go.
  Type("\x1b[A\x1bOPq\x1b");
  const int status = Finish();
  ASSERT_TRUE(WIFEXITED(status)) << screen_;
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen_;
  EXPECT_NE(screen_.find("[key 27]"), std::string::npos) << screen_;
  EXPECT_EQ(screen_.find("[key 27][key"), std::string::npos) << "one key only: " << screen_;
  EXPECT_EQ(screen_.find('q'), std::string::npos) << "typed keys are not echoed: " << screen_;
  EXPECT_TRUE(SameSettings(SettingsNow(), before_));
}

TEST_F(PseudoTerminal, ASignalRestoresTheTerminalAndStillEndsTheProcess) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    screen_.clear();
    Start("terminal-signal");
    ASSERT_TRUE(ReadUntil("Press Escape to Cancel")) << screen_;
    ASSERT_FALSE(SameSettings(SettingsNow(), before_)) << "the panel holds the terminal";
    kill(pid_, sig);
    const int status = Finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << screen_;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(SameSettings(SettingsNow(), before_));
  }
}

}  // namespace
}  // namespace zep::test
