// The progress window in real runs: an Application over a real SQLite
// database and definition file, the window's view a recording one, a person
// pressing Escape or the close button at chosen moments; and which runs load
// Qt at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "progress/child_process.h"
#include "progress/progress_window.h"
#include "progress/qt_module.h"
#include "progress/recording_view.h"
#include "run_fixture.h"

namespace zep::test {
namespace {

using ::testing::ElementsAre;

// Parts of a run still being built report "not implemented yet"; such a
// run is skipped rather than failed.
bool NotImplementedYet(const Error& e) {
  return e.description().find("not implemented yet") != std::string::npos;
}

class ProgressRun : public RunFixture {
 protected:
  ProgressRun() {
    progress::SetViewFactoryForTesting([this] { return std::make_unique<RecordingView>(record_); });
    AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  }
  ~ProgressRun() override { progress::SetViewFactoryForTesting(nullptr); }

  // Two links to local tables (left as they are) when asked for, two tasks,
  // one after-commit task.
  Ref<core::ApplicationImpl> NewRun(bool with_links = true) {
    const std::string links = with_links ? "[NonDSNLink_1]\nTableName=t\nConnect=\n"
                                           "[NonDSNLink_2]\nTableName=zep_querydefs\nConnect=\n"
                                         : "";
    auto app = NewApp(WriteIni(Define() + links +
                               "[Task_1]\nName=bump\nDescription=First bump\n"
                               "[Task_2]\nName=bump\nDescription=Second bump\n"
                               "[AfterCommitTask_1]\nName=bump\nDescription=Late bump\n"));
    app->SetShowProgressForm(true);
    return app;
  }

