// The Qt desktop window on the offscreen platform: the real module, the real
// widgets, driven by the window logic over events raised directly; a picture
// of it is kept as artifacts/progress_window.png in the build folder. A
// person's part (Escape, the close button) goes through the module's test
// entry points, which send real key and close events to the window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "platform/shell/user_interface.h"
#include "progress/event_sources.h"
#include "progress/progress_window.h"
#include "progress/qt_module.h"
#include "progress/task_window.h"
#include "test_util.h"

namespace zep::test {
namespace {

using progress::QtSnapshot;
using progress::TaskView;
using progress::TaskWindow;

constexpr int kQtKeyEscape = 0x01000000;
constexpr int kQtKeyA = 0x41;

// The module's entry points, from the build folder.
struct QtModule {
  progress::QtCreateViewFn create_view = nullptr;
  progress::QtUserInterfaceFn user_interface = nullptr;
  progress::QtSnapshotFn snapshot = nullptr;
  progress::QtFreeSnapshotFn free_snapshot = nullptr;
  progress::QtPressKeyFn press_key = nullptr;
  progress::QtClickCloseFn click_close = nullptr;
  progress::QtCloseLaterFn close_later = nullptr;
  progress::QtPanelTextFn panel_text = nullptr;

  // What a person reads on the window: a panel by key, or "progress".
  std::string Read(TaskView* view, const char* key) const {
    char text[256] = {};
    if (panel_text(view, key, text, sizeof text) < 0) return "<none>";
    return text;
  }
};

const QtModule* LoadModule() {
  static const QtModule* module = []() -> const QtModule* {
    const auto path = BinaryDir() / progress::kQtModuleFileName;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return nullptr;
    auto* m = new QtModule();
    m->create_view =
        reinterpret_cast<progress::QtCreateViewFn>(dlsym(h, progress::kQtCreateViewSymbol));
    m->user_interface =
        reinterpret_cast<progress::QtUserInterfaceFn>(dlsym(h, progress::kQtUserInterfaceSymbol));
    m->snapshot = reinterpret_cast<progress::QtSnapshotFn>(dlsym(h, progress::kQtSnapshotSymbol));
    m->free_snapshot =
        reinterpret_cast<progress::QtFreeSnapshotFn>(dlsym(h, progress::kQtFreeSnapshotSymbol));
    m->press_key = reinterpret_cast<progress::QtPressKeyFn>(dlsym(h, progress::kQtPressKeySymbol));
    m->click_close =
        reinterpret_cast<progress::QtClickCloseFn>(dlsym(h, progress::kQtClickCloseSymbol));
    m->close_later =
        reinterpret_cast<progress::QtCloseLaterFn>(dlsym(h, progress::kQtCloseLaterSymbol));
    m->panel_text =
        reinterpret_cast<progress::QtPanelTextFn>(dlsym(h, progress::kQtPanelTextSymbol));
    return m;
  }();
  return module;
}

// A grabbed picture, freed with the module.
class Picture {
 public:
  Picture(const QtModule& m, TaskView* view, const std::string& png = {}) : m_(m) {
    ok_ = m.snapshot(view, png.empty() ? nullptr : png.c_str(), &shot_) == 0;
  }
  ~Picture() { m_.free_snapshot(&shot_); }
  bool ok() const { return ok_; }
  const QtSnapshot& shot() const { return shot_; }

  uint32_t At(int x, int y) const {
    return shot_
        .pixels[static_cast<size_t>(y) * static_cast<size_t>(shot_.width) + static_cast<size_t>(x)];
  }
  // Pixels in `rect` (x, y, w, h) that differ from the rectangle's most common
  // colour: drawn text, lines, marks.
  int Drawn(const int32_t rect[4]) const {
    std::map<uint32_t, int> counts;
    ForEach(rect, [&](int x, int y) { ++counts[At(x, y)]; });
    uint32_t background = 0;
    int most = -1;
    for (const auto& [colour, n] : counts) {
      if (n > most) {
        background = colour;
        most = n;
      }
    }
    int drawn = 0;
    ForEach(rect, [&](int x, int y) { drawn += At(x, y) != background ? 1 : 0; });
    return drawn;
  }
  // Pixels of `rect` that differ from the same pixels of `other`.
  int Changed(const Picture& other, const int32_t rect[4]) const {
    int changed = 0;
    ForEach(rect, [&](int x, int y) { changed += At(x, y) != other.At(x, y) ? 1 : 0; });
    return changed;
  }

