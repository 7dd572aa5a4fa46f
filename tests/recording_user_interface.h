// A UserInterface that records what a person would have seen, for tests.
//
// It stands in for the operator: every call is kept in order, message boxes
// are answered with a chosen button, and Yield can run a callback that plays
// the operator's part (pressing a key in the middle of a run):
//
//   auto ui = std::make_shared<RecordingUserInterface>();
//   ScopedUserInterface installed(ui);
//   ui->SetAnswer(box::kNo);
//   ui->OnYield([&] { stop_requested = true; });
//   RunSomething();
//   EXPECT_THAT(ui->message_boxes(), ElementsAre(MessageBoxCall{"Done", 64, "zepproc"}));
//
// Thread-safe; the accessors return copies.
#ifndef ZEPPROC_PLATFORM_SHELL_RECORDING_USER_INTERFACE_H_
#define ZEPPROC_PLATFORM_SHELL_RECORDING_USER_INTERFACE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/shell/user_interface.h"

namespace zep::shell {

struct MessageBoxCall {
  std::string text;
  int style = 0;
  std::string title;
  bool operator==(const MessageBoxCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MessageBoxCall& call);

// One call made on the interface, in the order made.
struct UiCall {
  enum class Kind { kMessageBox, kSetPointer, kYield };
  Kind kind = Kind::kYield;
  MessageBoxCall box;                   // for kMessageBox
  Pointer pointer = Pointer::kDefault;  // for kSetPointer
  bool operator==(const UiCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const UiCall& call);

class RecordingUserInterface : public UserInterface {
 public:
  // Records the box and returns the answer set by SetAnswer, or
  // DefaultButton(style) when none was set.
  int MessageBox(const std::string& text, int style, const std::string& title) override;
  // Records the change and remembers the pointer.
  void SetPointer(Pointer p) override;
  // The pointer last set; kDefault at first.
  Pointer GetPointer() const override;
  // Records the call, then runs the OnYield callback (without any lock held,
  // so it may call back into this interface).
  void Yield() override;

  // Answer every later message box with `button`; nullopt returns to the
  // style's default button.
  void SetAnswer(std::optional<int> button);
  // Runs `callback` on every later Yield; an empty function removes it.
  void OnYield(std::function<void()> callback);

  std::vector<UiCall> calls() const;
  std::vector<MessageBoxCall> message_boxes() const;
  // Each SetPointer argument in order, repeats included.
  std::vector<Pointer> pointer_changes() const;
  int yield_count() const;
  // Forgets the calls recorded so far (answer and callback stay).
  void ClearCalls();

 private:
  mutable std::mutex mu_;
  std::vector<UiCall> calls_;
  Pointer pointer_ = Pointer::kDefault;
  int yields_ = 0;
  std::optional<int> answer_;
  std::shared_ptr<const std::function<void()>> on_yield_;
};

}  // namespace zep::shell

#endif  // ZEPPROC_PLATFORM_SHELL_RECORDING_USER_INTERFACE_H_