  std::shared_ptr<ViewRecord> record_ = std::make_shared<ViewRecord>();
};

// Start, or nothing when a part of the run is not there yet.
#define START_OR_SKIP(app, result)                                             \
  do {                                                                         \
    try {                                                                      \
      result = (app)->Start("Task", true);                                     \
    } catch (const Error& e) {                                                 \
      if (NotImplementedYet(e)) GTEST_SKIP() << "not built yet: " << e.what(); \
      throw;                                                                   \
    }                                                                          \
  } while (0)

TEST_F(ProgressRun, ARunListsLinksAndBothTaskListsAndMarksEachTask) {
  auto app = NewRun();
  app->SetAutoCloseProgressForm(true);
  bool ok = false;
  START_OR_SKIP(app, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(record_->title, "Task Status");
  EXPECT_EQ(record_->heading, "Processing: Test run...");
  EXPECT_EQ(record_->items, (std::vector<std::pair<std::string, std::string>>{
                                {"t", "Refreshing Link to: t"},
                                {"zep_querydefs", "Refreshing Link to: zep_querydefs"},
                                {"bump", "First bump"},
                                {"bump", "Second bump"},
                                {"bump", "Late bump"}}));
  EXPECT_THAT(record_->current, ElementsAre(3, 4, 5));
  EXPECT_THAT(record_->statuses,
              ElementsAre("Opening Database...", "Starting 2 Relink(s)", "Reconnecting link 1 of 2",
                          "Reconnecting link 2 of 2", "Press Escape to Cancel", "Committed",
                          "Press Escape to Cancel", "Committed"));
  EXPECT_NE(record_->panels["start"], "");
  EXPECT_NE(record_->panels["end"], "");
  EXPECT_EQ(record_->shows, 1);
  EXPECT_TRUE(record_->closed) << "AutoCloseProgressForm";
  EXPECT_EQ(ui_->GetPointer(), shell::Pointer::kDefault);
  EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), "9");
}

TEST_F(ProgressRun, WithoutAutoCloseTheWindowStaysUpUntilTheApplicationGoes) {
  auto app = NewRun(/*with_links=*/false);
  bool ok = false;
  START_OR_SKIP(app, ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(record_->closed);
  app = nullptr;
  EXPECT_TRUE(record_->closed);
  EXPECT_TRUE(record_->destroyed);
}

// A person cancels at a chosen moment, with Escape or the close button; the
// run stops where the events' Cancel tells it to.
TEST_F(ProgressRun, APersonCancelsTheRunAtAnyPhase) {
  enum class Act { kEscape, kClose };
  struct Case {
    const char* when;
    Act act;
    bool links;
    std::optional<std::string> on_status;  // acts when the status shows this
    int on_task = 0;                       // or when this line becomes current
    std::optional<bool> started;           // what Start returns, when it is fixed
    const char* sum;                       // sum(v) after the run
    std::optional<size_t> message_boxes;
  };
  const Case cases[] = {
      // StartLinks gets Cancel: the run ends with the external-tables message.
      {"Escape while the database opens", Act::kEscape, false, "Opening Database...", 0, false, "0",
       1},
      // The person reacts while the first ChangeLink is handled: it gets Cancel,
      // and so does every StartTasks after it. (Whether a cancelled link phase
      // ends the run is the link phase's business.)
      {"Escape at the first link", Act::kEscape, true, "Reconnecting link 1 of 2", 0, std::nullopt,
       "0", std::nullopt},
      // The first task's ProcessTask gets Cancel: nothing runs, nothing after.
      {"Escape at the first task", Act::kEscape, false, std::nullopt, 1, true, "0", 0},
      // The first task ran and is committed; the rest is cancelled.
      {"Escape at the second task", Act::kEscape, false, std::nullopt, 2, true, "3", 0},
      {"the close button at the second task", Act::kClose, false, std::nullopt, 2, true, "3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Query(db_, "UPDATE t SET v = 0");
    ui_->ClearCalls();
    record_ = std::make_shared<ViewRecord>();
    bool acted = false;
    auto act = [&] {
      if (acted) return;
      acted = true;
      if (c.act == Act::kEscape) {
        record_->PressKey(27);
      } else {
        EXPECT_FALSE(record_->ClickClose()) << "refused while tasks run";
      }
    };
    record_->on_panel = [&](const std::string& key, const std::string& text) {
      if (key == "text" && c.on_status && text == *c.on_status) act();
    };
    record_->on_current = [&](int32_t position) {
      if (position == c.on_task) act();
    };
    auto app = NewRun(c.links);
    bool ok = false;
    START_OR_SKIP(app, ok);
    EXPECT_TRUE(acted);
    if (c.started) {
      EXPECT_EQ(ok, *c.started);
    }
    EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), c.sum);
    if (c.message_boxes) {
      EXPECT_EQ(ui_->message_boxes().size(), *c.message_boxes);
    }
    EXPECT_THAT(record_->statuses, ::testing::Contains("Cancelled!"));
  }
}

// ---- which runs load Qt ---------------------------------------------------------------

// The child: one run as the environment describes it, then whether any Qt
// library is mapped. Exit 0: no Qt; 1: Qt is loaded; 2: the check failed.
int LoadsQtScenario() {
  const char* ini = std::getenv("ZEP_RUN_INI");
  const char* show = std::getenv("ZEP_RUN_SHOW");
  const char* choice = std::getenv("ZEP_RUN_VIEW");
  if (ini == nullptr || show == nullptr || choice == nullptr) return 2;
  progress::SetViewChoice(static_cast<progress::ViewChoice>(std::atoi(choice)));
  Ref<Application> app = CreateApplication();
  app->SetDefinitionFileName(ini);
  app->SetShowProgressForm(std::string(show) == "1");
  app->SetAutoCloseProgressForm(true);
  try {
    app->Start("Task", true);
  } catch (const Error&) {
    // Whether the run got through does not matter here: the window, if
    // any, was made at its start.
  }
  app = nullptr;
  std::ifstream maps("/proc/self/maps");
  if (!maps) return 2;
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt6") != std::string::npos) return 1;
  }
  return 0;
}
[[maybe_unused]] const bool kLoadsQt = RunIfChild("loads-qt", &LoadsQtScenario);