 private:
  template <class F>
  void ForEach(const int32_t rect[4], F&& f) const {
    for (int y = std::max(rect[1], 0); y < std::min(rect[1] + rect[3], shot_.height); ++y) {
      for (int x = std::max(rect[0], 0); x < std::min(rect[0] + rect[2], shot_.width); ++x) {
        f(x, y);
      }
    }
  }
  const QtModule& m_;
  QtSnapshot shot_{};
  bool ok_ = false;
};

class QtWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(BinaryDir() / progress::kQtModuleFileName)) {
      GTEST_SKIP() << "built without Qt: no " << progress::kQtModuleFileName;
    }
    module_ = LoadModule();
    ASSERT_NE(module_, nullptr) << dlerror();
    TaskView* view = module_->create_view();
    ASSERT_NE(view, nullptr) << "QT_QPA_PLATFORM=offscreen is set for the tests";
    view_ = view;
    window_ = std::make_unique<TaskWindow>(std::unique_ptr<TaskView>(view));
    app_->links()->Set({Variant::Text("Customers"), Variant::Text("Orders")});
    window_->SetApplication(Ref<Application>(app_.get()));
    window_->Show();
  }

  const QtModule* module_ = nullptr;
  Ref<EventApp> app_ = MakeRef<EventApp>();
  TaskView* view_ = nullptr;  // owned by window_
  std::unique_ptr<TaskWindow> window_;
};

TEST_F(QtWindowTest, TheWindowShowsHeadingItemsAndStatus) {
  const Picture before(*module_, view_);
  ASSERT_TRUE(before.ok());
  app_->links()->StartLinks(2);
  app_->tasks()->Build({{"bump", Variant::Text("Bump the values")},
                        {"sum", Variant::Text("Add them up")},
                        {"report", Variant::Text("Write the report")}});
  app_->tasks()->StartTasks(3);
  app_->tasks()->ProcessTask(2);

  const auto artifacts = BinaryDir() / "artifacts";
  std::filesystem::create_directories(artifacts);
  const std::string png = (artifacts / "progress_window.png").string();
  const Picture after(*module_, view_, png);
  ASSERT_TRUE(after.ok());
  const QtSnapshot& s = after.shot();
  // About 338 x 298 at 96 dpi.
  EXPECT_GT(s.width, 250);
  EXPECT_GT(s.height, 200);
  EXPECT_GT(s.heading[1] + s.heading[3], 0);
  EXPECT_LT(s.heading[1], s.list[1]) << "the heading is above the list";
  EXPECT_LT(s.list[1], s.status[1]) << "the status bar is below the list";
  EXPECT_GT(after.Drawn(s.heading), 30) << "the heading's text";
  EXPECT_GT(after.Drawn(s.status), 30) << "the status panels' text and frames";
  EXPECT_GT(after.Changed(before, s.list), 200) << "five lines, one marked";
  EXPECT_GT(after.Changed(before, s.status), 30) << "the status text changed";
  EXPECT_GT(std::filesystem::file_size(png), 2000u);
}

TEST_F(QtWindowTest, ThePersonReadsNOfMTheElapsedTimeAndTheOutcome) {
  EXPECT_EQ(module_->Read(view_, "progress"), "0 of 0");
  EXPECT_EQ(module_->Read(view_, "elapsed"), "0:00:00");
  app_->tasks()->StartTasks(3);
  app_->tasks()->ProcessTask(1);
  app_->tasks()->ProcessTask(2);
  EXPECT_EQ(module_->Read(view_, "progress"), "2 of 3");
  EXPECT_EQ(module_->Read(view_, "text"), "Press Escape to Cancel");
  app_->tasks()->ProcessTask(3);
  app_->tasks()->EndTasks(3);
  EXPECT_EQ(module_->Read(view_, "progress"), "3 of 3");
  EXPECT_EQ(module_->Read(view_, "text"), "Committed");
}

