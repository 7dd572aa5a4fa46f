// What zepproc shows to, and notices from, a person: message boxes, the
// application-wide mouse pointer, and yielding so a window can repaint or a
// key press can be seen during a long run.
//
// Library code reports to the operator through CurrentUserInterface():
//
//   zep::shell::CurrentUserInterface().MessageBox("Could not open " + db, 16, "zepproc");
//
// By default that is the console interface, which never blocks an unattended
// run. A desktop or terminal view installs its own with SetUserInterface;
// tests install a RecordingUserInterface (tests/recording_user_interface.h) for the
// length of a test with ScopedUserInterface.
#ifndef ZEPPROC_PLATFORM_SHELL_USER_INTERFACE_H_
#define ZEPPROC_PLATFORM_SHELL_USER_INTERFACE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zepproc/view_module.hpp"

namespace zep::shell {

// For an unattended run on a terminal or under a scheduler. MessageBox writes
// one line to stderr, "title: text" (just the text when the title is empty),
// with every run of CR/LF in title or text turned into one blank and other
// control characters into '?', and answers DefaultButton(style) at once.
// The pointer is only remembered. Yield runs the yield hook, if any.
// Thread-safe.
class ConsoleUserInterface : public UserInterface {
 public:
  int MessageBox(const std::string& text, int style, const std::string& title) override;
  void SetPointer(Pointer p) override;
  Pointer GetPointer() const override;
  void Yield() override;
  bool YieldIsIdle() const override;

  // Runs `hook` on every Yield from now on (a terminal progress view polls
  // its keys there); an empty function removes it. The hook runs on the
  // thread that yields, without any lock held.
  void SetYieldHook(std::function<void()> hook);

  // The line MessageBox writes for `text` and `title`, without the newline.
  static std::string FormatLine(const std::string& text, const std::string& title);

 private:
  mutable std::mutex mu_;
  Pointer pointer_ = Pointer::kDefault;
  std::shared_ptr<const std::function<void()>> yield_hook_;
  std::atomic<bool> has_yield_hook_{false};  // asked once per task: no lock
};

// The process-wide interface; the console one unless another was installed.
// The reference stays valid until the interface is replaced: install and
// restore only while no other thread is using it (at start-up, in tests).
UserInterface& CurrentUserInterface();
// The console interface in use when none is installed (one per process).
ConsoleUserInterface& DefaultConsoleUserInterface();
// Installs `ui` (null restores the console one); returns the previous one.
std::shared_ptr<UserInterface> SetUserInterface(std::shared_ptr<UserInterface> ui);

// A process-wide request to cancel the work running now, made by whatever
// notices the person's cancel (the progress window, on Escape or a refused
// close) and read by code that waits long inside one task without returning
// to the run loop (a database engine waiting for its server), which cannot
// know of the window. The run loop clears it when a task list starts and
// takes it when it honours it. Thread-safe.
void RequestCancel();
bool CancelRequested();
// True when a request was there; clears it.
bool TakeCancelRequest();
void ClearCancelRequest();

// Installs an interface for the life of the guard and restores the previous
// one when it goes.
class ScopedUserInterface {
 public:
  explicit ScopedUserInterface(std::shared_ptr<UserInterface> ui)
      : previous_(SetUserInterface(std::move(ui))) {}
  ~ScopedUserInterface() { SetUserInterface(std::move(previous_)); }
  ScopedUserInterface(const ScopedUserInterface&) = delete;
  ScopedUserInterface& operator=(const ScopedUserInterface&) = delete;

 private:
  std::shared_ptr<UserInterface> previous_;
};

}  // namespace zep::shell

#endif  // ZEPPROC_PLATFORM_SHELL_USER_INTERFACE_H_
