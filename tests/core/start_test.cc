// The run sequence: every phase in order, the early end when the link phase
// is cancelled, and errors passed to the host with the source chain.
#include <gtest/gtest.h>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "run_fixture.h"

namespace zep::test {
namespace {

using Start = RunFixture;

TEST_F(Start, ACompleteRunWalksEveryPhaseInOrder) {
  AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=bump\n[AfterCommitTask_1]\nName=bump\n"));
  EXPECT_TRUE(app->Start("Task", true));
  auto lines = LogMessages();
  // The first five log lines come before the run steps and are not compared. From the sixth line
  // on, each phase writes a start line and an end line in this order.
  std::vector<std::string> steps(lines.begin() + 5, lines.end());
  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "Opening Database : " + db_, "Database Opened !", "Start : External link updates",
                "End : External link updates", "Start : Process Tasks...", "Start Task 1: bump",
                "End Task 1: bump", "End : Tasks Process", "Start : Process Tasks...",
                "Start Task 1: bump", "End Task 1: bump", "End : Tasks Process", "Finished !"}));
  // bump runs once in the main list and once after the commit. Each run adds one to every row of
  // t, giving this sum.
  EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), "6");
  // The pointer is set to busy once, for the whole run, and goes back to the default only when the
  // run finishes.
  EXPECT_EQ(ui_->pointer_changes(),
            (std::vector<shell::Pointer>{shell::Pointer::kBusy, shell::Pointer::kDefault}));
  EXPECT_FALSE(app->Database()) << "closed at the end";
  // Writing to the log throws once the log is closed.
  EXPECT_THROW(app->WriteLogMessage("x"), Error) << "the log is closed at the end";
}

TEST_F(Start, LateBoundStartWithoutArgumentsRunsTaskAndAfterCommit) {
  AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=bump\n[AfterCommitTask_1]\nName=bump\n"));
  // With no arguments, the late-bound Start runs the Task list and then the after-commit list. The
  // sum is the same as for the explicit Start("Task", true) above.
  EXPECT_TRUE(app.AsDispatch().Call("Start").ToBool());
  EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), "6");
}

TEST_F(Start, WithoutAfterCommitTheSecondListIsNeverRead) {
  // The after-commit task names no stored query: reading it would fail.
  auto app = NewApp(WriteIni(Define() + "[AfterCommitTask_1]\nName=nothing\n"));
  // With false, the after-commit list is never read, so the task that names no query does no harm.
  // With true, reading it fails.
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_THROW(app->Start("Task", true), Error);
}

TEST_F(Start, ACancelledLinkPhaseEndsTheRunAndLeavesEverythingOpen) {
  AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=bump\n"));
  auto links = app->ExternalLinks();
  EventSink sink(links.get(), "links");
  sink.SetHook([](int32_t id, zep_variant* args, uint32_t) {
    // Argument 1 of StartLinks is set to true, which cancels before any link is looked at.
    if (id == event::kStartLinks) SetBoolRef(args[1], true);
  });
  EXPECT_FALSE(app->Start("Task", true));
  ASSERT_EQ(ui_->message_boxes().size(), 1u);
  EXPECT_EQ(ui_->message_boxes()[0].title, "External Tables");
  EXPECT_EQ(ui_->message_boxes()[0].style, 16);
  EXPECT_EQ(ui_->message_boxes()[0].text,
            "This system cannot continue until all defined external tables have been "
            "re-connected to a valid datasource.");
  EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), "0") << "no task ran";
  auto lines = LogMessages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{
                "Start : External link updates",
                "Cancelled before the external link updates : no link was changed",
                "Stopped : the external tables were not re-connected, no task was run"}));
  // Unlike a finished run, a cancelled link phase leaves the database and the log open and does
  // not restore the pointer.
  EXPECT_TRUE(app->Database()) << "the database stays open";
  EXPECT_NO_THROW(app->WriteLogMessage("still open"));
  EXPECT_EQ(ui_->pointer_changes().back(), shell::Pointer::kBusy);
}

TEST_F(Start, ATaskErrorReachesTheHostWithThreeSources) {
  AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=bump\n[Task_2]\nName=missing\n"
                                        "[AfterCommitTask_1]\nName=bump\n"));
  try {
    app->Start("Task", true);
    FAIL() << "no error";
  } catch (const Error& e) {
    // Task 2 names no stored query. Its error is raised with the source stack: each level adds its
    // name after a CRLF, innermost first.
    EXPECT_EQ(e.number(), zepProcessErrTask);
    EXPECT_EQ(e.source(),
              "ZEPPROC.Task.Process\r\nZEPPROC.Tasks.Process\r\nZEPPROC.Application.Start");
    EXPECT_EQ(e.description().rfind("Task 'missing' cannot be processed.\r", 0), 0u)
        << e.description();
  }
  // The first task's update is rolled back, the after-commit list does not run, and the log does
  // not end with the finishing line.
  EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), "0") << "rolled back, after-commit not run";
  EXPECT_NE(LogMessages().back(), "Finished !");
}

TEST_F(Start, AMissingDefinitionFileRunsWithTheDefaults) {
  // With no file, the database path is empty. Opening fails with a message box that ends at the
  // empty path. The task list then fails with error 91, with the generic ZEPPROC source innermost.
  auto app = NewApp(dir_.File("absent.ini"));
  try {
    app->Start("Task", true);
    FAIL() << "no database is open for the task list";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 91);
    EXPECT_EQ(e.source(), "ZEPPROC\r\nZEPPROC.Tasks.Process\r\nZEPPROC.Application.Start");
  }
  ASSERT_EQ(ui_->message_boxes().size(), 1u);
  EXPECT_EQ(ui_->message_boxes()[0].text, "Could not open ");
  EXPECT_EQ(ui_->message_boxes()[0].title, "Load problem");
}

TEST_F(Start, EveryRunReadsTheSettingsAnew) {
  auto app = NewApp(WriteIni(Define()));
  ASSERT_TRUE(app->Start("Task", true));
  EXPECT_EQ(app->Description(), "Test run");
  // The rewritten file has no LogFile key, so the second run reads it afresh and ends up with no
  // log file and the new Description.
  WriteIni("[Define]\nDescription=Second\nDatabase=" + db_ + "\n");
  ASSERT_TRUE(app->Start("Task", true));
  EXPECT_EQ(app->Description(), "Second");
  EXPECT_FALSE(app->HasLogFile());
}

TEST_F(Start, AutoCloseWithoutAWindowIsHarmless) {
  auto app = NewApp(WriteIni(Define()));
  // AutoCloseProgressForm is set while no progress window is shown, and Start still succeeds.
  app->SetAutoCloseProgressForm(true);
  EXPECT_TRUE(app->Start("Task", true));
}

}  // namespace
}  // namespace zep::test
