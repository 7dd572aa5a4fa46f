// The progress window's logic over events raised directly by stand-in
// sources, seen through a recording view: what it lists and shows, how
// Escape and the close button cancel through the events' Cancel arguments,
// and that it lets go of everything when it closes.
#include "progress/task_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "event_sink.h"
#include "platform/automation/dates.h"
#include "recording_user_interface.h"
#include "progress/event_sources.h"
#include "progress/recording_view.h"

namespace zep::test {
namespace {

using progress::CloseReason;
using progress::TaskWindow;
using ::testing::ElementsAre;

double FixedNow() { return date::FromCivil(2024, 3, 5, 7, 8, 9); }

class TaskWindowTest : public ::testing::Test {
 protected:
  TaskWindowTest() {
    date::SetClockForTesting(&FixedNow);
    app_->links()->Set({Variant::Text("Customers"), Variant::Text("Orders")});
  }
  ~TaskWindowTest() override { date::SetClockForTesting(nullptr); }

  // A window on the recording view, connected to the stand-in run.
  std::unique_ptr<TaskWindow> Open() {
    auto w = std::make_unique<TaskWindow>(std::make_unique<RecordingView>(record_));
    w->SetApplication(Ref<Application>(app_.get()));
    w->Show();
    return w;
  }

  std::shared_ptr<shell::RecordingUserInterface> ui_ =
      std::make_shared<shell::RecordingUserInterface>();
  shell::ScopedUserInterface scoped_ui_{ui_};
  Ref<EventApp> app_ = MakeRef<EventApp>();
  std::shared_ptr<ViewRecord> record_ = std::make_shared<ViewRecord>();
};

TEST_F(TaskWindowTest, LoadingShowsTheTitleAndLeavesThePointerNormal) {
  ui_->SetPointer(shell::Pointer::kBusy);  // the run set it before making the window
  TaskWindow w(std::make_unique<RecordingView>(record_));
  EXPECT_EQ(record_->title, "Task Status");
  EXPECT_EQ(record_->heading, "Processing Tasks, Please Wait...");
  EXPECT_EQ(record_->panels["start"], "");
  EXPECT_EQ(record_->panels["end"], "");
  EXPECT_EQ(ui_->GetPointer(), shell::Pointer::kDefault);
  EXPECT_THAT(record_->busy, ElementsAre(true, false));
}

TEST_F(TaskWindowTest, ConnectingListsTheLinksAndNamesTheRun) {
  auto w = Open();
  EXPECT_THAT(
      record_->items,
      ElementsAre(std::pair<std::string, std::string>{"Customers", "Refreshing Link to: Customers"},
                  std::pair<std::string, std::string>{"Orders", "Refreshing Link to: Orders"}));
  EXPECT_EQ(record_->heading, "Processing: Nightly load...");
  EXPECT_EQ(record_->panels["start"], "05/03/2024 07:08:09");
  EXPECT_EQ(record_->shows, 1);
}

TEST_F(TaskWindowTest, AFailingConnectionStepIsSkippedAndTheOthersGoOn) {
  struct Case {
    const char* what;
    std::vector<Variant> links;
    bool fail_tasks;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      // The listing stops at the unreadable link and keeps what it added.
      {"an unreadable link",
       {Variant::Text("A"), Variant::Null(), Variant::Text("C")},
       false,
       {"A"}},
      {"no Tasks", {Variant::Text("A")}, true, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = std::make_shared<ViewRecord>();
    auto app = MakeRef<EventApp>();
    app->links()->Set(c.links);
    app->set_fail_tasks(c.fail_tasks);
    TaskWindow w(std::make_unique<RecordingView>(record));
    w.SetApplication(Ref<Application>(app.get()));
    EXPECT_EQ(record->ItemNames(), c.listed);
    EXPECT_EQ(record->heading, "Processing: Nightly load...");
    // The links' events still arrive.
    app->links()->StartLinks(3);
    EXPECT_EQ(record->panels["text"], "Starting 3 Relink(s)");
  }
}

TEST_F(TaskWindowTest, WithoutAnApplicationOnlyTheStartTimeIsSet) {
  TaskWindow w(std::make_unique<RecordingView>(record_));
  w.SetApplication(nullptr);
  EXPECT_EQ(record_->heading, "Processing Tasks, Please Wait...");
  EXPECT_TRUE(record_->items.empty());
  EXPECT_EQ(record_->panels["start"], "05/03/2024 07:08:09");
}

TEST_F(TaskWindowTest, EachEventShowsItsStatus) {
  auto w = Open();
  app_->OpeningDatabase();
  app_->links()->StartLinks(2);
  app_->links()->ChangeLink(1, "Customers");
  app_->tasks()->StartTasks(4);
  app_->tasks()->EndTasks(4);
  EXPECT_THAT(record_->statuses,
              ElementsAre("Opening Database...", "Starting 2 Relink(s)", "Reconnecting link 1 of 2",
                          "Press Escape to Cancel", "Committed"));
}

TEST_F(TaskWindowTest, AChangeWithoutAStartCountsOfZero) {
  auto w = Open();
  app_->links()->ChangeLink(1, "Customers");
  EXPECT_EQ(record_->panels["text"], "Reconnecting link 1 of 0");
}

// When Escape is pressed, counted in events of a whole run: every event that
// carries Cancel from that moment on gets true, the ones before false.
TEST_F(TaskWindowTest, EscapeCancelsEveryLaterEvent) {
  struct Case {
    const char* when;
    int key;
    int shift;
    int before_event;  // Escape is pressed before this event (0-based)
    std::vector<bool> cancels;
  };
  const Case cases[] = {
      {"before the links", 27, 0, 0, {true, true, true, true, true, true}},
      {"between two links", 27, 0, 2, {false, false, true, true, true, true}},
      {"between two tasks", 27, 0, 7, {false, false, false, false, false, true}},
      {"with Shift and Ctrl held", 27, 3, 7, {false, false, false, false, false, true}},
      {"Enter is no cancel key", 13, 0, 0, {false, false, false, false, false, false}},
      {"nor is a letter", 'A', 0, 0, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    auto record = std::make_shared<ViewRecord>();
    auto app = MakeRef<EventApp>();
    app->links()->Set({Variant::Text("L1"), Variant::Text("L2")});
    TaskWindow w(std::make_unique<RecordingView>(record));
    w.SetApplication(Ref<Application>(app.get()));
    FakeTasks& tasks = *app->tasks();
    FakeLinks& links = *app->links();
    std::vector<bool> cancels;
    const std::vector<std::function<void()>> run = {
        [&] { cancels.push_back(links.StartLinks(2).cancel); },
        [&] { cancels.push_back(links.ChangeLink(1, "L1").cancel); },
        [&] { cancels.push_back(links.ChangeLink(2, "L2").cancel); },
        [&] { links.EndLinks(2); },
        [&] {
          tasks.Build({{"T1", Variant::Text("one")}, {"T2", Variant::Text("two")}});
        },
        [&] { cancels.push_back(tasks.StartTasks(2).cancel); },
        [&] { cancels.push_back(tasks.ProcessTask(1).cancel); },
        [&] { cancels.push_back(tasks.ProcessTask(2).cancel); },
        [&] { tasks.EndTasks(2); },
    };
    for (size_t i = 0; i < run.size(); ++i) {
      if (static_cast<int>(i) == c.before_event) {
        record->PressKey(c.key, c.shift);
        const bool escape = c.key == 27;
        EXPECT_EQ(record->panels["text"] == "Cancelled!", escape);
        EXPECT_EQ(w.cancelled(), escape);
      }
      run[i]();
    }
    EXPECT_EQ(cancels, c.cancels);
  }
}

TEST_F(TaskWindowTest, EscapeWhileTasksRunLetsTheWindowClose) {
  auto w = Open();
  app_->tasks()->StartTasks(2);
  EXPECT_TRUE(w->tasks_running());
  record_->PressKey(27);
  EXPECT_FALSE(w->tasks_running());
  EXPECT_TRUE(w->RequestClose(CloseReason::kOwner));
}

TEST_F(TaskWindowTest, TheWindowsFlagReplacesWhatAHostHandlerLeft) {
  // The host connects first (before the run makes the window), so its
  // handlers run before the window's.
  EventSink host_tasks(app_->tasks(), "tasks");
  EventSink host_links(app_->links(), "links");
  auto set_all = [](zep_variant* args, uint32_t n, std::initializer_list<uint32_t> which, bool v) {
    for (uint32_t i : which) {
      if (i < n) SetBoolRef(args[i], v);
    }
  };
  host_tasks.SetHook([&](int32_t id, zep_variant* args, uint32_t n) {
    if (id == event::kStartTasks) set_all(args, n, {1}, true);
    if (id == event::kProcessTask) set_all(args, n, {4, 5}, true);  // Cancel and Skip
  });
  host_links.SetHook([&](int32_t id, zep_variant* args, uint32_t n) {
    if (id == event::kStartLinks) set_all(args, n, {1}, true);
    if (id == event::kChangeLink) set_all(args, n, {3}, true);
  });
  auto w = Open();
  EXPECT_FALSE(app_->links()->StartLinks(1).cancel);
  EXPECT_FALSE(app_->links()->ChangeLink(1, "Customers").cancel);
  EXPECT_FALSE(app_->tasks()->StartTasks(1).cancel);
  Refs r = app_->tasks()->ProcessTask(1);
  EXPECT_FALSE(r.cancel);
  EXPECT_TRUE(r.skip) << "Skip is the host's business";

  // Nor is a raiser's own true combined with the flag: it is replaced.
  EXPECT_FALSE(app_->tasks()->ProcessTask(1, /*cancel_in=*/true).cancel);
}

TEST_F(TaskWindowTest, ACloseWhileTasksRunIsRefusedOnceAndCancels) {
  for (CloseReason reason : {CloseReason::kOwner, CloseReason::kUser}) {
    SCOPED_TRACE(reason == CloseReason::kOwner ? "by the owner" : "by a person");
    auto record = std::make_shared<ViewRecord>();
    TaskWindow w(std::make_unique<RecordingView>(record));
    w.SetApplication(Ref<Application>(app_.get()));
    app_->tasks()->StartTasks(3);
    auto close = [&] {
      return reason == CloseReason::kOwner ? w.RequestClose(reason) : record->ClickClose();
    };
    EXPECT_FALSE(close());
    EXPECT_FALSE(record->closed);
    EXPECT_EQ(record->panels["text"], "Cancelled!");
    EXPECT_TRUE(app_->tasks()->ProcessTask(1).cancel);
    EXPECT_TRUE(close());
    EXPECT_TRUE(record->closed);
    EXPECT_FALSE(w.is_open());
  }
}

TEST_F(TaskWindowTest, ACloseWithNoTasksRunningIsAllowedAtOnce) {
  auto w = Open();
  app_->tasks()->StartTasks(1);
  app_->tasks()->EndTasks(1);
  EXPECT_TRUE(w->RequestClose(CloseReason::kOwner));
  EXPECT_FALSE(w->cancelled());
  EXPECT_TRUE(record_->closed);
}

TEST_F(TaskWindowTest, AClosedWindowHearsNothingAndHoldsNothing) {
  auto w = Open();
  ui_->SetPointer(shell::Pointer::kBusy);
  ASSERT_TRUE(w->RequestClose(CloseReason::kOwner));
  EXPECT_EQ(ui_->GetPointer(), shell::Pointer::kDefault);
  EXPECT_FALSE(app_->HasSinks());
  EXPECT_FALSE(app_->tasks()->HasSinks());
  EXPECT_FALSE(app_->links()->HasSinks());
  // Events and keys after the close reach no view and change no argument.
  app_->OpeningDatabase();
  app_->tasks()->Build({{"T1", Variant::Text("one")}});
  EXPECT_TRUE(app_->tasks()->StartTasks(1, /*cancel_in=*/true).cancel);
  record_->PressKey(27);
  EXPECT_EQ(record_->calls_after_close, 0);
  EXPECT_FALSE(w->cancelled());
}

TEST_F(TaskWindowTest, TheWindowKeepsNoSourceAliveAndOutlivesThem) {
  WeakRef<Application> weak(Ref<Application>(app_.get()));
  {
    auto w = Open();
    app_ = nullptr;
    EXPECT_FALSE(weak.Lock()) << "the window must not keep the Application alive";
  }  // the window goes after its sources: nothing to disconnect, nothing to crash
  auto app = MakeRef<EventApp>();
  {
    TaskWindow w(std::make_unique<RecordingView>(record_));
    w.SetApplication(Ref<Application>(app.get()));
  }  // destroyed without a close: still disconnected
  EXPECT_FALSE(app->HasSinks());
  EXPECT_FALSE(app->tasks()->HasSinks());
  EXPECT_TRUE(record_->closed);
}

TEST_F(TaskWindowTest, ConnectingAgainDropsTheEarlierRun) {
  TaskWindow w(std::make_unique<RecordingView>(record_));
  auto first = MakeRef<EventApp>();
  w.SetApplication(Ref<Application>(first.get()));
  w.SetApplication(Ref<Application>(app_.get()));
  EXPECT_FALSE(first->HasSinks());
  EXPECT_TRUE(app_->HasSinks());
}

TEST_F(TaskWindowTest, LinksThenTasksThenAfterCommitTasksWithTheCurrentOneMarked) {
  auto w = Open();
  FakeTasks& tasks = *app_->tasks();
  tasks.Build({{"bump", Variant::Text("Bump the values")}, {"sum", Variant::Text("Add up")}});
  tasks.StartTasks(2);
  tasks.ProcessTask(1);
  tasks.ProcessTask(2);
  tasks.EndTasks(2);
  tasks.Build({{"report", Variant::Text("Write the report")}});
  tasks.StartTasks(1);
  tasks.ProcessTask(1);
  tasks.EndTasks(1);
  EXPECT_THAT(record_->ItemNames(), ElementsAre("Customers", "Orders", "bump", "sum", "report"));
  EXPECT_EQ(record_->items[2].second, "Bump the values");
  // Each task's own line: after the links, and after the lists run before.
  EXPECT_THAT(record_->current, ElementsAre(3, 4, 5));
}

TEST_F(TaskWindowTest, AListAnnouncedAgainWhileItIsListedIsListedOnce) {
  auto w = Open();
  app_->tasks()->set_announce_on_enumeration(true);
  app_->tasks()->Build({{"T1", Variant::Text("one")}});
  EXPECT_THAT(record_->ItemNames(), ElementsAre("Customers", "Orders", "T1"));
}

TEST_F(TaskWindowTest, AnUnreadableTaskStopsTheListingButNotTheRun) {
  auto w = Open();
  app_->tasks()->Build(
      {{"T1", Variant::Text("one")}, {"T2", Variant::Null()}, {"T3", Variant::Text("three")}});
  EXPECT_THAT(record_->ItemNames(), ElementsAre("Customers", "Orders", "T1"));
  app_->tasks()->StartTasks(3);
  app_->tasks()->ProcessTask(1);
  EXPECT_THAT(record_->current, ElementsAre(3));
}

TEST_F(TaskWindowTest, TheEndPanelShowsWhenTheLastListEnded) {
  auto w = Open();
  app_->tasks()->StartTasks(1);
  EXPECT_EQ(record_->panels["end"], "");
  app_->tasks()->EndTasks(1);
  EXPECT_EQ(record_->panels["end"], "05/03/2024 07:08:09");
  app_->tasks()->StartTasks(1);  // the after-commit list: not ended yet
  EXPECT_EQ(record_->panels["end"], "");
}

// ---- where the run is, and how it ended -------------------------------------------------

// Whole runs as events, each ending one way; the status shows the outcome
// in place of "Press Escape to Cancel" once it is known, and keeps showing
// the first failure of the run.
TEST_F(TaskWindowTest, TheStatusShowsHowTheRunEnded) {
  struct Case {
    const char* run;
    std::function<void(FakeLinks&, FakeTasks&, ViewRecord&)> events;
    const char* before_end;  // the status before the owner says the run is over
    const char* outcome;     // after RunEnded
    progress::RunOutcome kind;
  };
  const Case cases[] = {
      {"both lists committed",
       [](FakeLinks&, FakeTasks& t, ViewRecord&) {
         t.StartTasks(2);
         t.ProcessTask(1);
         t.ProcessTask(2);
         t.EndTasks(2);
         t.StartTasks(1);
         t.ProcessTask(1);
         t.EndTasks(1);
       },
       "Committed", "Committed", progress::RunOutcome::kCommitted},
      {"an empty list",
       [](FakeLinks&, FakeTasks& t, ViewRecord&) {
         t.StartTasks(0);
         t.EndTasks(0);
       },
       "Committed", "Committed", progress::RunOutcome::kCommitted},
      // Task 2 failed: no EndTasks, and the after-commit list runs anyway.
      {"the main list rolled back, the after-commit list committed",
       [](FakeLinks&, FakeTasks& t, ViewRecord&) {
         t.StartTasks(3);
         t.ProcessTask(1);
         t.ProcessTask(2);
         t.StartTasks(1);
         t.ProcessTask(1);
         t.EndTasks(1);
       },
       "Rolled back at task 2", "Rolled back at task 2", progress::RunOutcome::kRolledBack},
      // An error ended the run at task 2: nothing follows its ProcessTask.
      {"the run ended at a failing task",
       [](FakeLinks&, FakeTasks& t, ViewRecord&) {
         t.StartTasks(3);
         t.ProcessTask(1);
         t.ProcessTask(2);
       },
       "Press Escape to Cancel", "Rolled back at task 2", progress::RunOutcome::kRolledBack},
      {"the after-commit list rolled back",
       [](FakeLinks&, FakeTasks& t, ViewRecord&) {
         t.StartTasks(1);
         t.ProcessTask(1);
         t.EndTasks(1);
         t.StartTasks(2);
         t.ProcessTask(1);
       },
       "Press Escape to Cancel", "Rolled back at after-commit task 1",
       progress::RunOutcome::kRolledBack},
      // Task 2 gets Cancel: task 1 is committed, EndTasks follows, and the
      // after-commit list is cancelled at its start.
      {"Escape at the second task",
       [](FakeLinks&, FakeTasks& t, ViewRecord& r) {
         t.StartTasks(3);
         t.ProcessTask(1);
         r.PressKey(27);
         t.ProcessTask(2);
         t.EndTasks(3);
         t.StartTasks(1);
       },
       "Cancelled at task 2", "Cancelled at task 2", progress::RunOutcome::kCancelled},
      {"Escape in the after-commit list",
       [](FakeLinks&, FakeTasks& t, ViewRecord& r) {
         t.StartTasks(1);
         t.ProcessTask(1);
         t.EndTasks(1);
         t.StartTasks(2);
         t.ProcessTask(1);
         r.PressKey(27);
         t.ProcessTask(2);
         t.EndTasks(2);
       },
       "Cancelled at after-commit task 2", "Cancelled at after-commit task 2",
       progress::RunOutcome::kCancelled},
      // Escape while task 2 runs on a server: the run takes the cancel
      // request (its statement was stopped), commits task 1 and ends the list.
      {"Escape while the second task runs, the run taking the cancel",
       [](FakeLinks&, FakeTasks& t, ViewRecord& r) {
         t.StartTasks(3);
         t.ProcessTask(1);
         t.ProcessTask(2);
         r.PressKey(27);
         EXPECT_TRUE(shell::TakeCancelRequest());
         t.EndTasks(3);
         t.StartTasks(1);
       },
       "Cancelled at task 2", "Cancelled at task 2", progress::RunOutcome::kCancelled},
      // Escape after the last task ran: nobody took the request, all was committed.
      {"Escape after the last task",
       [](FakeLinks&, FakeTasks& t, ViewRecord& r) {
         t.StartTasks(2);
         t.ProcessTask(1);
         t.ProcessTask(2);
         r.PressKey(27);
         t.EndTasks(2);
       },
       "Committed", "Committed", progress::RunOutcome::kCommitted},
      // The link phase gets Cancel and the run stops before any list.
      {"Escape in the link phase",
       [](FakeLinks& l, FakeTasks&, ViewRecord& r) {
         r.PressKey(27);
         l.StartLinks(2);
       },
       "Starting 2 Relink(s)", "Cancelled", progress::RunOutcome::kCancelled},
      // A link could not be re-pointed: the run ends before its tasks.
      {"the link phase stopped the run",
       [](FakeLinks& l, FakeTasks&, ViewRecord&) {
         l.StartLinks(2);
         l.ChangeLink(1, "L1");
       },
       "Reconnecting link 1 of 2", "Stopped before any task ran", progress::RunOutcome::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    shell::ClearCancelRequest();  // process-wide: none left from the case before
    auto app = MakeRef<EventApp>();
    auto record = std::make_shared<ViewRecord>();
    TaskWindow w(std::make_unique<RecordingView>(record));
    w.SetApplication(Ref<Application>(app.get()));
    c.events(*app->links(), *app->tasks(), *record);
    EXPECT_EQ(record->panels["text"], c.before_end);
    w.RunEnded();
    EXPECT_EQ(record->panels["text"], c.outcome);
    EXPECT_EQ(w.outcome(), c.kind);
    EXPECT_FALSE(w.tasks_running()) << "the run is over";
    EXPECT_TRUE(w.RequestClose(CloseReason::kOwner)) << "a close is no longer a cancel";
  }
}

// Without RunEnded (a host that keeps the window, the terminal panel that
// stays on the screen), closing is the last moment to show the outcome.
TEST_F(TaskWindowTest, ClosingShowsARollbackThatNoLaterEventTold) {
  {
    auto w = Open();
    app_->tasks()->StartTasks(2);
    app_->tasks()->ProcessTask(1);
    EXPECT_FALSE(w->RequestClose(CloseReason::kOwner)) << "refused while tasks run";
    EXPECT_EQ(record_->panels["text"], "Cancelled!");
  }  // the owner drops the window
  EXPECT_TRUE(record_->closed);
  EXPECT_EQ(record_->panels["text"], "Rolled back at task 1")
      << "the cancel reached no event: task 1 failed";
  EXPECT_EQ(record_->calls_after_close, 0);
}

TEST_F(TaskWindowTest, EscapeAfterTheRunKeepsTheOutcomeShown) {
  auto w = Open();
  app_->tasks()->StartTasks(1);
  app_->tasks()->ProcessTask(1);
  app_->tasks()->EndTasks(1);
  w->RunEnded();
  record_->PressKey(27);
  EXPECT_EQ(record_->panels["text"], "Committed");
  EXPECT_EQ(w->outcome(), progress::RunOutcome::kCommitted);
}

// "N of M" and the bar follow the list being run; each list counts anew.
TEST_F(TaskWindowTest, TheProgressCountsTheTasksOfEachList) {
  auto w = Open();
  app_->tasks()->StartTasks(3);
  app_->tasks()->ProcessTask(1);
  app_->tasks()->ProcessTask(2);
  app_->tasks()->StartTasks(1);  // task 2 failed; the after-commit list
  app_->tasks()->ProcessTask(1);
  app_->tasks()->EndTasks(1);
  using P = std::pair<int32_t, int32_t>;
  EXPECT_THAT(record_->progress, ElementsAre(P{0, 0}, P{0, 3}, P{1, 3}, P{2, 3}, P{0, 1}, P{1, 1}));
}

double g_seconds = 0;
double MovableSeconds() { return g_seconds; }

// The elapsed time counts from connecting, changes the view only when its
// text changes, and stops when the run is over.
TEST_F(TaskWindowTest, TheElapsedTimeRunsFromConnectingUntilTheRunEnds) {
  g_seconds = 1000;
  progress::SetElapsedClockForTesting(&MovableSeconds);
  std::vector<std::string> shown;
  record_->on_panel = [&](const std::string& key, const std::string& text) {
    if (key == progress::kPanelElapsed) shown.push_back(text);
  };
  auto w = Open();
  app_->tasks()->StartTasks(3);
  g_seconds += 0.5;
  app_->tasks()->ProcessTask(1);  // the same second: nothing new to show
  g_seconds += 65;
  app_->tasks()->ProcessTask(2);
  g_seconds += 3600;
  app_->tasks()->ProcessTask(3);
  w->RunEnded();
  g_seconds += 10;
  record_->PressKey(27);
  w->RequestClose(CloseReason::kOwner);
  progress::SetElapsedClockForTesting(nullptr);
  EXPECT_THAT(shown, ElementsAre("0:00:00", "0:01:05", "1:01:05"));
}

TEST(FormatElapsed, HoursMinutesSeconds) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {{0, "0:00:00"},    {59, "0:00:59"},     {61, "0:01:01"},
                        {3600, "1:00:00"}, {86399, "23:59:59"}, {360000, "100:00:00"},
                        {-5, "0:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(progress::FormatElapsed(c.seconds), c.text) << c.seconds;
}

TEST(FormatPanelTime, DayMonthYearAndTheTimeOrNothing) {
  struct Case {
    double date;
    const char* text;
  };
  const Case cases[] = {
      {date::FromCivil(2024, 3, 5, 7, 8, 9), "05/03/2024 07:08:09"},
      {date::FromCivil(1999, 12, 31, 23, 59, 59), "31/12/1999 23:59:59"},
      {date::FromCivil(2024, 1, 1), "01/01/2024 00:00:00"},
      {0.0, ""},
      {std::nan(""), ""},
      {1e300, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(progress::FormatPanelTime(c.date), c.text) << c.date;
}

TEST(TaskWindowWithoutView, TheLogicAloneStillAnswersCancel) {
  auto app = MakeRef<EventApp>();
  TaskWindow w(nullptr);
  w.SetApplication(Ref<Application>(app.get()));
  w.Show();
  app->tasks()->StartTasks(1);
  EXPECT_FALSE(w.RequestClose(CloseReason::kOwner));
  EXPECT_TRUE(app->tasks()->ProcessTask(1).cancel);
  EXPECT_TRUE(w.RequestClose(CloseReason::kOwner));
}

}  // namespace
}  // namespace zep::test