// What the zepproc command does after its run: the hold tells the window
// that the run is over and waits until the person closes it. On the
// offscreen platform nobody could, so it waits only when the test plays
// the person.
TEST_F(QtWindowTest, TheHoldKeepsTheWindowAfterTheRunUntilThePersonClosesIt) {
  TaskView* made = nullptr;
  progress::SetViewFactoryForTesting([&] {
    made = module_->create_view();
    return std::unique_ptr<TaskView>(made);
  });
  struct ResetFactory {
    ~ResetFactory() { progress::SetViewFactoryForTesting(nullptr); }
  } reset;
  using Clock = std::chrono::steady_clock;
  for (bool person : {false, true}) {
    SCOPED_TRACE(person ? "a person closes it after 300 ms" : "nobody can see it");
    auto app = MakeRef<EventApp>();
    std::unique_ptr<progress::ProgressWindow> w;
    Clock::time_point start;
    {
      progress::WindowHold hold(true);
      w = progress::CreateProgressWindow();
      ASSERT_NE(w, nullptr);
      ASSERT_NE(made, nullptr);
      w->SetApplication(Ref<Application>(app.get()));
      w->Show();
      app->tasks()->StartTasks(2);
      app->tasks()->ProcessTask(1);  // task 1 fails: no EndTasks, the run is over
      EXPECT_EQ(module_->Read(made, "text"), "Press Escape to Cancel");
      if (person) module_->close_later(made, 300);
      start = Clock::now();
    }
    const auto waited = Clock::now() - start;
    EXPECT_EQ(module_->Read(made, "text"), "Rolled back at task 1");
    if (person) {
      EXPECT_GE(waited, std::chrono::milliseconds(250));
      EXPECT_FALSE(app->tasks()->HasSinks()) << "the person's first close closed it";
    } else {
      EXPECT_LT(waited, std::chrono::milliseconds(250));
      EXPECT_TRUE(app->tasks()->HasSinks()) << "still open: the owner closes it";
    }
  }
}

// With --auto-close the hold does nothing: the run's end closes the window.
TEST_F(QtWindowTest, AHoldNotAskedForLeavesTheWindowAsItIs) {
  {
    progress::WindowHold hold(false);
    app_->tasks()->StartTasks(1);
    app_->tasks()->ProcessTask(1);
  }
  EXPECT_EQ(module_->Read(view_, "text"), "Press Escape to Cancel");
  EXPECT_TRUE(window_->tasks_running());
}

TEST_F(QtWindowTest, EscapeAtTheWindowCancelsAndOtherKeysDoNot) {
  app_->tasks()->Build({{"bump", Variant::Text("Bump")}, {"sum", Variant::Text("Sum")}});
  app_->tasks()->StartTasks(2);
  module_->press_key(view_, kQtKeyA);
  EXPECT_FALSE(app_->tasks()->ProcessTask(1).cancel);
  module_->press_key(view_, kQtKeyEscape);
  EXPECT_TRUE(window_->cancelled());
  EXPECT_TRUE(app_->tasks()->ProcessTask(2).cancel);
}

TEST_F(QtWindowTest, TheCloseButtonIsRefusedOnceWhileTasksRun) {
  app_->tasks()->StartTasks(1);
  EXPECT_EQ(module_->click_close(view_), 0);
  EXPECT_TRUE(window_->is_open());
  EXPECT_TRUE(app_->tasks()->ProcessTask(1).cancel);
  EXPECT_EQ(module_->click_close(view_), 1);
  EXPECT_FALSE(window_->is_open());
  EXPECT_FALSE(app_->tasks()->HasSinks()) << "closing disconnects";
}

TEST_F(QtWindowTest, TheDesktopServiceNeverWaitsForANobodyOnTheOffscreenPlatform) {
  shell::UserInterface* ui = module_->user_interface();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->MessageBox("Could not open w.db", shell::box::kCritical, "Load problem"),
            shell::box::kOk);
  EXPECT_EQ(ui->MessageBox("Go on?", shell::box::kYesNo | shell::box::kDefaultButton2, ""),
            shell::box::kNo);
  ui->SetPointer(shell::Pointer::kBusy);
  EXPECT_EQ(ui->GetPointer(), shell::Pointer::kBusy);
  ui->SetPointer(shell::Pointer::kDefault);
  EXPECT_EQ(ui->GetPointer(), shell::Pointer::kDefault);
  ui->Yield();
}

// The window the factory makes: the desktop one, with the desktop service in
// place of the console's for as long as it is open.
TEST_F(QtWindowTest, TheFactoryInstallsTheDesktopServiceForTheWindowsLength) {
  progress::SetViewChoice(progress::ViewChoice::kWindow);
  shell::UserInterface* console = &shell::DefaultConsoleUserInterface();
  ASSERT_EQ(&shell::CurrentUserInterface(), console);
  auto app = MakeRef<EventApp>();
  auto w = progress::CreateProgressWindow();
  ASSERT_NE(w, nullptr);
  w->SetApplication(Ref<Application>(app.get()));
  w->Show();
  EXPECT_EQ(&shell::CurrentUserInterface(), module_->user_interface());
  app->tasks()->StartTasks(1);
  w->Close();  // refused: the tasks run
  EXPECT_EQ(&shell::CurrentUserInterface(), module_->user_interface());
  w->Close();
  EXPECT_EQ(&shell::CurrentUserInterface(), console);
  progress::SetViewChoice(progress::ViewChoice::kAuto);
}

}  // namespace
}  // namespace zep::test
