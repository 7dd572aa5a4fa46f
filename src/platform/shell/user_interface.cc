/*
 * Provides the console user interface, which writes each message as one stderr line and answers
 * with the style's default button, plus the process-wide interface slot and the cancel flag.
 * FormatLine and AppendOneLine flatten title and text, and MessageBox writes the result with a
 * single fwrite. The pointer and the yield hook share mu_; Yield copies the hook out under the
 * lock and runs it unlocked. CurrentUserInterface and SetUserInterface guard a never-freed slot
 * with g_ui_mu, falling back to the console singleton.
 */
#include "platform/shell/user_interface.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace zep::shell {

// The low four bits of the style pick the button set, bits 8 to 11 the button within it. Example:
// 0x104 is set 4 (Yes, No) with index 1, so kNo; a set past the table gives kOk, an index past the
// set gives the set's first button.
int DefaultButton(int style) {
  static const std::vector<int> kButtons[] = {
      {box::kOk},                                // kOkOnly
      {box::kOk, box::kCancel},                  // kOkCancel
      {box::kAbort, box::kRetry, box::kIgnore},  // kAbortRetryIgnore
      {box::kYes, box::kNo, box::kCancel},       // kYesNoCancel
      {box::kYes, box::kNo},                     // kYesNo
      {box::kRetry, box::kCancel},               // kRetryCancel
  };
  const unsigned set = static_cast<unsigned>(style) & 0xFu;
  if (set >= std::size(kButtons)) return box::kOk;
  const std::vector<int>& buttons = kButtons[set];
  const size_t index = (static_cast<unsigned>(style) & 0xF00u) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

namespace {

// Appends `text` so that it stays on one line: each run of CR/LF becomes
// one blank, other control characters '?'.
void AppendOneLine(std::string& out, const std::string& text) {
  bool in_break = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      // A break at the start or end of the text still yields one blank.
      if (!in_break) out.push_back(' ');
      in_break = true;
      continue;
    }
    in_break = false;
    // Tabs are tested before IsControl, so they become a blank rather than '?'.
    out.push_back(c == '\t' ? ' ' : text::IsControl(c) ? '?' : c);
  }
}

}  // namespace

std::string ConsoleUserInterface::FormatLine(const std::string& text, const std::string& title) {
  std::string line;
  // Each input character gives at most one output character, so title, text and the two characters
  // of ": " always fit.
  line.reserve(title.size() + text.size() + 2);
  if (!title.empty()) {
    AppendOneLine(line, title);
    line += ": ";
  }
  AppendOneLine(line, text);
  return line;
}

std::string MessageLine(const std::string& text, const std::string& title) {
  return ConsoleUserInterface::FormatLine(text, title);
}

int ConsoleUserInterface::MessageBox(const std::string& text, int style, const std::string& title) {
  std::string line = FormatLine(text, title);
  // The newline is added here, not in FormatLine.
  line.push_back('\n');
  // One call, so that lines from several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Answers without reading any input, so an unattended run never waits.
  return DefaultButton(style);
}

void ConsoleUserInterface::SetPointer(Pointer p) {
  std::lock_guard<std::mutex> lock(mu_);
  pointer_ = p;
}

Pointer ConsoleUserInterface::GetPointer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pointer_;
}

void ConsoleUserInterface::Yield() {
  // Holding a copy of the shared_ptr keeps the hook alive while it runs even if SetYieldHook
  // replaces it, and the hook may call SetYieldHook without deadlocking.
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = yield_hook_;
  }
  if (hook) (*hook)();
}

// Reads only the atomic flag, never mu_, so asking often costs no lock.
bool ConsoleUserInterface::YieldIsIdle() const { return !has_yield_hook_.load(); }

void ConsoleUserInterface::SetYieldHook(std::function<void()> hook) {
  // An empty function stores null, so Yield runs nothing and YieldIsIdle answers true.
  auto shared = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  has_yield_hook_ = shared != nullptr;
  yield_hook_ = std::move(shared);
}

namespace {

std::mutex g_ui_mu;
std::atomic<bool> g_cancel_requested{false};

// Both live until the process ends, so that messages shown by static
// destructors still have somewhere to go.
const std::shared_ptr<ConsoleUserInterface>& ConsoleSingleton() {
  // Never freed, so messages from static destructors still reach it.
  static auto* console =
      new std::shared_ptr<ConsoleUserInterface>(std::make_shared<ConsoleUserInterface>());
  return *console;
}

std::shared_ptr<UserInterface>& Slot() {
  // Starts out sharing the console singleton.
  static auto* slot = new std::shared_ptr<UserInterface>(ConsoleSingleton());
  return *slot;
}

}  // namespace

ConsoleUserInterface& DefaultConsoleUserInterface() { return *ConsoleSingleton(); }

UserInterface& CurrentUserInterface() {
  std::lock_guard<std::mutex> lock(g_ui_mu);
  return *Slot();
}

std::shared_ptr<UserInterface> SetUserInterface(std::shared_ptr<UserInterface> ui) {
  // Null reinstalls the same object DefaultConsoleUserInterface returns.
  if (!ui) ui = ConsoleSingleton();
  std::lock_guard<std::mutex> lock(g_ui_mu);
  return std::exchange(Slot(), std::move(ui));
}

void RequestCancel() { g_cancel_requested.store(true); }
bool CancelRequested() { return g_cancel_requested.load(); }
// Reads and clears in one atomic step, so only one taker sees a given request.
bool TakeCancelRequest() { return g_cancel_requested.exchange(false); }
void ClearCancelRequest() { g_cancel_requested.store(false); }

}  // namespace zep::shell
