/*
 * Records every call the code under test makes on the user interface. MessageBox, SetPointer and
 * Yield each append one UiCall to calls_ under mu_, and the accessors copy or filter that list
 * under the same lock. MessageBox answers with answer_ when SetAnswer gave one, else with
 * DefaultButton(style). SetPointer also updates pointer_ for GetPointer. ClearCalls empties the
 * record and the yield count but leaves answer_, pointer_ and the callback alone.
 */
#include "recording_user_interface.h"

#include <utility>

namespace zep::shell {

std::ostream& operator<<(std::ostream& out, const MessageBoxCall& call) {
  return out << "MessageBox(\"" << call.text << "\", " << call.style << ", \"" << call.title
             << "\")";
}

// A kind outside the three cases falls through and leaves the stream unchanged.
std::ostream& operator<<(std::ostream& out, const UiCall& call) {
  switch (call.kind) {
    case UiCall::Kind::kMessageBox:
      return out << call.box;
    case UiCall::Kind::kSetPointer:
      // Pointer is printed as its underlying integer, so failure messages show a number, not a
      // name.
      return out << "SetPointer(" << static_cast<int>(call.pointer) << ")";
    case UiCall::Kind::kYield:
      return out << "Yield()";
  }
  return out;
}

int RecordingUserInterface::MessageBox(const std::string& text, int style,
                                       const std::string& title) {
  std::lock_guard<std::mutex> lock(mu_);
  UiCall call;
  call.kind = UiCall::Kind::kMessageBox;
  call.box = MessageBoxCall{text, style, title};
  calls_.push_back(std::move(call));
  // The record and the choice of answer happen under one lock, so a concurrent SetAnswer applies
  // wholly before or wholly after this box.
  return answer_ ? *answer_ : DefaultButton(style);
}

void RecordingUserInterface::SetPointer(Pointer p) {
  std::lock_guard<std::mutex> lock(mu_);
  UiCall call;
  call.kind = UiCall::Kind::kSetPointer;
  call.pointer = p;
  calls_.push_back(std::move(call));
  pointer_ = p;
}

Pointer RecordingUserInterface::GetPointer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pointer_;
}

void RecordingUserInterface::Yield() {
  std::shared_ptr<const std::function<void()>> callback;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A value-initialised UiCall has kind kYield, an empty box and kDefault pointer, which is
    // exactly a recorded yield.
    calls_.push_back(UiCall{});
    ++yields_;
    // The callback is copied out as a shared_ptr, so it stays alive even if OnYield replaces it
    // while it is running outside the lock.
    callback = on_yield_;
  }
  if (callback) (*callback)();
}

void RecordingUserInterface::SetAnswer(std::optional<int> button) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = button;
}

void RecordingUserInterface::OnYield(std::function<void()> callback) {
  // An empty std::function becomes nullptr, so Yield's null check skips it. The wrapper is built
  // before taking the lock, which keeps the allocation out of the critical section.
  auto shared =
      callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  on_yield_ = std::move(shared);
}

std::vector<UiCall> RecordingUserInterface::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<MessageBoxCall> RecordingUserInterface::message_boxes() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<MessageBoxCall> boxes;
  for (const UiCall& call : calls_) {
    if (call.kind == UiCall::Kind::kMessageBox) boxes.push_back(call.box);
  }
  return boxes;
}

std::vector<Pointer> RecordingUserInterface::pointer_changes() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Pointer> changes;
  for (const UiCall& call : calls_) {
    if (call.kind == UiCall::Kind::kSetPointer) changes.push_back(call.pointer);
  }
  return changes;
}

int RecordingUserInterface::yield_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return yields_;
}

void RecordingUserInterface::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
  yields_ = 0;
}

}  // namespace zep::shell
