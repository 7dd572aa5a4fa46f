// A TaskView that records what a person would see on the progress window,
// and plays the person's part (pressing a key, clicking the close button).
// What it records lives in a ViewRecord shared with the test, so that it can
// be read after the window (and the view with it) is gone:
//
//   auto record = std::make_shared<ViewRecord>();
//   TaskWindow window(std::make_unique<RecordingView>(record));
//   ... events ...
//   EXPECT_EQ(record->panels["text"], "Cancelled!");
#ifndef ZEPPROC_TESTS_PROGRESS_RECORDING_VIEW_H_
#define ZEPPROC_TESTS_PROGRESS_RECORDING_VIEW_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "progress/task_view.h"

namespace zep::test {

struct ViewRecord {
  std::string title;
  std::string heading;
  std::map<std::string, std::string> panels;
  std::vector<std::string> statuses;  // each value the "text" panel took, in order
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<int32_t> current;                       // each SetCurrentItem position, in order
  std::vector<bool> busy;                             // each SetBusyCursor, in order
  std::vector<std::pair<int32_t, int32_t>> progress;  // each SetProgress, in order
  int waits = 0;                                      // WaitUntilClosed calls
  int shows = 0;
  bool closed = false;
  bool destroyed = false;
  int calls_after_close = 0;  // anything the logic asked of the view once closed
  progress::TaskViewEvents* events = nullptr;
  // Run after each SetCurrentItem and SetPanel: the person reacting to what
  // the window shows.
  std::function<void(int32_t position)> on_current;
  std::function<void(const std::string& key, const std::string& text)> on_panel;

  // The person presses a key at the window.
  void PressKey(int key_code, int shift = 0) {
    if (events != nullptr) events->KeyDown(key_code, shift);
  }
  // The person clicks the close button; true when the window closed.
  bool ClickClose() {
    if (closed || events == nullptr) return closed;
    if (!events->QueryClose(progress::CloseReason::kUser)) return false;
    closed = true;
    events->Closed();
    return true;
  }
  std::vector<std::string> ItemNames() const {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.first);
    return names;
  }
};

class RecordingView : public progress::TaskView {
 public:
  explicit RecordingView(std::shared_ptr<ViewRecord> record) : r_(std::move(record)) {}
  ~RecordingView() override { r_->destroyed = true; }

  void SetEvents(progress::TaskViewEvents* events) override { r_->events = events; }
  void SetTitle(const std::string& title) override {
    Touch();
    r_->title = title;
  }
  void SetHeading(const std::string& text) override {
    Touch();
    r_->heading = text;
  }
  void SetPanel(const std::string& key, const std::string& text) override {
    Touch();
    r_->panels[key] = text;
    if (key == progress::kPanelText) r_->statuses.push_back(text);
    if (r_->on_panel) r_->on_panel(key, text);
  }
  void AddItem(const std::string& name, const std::string& description) override {
    Touch();
    r_->items.emplace_back(name, description);
  }
  void SetCurrentItem(int32_t position) override {
    Touch();
    r_->current.push_back(position);
    if (r_->on_current) r_->on_current(position);
  }
  void SetBusyCursor(bool busy) override {
    Touch();
    r_->busy.push_back(busy);
  }
  void SetProgress(int32_t position, int32_t total) override {
    Touch();
    r_->progress.emplace_back(position, total);
  }
  void Show() override {
    Touch();
    ++r_->shows;
  }
  void WaitUntilClosed() override {
    Touch();
    ++r_->waits;
  }
  void Close() override { r_->closed = true; }

 private:
  void Touch() {
    if (r_->closed) ++r_->calls_after_close;
  }
  std::shared_ptr<ViewRecord> r_;
};

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_PROGRESS_RECORDING_VIEW_H_