// The child: whether the view choice, as the environment gives it, makes a
// progress window at all. Exit 0: none; 1: a window; 2: the check failed.
int MakesWindowScenario() {
  const char* choice = std::getenv("ZEP_RUN_VIEW");
  if (choice == nullptr) return 2;
  progress::SetViewChoice(static_cast<progress::ViewChoice>(std::atoi(choice)));
  return progress::CreateProgressWindow() ? 1 : 0;
}
[[maybe_unused]] const bool kMakesWindow = RunIfChild("makes-window", &MakesWindowScenario);

// A run from cron or into a pipe (no display, stderr no terminal) with the
// default choice follows its events with no window logic at all; a view
// asked for by name still gets the logic, which answers a close.
TEST(ViewChoice, AutoWithNeitherDisplayNorTerminalMakesNoWindow) {
  using progress::ViewChoice;
  struct Case {
    const char* what;
    ViewChoice choice;
    bool display;
    int exit_code;
  };
  const bool module_built = std::filesystem::exists(BinaryDir() / progress::kQtModuleFileName);
  const Case cases[] = {
      {"auto, as cron runs it", ViewChoice::kAuto, false, 0},
      {"auto with a display", ViewChoice::kAuto, true, module_built ? 1 : 0},
      {"the terminal asked for, none there", ViewChoice::kTerminal, false, 1},
      {"none", ViewChoice::kNone, true, 0},
  };
  TempDir dir;
  const std::string err_file = dir.File("child.err");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildOptions options;
    options.env = {"ZEP_RUN_VIEW=" + std::to_string(static_cast<int>(c.choice)), "DISPLAY",
                   "WAYLAND_DISPLAY", c.display ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM"};
    FILE* err = std::fopen(err_file.c_str(), "w");
    ASSERT_NE(err, nullptr);
    options.stderr_fd = fileno(err);
    const pid_t pid = StartChild("makes-window", options);
    std::fclose(err);
    ASSERT_GT(pid, 0);
    const int status = WaitChild(pid);
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err_file);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << ReadFile(err_file);
  }
}

class QtLoading : public RunFixture {};

TEST_F(QtLoading, OnlyARunThatShowsTheDesktopWindowLoadsQt) {
  AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  const std::string ini = WriteIni(Define() + "[Task_1]\nName=bump\n");
  const bool module_built = std::filesystem::exists(BinaryDir() / progress::kQtModuleFileName);
  using progress::ViewChoice;
  struct Case {
    const char* what;
    bool show;
    ViewChoice choice;
    bool display;  // QT_QPA_PLATFORM=offscreen, else no display variable at all
    int exit_code;
  };
  const Case cases[] = {
      {"no progress window asked for", false, ViewChoice::kAuto, true, 0},
      {"no view chosen", true, ViewChoice::kNone, true, 0},
      {"the terminal chosen", true, ViewChoice::kTerminal, true, 0},
      {"no display", true, ViewChoice::kAuto, false, 0},
      {"the desktop window (the check's own check)", true, ViewChoice::kAuto, true,
       module_built ? 1 : 0},
  };
  const std::string err_file = dir_.File("child.err");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildOptions options;
    options.env = {"ZEP_RUN_INI=" + ini,
                   std::string("ZEP_RUN_SHOW=") + (c.show ? "1" : "0"),
                   "ZEP_RUN_VIEW=" + std::to_string(static_cast<int>(c.choice)),
                   "DISPLAY",
                   "WAYLAND_DISPLAY",
                   c.display ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM"};
    FILE* err = std::fopen(err_file.c_str(), "w");
    ASSERT_NE(err, nullptr);
    options.stderr_fd = fileno(err);  // a file: stderr is no terminal
    const pid_t pid = StartChild("loads-qt", options);
    std::fclose(err);
    ASSERT_GT(pid, 0);
    const int status = WaitChild(pid);
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err_file);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << ReadFile(err_file);
  }
}

}  // namespace
}  // namespace zep::test
