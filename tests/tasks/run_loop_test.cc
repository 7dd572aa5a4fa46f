// Running a task list: events, cancel, excused errors, commit and rollback,
// all inside one transaction of the working database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "platform/automation/dates.h"
#include "platform/dao/database.h"
#include "platform/dao/workspace.h"
#include "platform/shell/user_interface.h"
#include "run_fixture.h"
#include "tasks/tasks.h"

namespace zep::test {
namespace {

// Runs whole task lists. SetUp stores one query per row of t plus one that breaks the UNIQUE
// column s. Open builds an application over the given [Task_n] sections appended to this folder's
// [Define].
class RunLoop : public RunFixture {
 protected:
  void SetUp() override {
    AddQuery(db_, "one", "UPDATE t SET v = v + 1 WHERE id = 1");
    AddQuery(db_, "two", "UPDATE t SET v = v + 1 WHERE id = 2");
    AddQuery(db_, "three", "UPDATE t SET v = v + 1 WHERE id = 3");
    AddQuery(db_, "clash", "UPDATE t SET s = 'a' WHERE id = 2");  // UNIQUE s
  }
  // An application over `sections` with its database open and its log running.
  Ref<core::ApplicationImpl> Open(const std::string& sections) {
    auto app = NewApp(WriteIni(Define() + sections));
    app->ReadSettings();
    app->OpenLogFile();
    EXPECT_TRUE(app->OpenDatabase());
    return app;
  }
  // Reads t through a separate connection, so it shows only committed values, for example "1,1,0"
  // after tasks one and two were committed.
  std::string Values() { return Query(db_, "SELECT group_concat(v, ',') FROM t"); }
  // Has the listener hand `task` to the loop in place of the first task.
  static void ReplaceFirstTurn(EventSink& sink, const Ref<tasks::TaskImpl>& task) {
    // Runs inside the ProcessTask event: a[0] is a by-reference slot holding the task about to
    // run, and a[1] is its turn number.
    sink.SetHook([task](int32_t id, zep_variant* a, uint32_t) {
      if (id != event::kProcessTask || a[1].lVal != 1) return;
      // The old task's reference is released before the slot is overwritten. Detach hands the
      // replacement's reference over, so the slot holds exactly one.
      auto** slot = static_cast<zep_dispatch**>(a[0].byref);
      (*slot)->vtbl->Release(*slot);
      *slot = task.AsDispatch().Detach();
    });
  }
};

TEST_F(RunLoop, AnEmptyListIsBegunAndCommitted) {
  auto app = Open("");
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  // start is preset to 5 to show Process leaves it alone, while finish is overwritten.
  double start = 5, finish = 0;
  EXPECT_TRUE(tasks->Process("Task", &start, &finish));
  EXPECT_EQ(sink.ids(),
            (std::vector<int32_t>{event::kStartTasks, event::kTasksBuilt, event::kEndTasks}));
  EXPECT_EQ(sink.events()[0].args[0], Variant::I4(0));
  EXPECT_EQ(sink.events()[2].args[0], Variant::I4(0));
  EXPECT_EQ(start, 5) << "the start time is left as it was";
  EXPECT_GT(finish, 40000);
  auto lines = LogMessages();
  // The last two log lines are the list's start and end, with no task lines between them.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Start : Process Tasks...", "End : Tasks Process"}));
}

TEST_F(RunLoop, EventsCarryNumbersDescriptionsAndFractions) {
  auto app = Open(
      "[Task_1]\nName=one\nDescription=First\n[Task_2]\nName=two\n"
      "[Task_3]\nName=three\nDescription=Third\n");
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  EXPECT_TRUE(tasks->Process("Task", nullptr, nullptr));
  auto pt = sink.Of(event::kProcessTask);
  ASSERT_EQ(pt.size(), 3u);
  // The fraction is turn over total: with 3 tasks, 1/3, 2/3 and 1, compared as single-precision
  // floats.
  const float fractions[] = {static_cast<float>(1.0 / 3), static_cast<float>(2.0 / 3), 1.0f};
  // A task without Description passes an empty string.
  const char* descriptions[] = {"First", "", "Third"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pt[i].args[1], Variant::I4(i + 1));
    EXPECT_EQ(pt[i].args[2], Variant::Text(descriptions[i]));
    EXPECT_EQ(pt[i].args[3], Variant::R4(fractions[i]));
    // args[4] is the cancel flag, false unless a listener sets it.
    EXPECT_EQ(pt[i].args[4], Variant::Bool(false));
  }
  EXPECT_EQ(sink.Of(event::kStartTasks)[0].args[0], Variant::I4(3));
  EXPECT_EQ(sink.Of(event::kEndTasks)[0].args[0], Variant::I4(3));
  EXPECT_EQ(Values(), "1,1,1");
}

TEST_F(RunLoop, CancelAtTheStartRunsNothing) {
  auto app = Open("[Task_1]\nName=one\n");
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  sink.SetHook([](int32_t id, zep_variant* a, uint32_t) {
    // a[1] of StartTasks is its cancel flag. Setting it stops the list before any task is built.
    if (id == event::kStartTasks) SetBoolRef(a[1], true);
  });
  double finish = 7;
  EXPECT_FALSE(tasks->Process("Task", nullptr, &finish));
  EXPECT_EQ(sink.ids(), std::vector<int32_t>{event::kStartTasks}) << "no build, no EndTasks";
  // A cancelled list returns false and leaves finish as it was.
  EXPECT_EQ(finish, 7);
  auto lines = LogMessages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Start : Process Tasks...");
  EXPECT_EQ(lines.back(), "Cancelled before the tasks of 'Task' : no task was run");
  EXPECT_EQ(Values(), "0,0,0");
}

TEST_F(RunLoop, CancelDuringTheTasksCommitsWhatRan) {
  auto app = Open(
      "[Task_1]\nName=one\n[Task_2]\nName=two\n[Task_3]\nName=three\n"
      "[Task_4]\nName=one\n[Task_5]\nName=one\n");
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  sink.SetHook([](int32_t id, zep_variant* a, uint32_t) {
    // Cancelling on turn 3 stops before task 3 runs, and tasks 1 and 2 are still committed.
    if (id == event::kProcessTask && a[1].lVal == 3) SetBoolRef(a[4], true);
  });
  EXPECT_TRUE(tasks->Process("Task", nullptr, nullptr));
  EXPECT_EQ(Values(), "1,1,0");
  ASSERT_EQ(sink.Of(event::kEndTasks).size(), 1u);
  // EndTasks reports the five listed tasks even though only two ran.
  EXPECT_EQ(sink.Of(event::kEndTasks)[0].args[0], Variant::I4(5));
  EXPECT_EQ(LogMessages().back(), "End : Tasks Process");
}

TEST_F(RunLoop, TheListRunsInOneTransaction) {
  auto app = Open("[Task_1]\nName=one\n[Task_2]\nName=two\n");
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  std::string seen_by_other;
  sink.SetHook([&](int32_t id, zep_variant* a, uint32_t) {
    // This read comes from a second connection while task 2 is about to run, so it shows whether
    // task 1's change is visible yet.
    if (id == event::kProcessTask && a[1].lVal == 2) seen_by_other = Values();
  });
  EXPECT_TRUE(tasks->Process("Task", nullptr, nullptr));
  EXPECT_EQ(seen_by_other, "0,0,0") << "another connection sees nothing before the commit";
  EXPECT_EQ(Values(), "1,1,0");
}

// A statement whose OR FAIL keeps the rows it changed before its failing
// row (ids 1 and 2 here) loses them however its failure is handled.
constexpr const char* kPartial =
    "UPDATE OR FAIL t SET v = v + 1, s = CASE id WHEN 3 THEN 'a' ELSE s END";

TEST_F(RunLoop, AnUnexcusedPartialFailureRollsTheWholeListBack) {
  AddQuery(db_, "partial", kPartial);
  auto app = Open("[Task_1]\nName=one\n[Task_2]\nName=partial\n[Task_3]\nName=three\n");
  EXPECT_THROW(app->Tasks()->Process("Task", nullptr, nullptr), Error);
  // Task 1's change is undone too, because the whole list shares one transaction.
  EXPECT_EQ(Values(), "0,0,0");
}

TEST_F(RunLoop, AnExcusedPartialFailureLosesOnlyItsOwnRows) {
  AddQuery(db_, "partial", kPartial);
  auto app = Open(
      "[Task_1]\nName=one\n[Task_2]\nName=partial\nContinueOnError=True\n"
      "[Task_3]\nName=three\n");
  EXPECT_TRUE(app->Tasks()->Process("Task", nullptr, nullptr));
  // Trace: task one sets row 1 to 1. The partial task's increments to rows 1 and 2 are dropped
  // when it fails on row 3. Task three sets row 3 to 1, giving "1,0,1".
  EXPECT_EQ(Values(), "1,0,1");
}

TEST_F(RunLoop, APartialFailureOfATaskAHostRunsLosesOnlyItsOwnRows) {
  AddQuery(db_, "partial", kPartial);
  auto app = Open("");
  auto task = MakeRef<tasks::TaskImpl>();
  task->SetValue("TaskType", Variant::I4(zepProcessSQL));
  task->SetValue("Name", Variant::Text("partial"));
  task->SetApplication(Ref<Application>(app.get()));
  Ref<dao::Workspace> ws = RefFrom<dao::Workspace>(app->Workspace());
  // The host holds its own transaction. The failing task undoes only its own statement, so the
  // host's earlier update to row 3 survives the commit.
  ws->BeginTrans();
  app->database()->Execute("UPDATE t SET v = 5 WHERE id = 3");
  EXPECT_THROW(task->Process(), Error);
  ws->CommitTrans();
  EXPECT_EQ(Values(), "0,0,5");
}

TEST_F(RunLoop, AnExcusedErrorLetsTheListGoOn) {
  auto app = Open(
      "[Task_1]\nName=one\n[Task_2]\nName=missing\nContinueOnError=True\n"
      "[Task_3]\nName=three\n");
  EXPECT_TRUE(app->Tasks()->Process("Task", nullptr, nullptr));
  // The missing query fails but is excused, so tasks 1 and 3 still run and are committed.
  EXPECT_EQ(Values(), "1,0,1");
}

TEST_F(RunLoop, AnUnexcusedErrorRollsBackAndPassesTheErrorOn) {
  auto app = Open("[Task_1]\nName=one\n[Task_2]\nName=clash\n[Task_3]\nName=three\n");
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  try {
    tasks->Process("Task", nullptr, nullptr);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), zepProcessErrTask);
    // The source stacks the task's name and the list's name, separated by CR LF.
    EXPECT_EQ(e.source(), "ZEPPROC.Task.Process\r\nZEPPROC.Tasks.Process");
    EXPECT_EQ(e.description().rfind("Task 'clash' cannot be processed.\r", 0), 0u);
    EXPECT_NE(e.description().find(", 3022"), std::string::npos) << e.description();
  }
  EXPECT_EQ(Values(), "0,0,0");
  // A list that fails raises no EndTasks.
  EXPECT_TRUE(sink.Of(event::kEndTasks).empty());
  // The log ends with what went wrong: the task's error, then the rollback.
  auto lines = LogMessages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Start Task 2: clash");
  // The failure line carries the task number, the name, the error number and the start of the
  // description.
  EXPECT_EQ(lines[lines.size() - 2].rfind("Task 2 failed : clash : error -2147221502 : Task "
                                          "'clash' cannot be processed. ",
                                          0),
            0u)
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "Rolled back : the tasks of 'Task', none of them was committed");
}

TEST_F(RunLoop, AListenerMayReplaceTheTaskOfATurn) {
  auto app = Open("[Task_1]\nName=one\n[Task_2]\nName=two\n");
  auto tasks = app->Tasks();
  auto replacement = MakeRef<tasks::TaskImpl>();
  replacement->SetValue("TaskType", Variant::I4(zepProcessSQL));
  replacement->SetValue("Name", Variant::Text("three"));
  replacement->SetValue("Number", Variant::I4(99));
  replacement->SetApplication(Ref<Application>(app.get()));
  EventSink sink(tasks.get(), "tasks");
  ReplaceFirstTurn(sink, replacement);
  EXPECT_TRUE(tasks->Process("Task", nullptr, nullptr));
  // The replacement runs query three in turn 1, so row 1 stays 0 while rows 2 and 3 gain one each.
  EXPECT_EQ(Values(), "0,1,1") << "task 1 was replaced by the host's task";
}

TEST_F(RunLoop, AReplacementIsJudgedByItsOwnContinueOnError) {
  auto app = Open("[Task_1]\nName=one\n[Task_2]\nName=two\n");
  auto tasks = app->Tasks();
  auto failing = MakeRef<tasks::TaskImpl>();
  failing->SetValue("TaskType", Variant::I4(zepProcessSQL));
  failing->SetValue("Name", Variant::Text("missing"));
  // Once the replacement takes the turn, its own ContinueOnError decides whether its failure is
  // excused; task 1's settings no longer apply.
  failing->SetValue("ContinueOnError", Variant::Bool(true));
  failing->SetApplication(Ref<Application>(app.get()));
  EventSink sink(tasks.get(), "tasks");
  ReplaceFirstTurn(sink, failing);
  EXPECT_TRUE(tasks->Process("Task", nullptr, nullptr));
  EXPECT_EQ(Values(), "0,1,0");
}

// Enough tasks for the engine to answer lookups from a copy of the catalog;
// a task that rewrites or removes a stored query changes what a later task
// runs, whichever way it writes the catalog.
struct RewriteCase {
  const char* name;
  const char* rewrite;  // the SQL of the task before the last
  const char* values;   // of t afterwards
};

// Parameterised over the ways a task can rewrite the catalog; each case's name becomes the test's
// suffix.
class CatalogRewrite : public RunLoop, public testing::WithParamInterface<RewriteCase> {};

TEST_P(CatalogRewrite, ALaterTaskRunsWhatTheCatalogHoldsThen) {
  std::string sections;
  const int kNoOps = 20;
  for (int i = 1; i <= kNoOps; ++i) {
    std::string name = "noop" + std::to_string(i);
    // These no-op tasks touch row 1 without changing it, so only 'later' decides its final value.
    AddQuery(db_, name, "UPDATE t SET v = v WHERE id = 1");
    sections += "[Task_" + std::to_string(i) + "]\nName=" + name + "\n";
  }
  AddQuery(db_, "later", "UPDATE t SET v = 10 WHERE id = 1");
  AddQuery(db_, "rewrite", GetParam().rewrite);
  // Both final tasks excuse errors, so FailedRewrite's own failure does not stop the list. Neither
  // does DeleteAll's removal of 'later'.
  sections += "[Task_" + std::to_string(kNoOps + 1) + "]\nName=rewrite\nContinueOnError=true\n";
  sections += "[Task_" + std::to_string(kNoOps + 2) + "]\nName=later\nContinueOnError=true\n";
  auto app = Open(sections);
  // Process's result is not checked; only the final values matter.
  app->Tasks()->Process("Task", nullptr, nullptr);
  EXPECT_EQ(Values(), GetParam().values);
}

// Trace: Replace stores 'LATER', which overwrites 'later' under NOCASE, so row 1 becomes 30.
// DeleteAll also removes 'later', whose task then fails, is excused and leaves row 1 at 0.
INSTANTIATE_TEST_SUITE_P(
    Ways, CatalogRewrite,
    testing::Values(RewriteCase{"Update",
                                "UPDATE zep_querydefs SET sql = 'UPDATE t SET v = 20 WHERE id = 1' "
                                "WHERE name = 'later'",
                                "20,0,0"},
                    RewriteCase{"Replace",
                                "INSERT OR REPLACE INTO zep_querydefs VALUES "
                                "('LATER', 'UPDATE t SET v = 30 WHERE id = 1')",
                                "30,0,0"},
                    RewriteCase{"DeleteAll", "DELETE FROM zep_querydefs", "0,0,0"},
                    // Fails after writing the row of 'later' (an error no conflict
                    // clause skips): its write is undone with it.
                    RewriteCase{
                        "FailedRewrite",
                        "UPDATE zep_querydefs SET sql = CASE name WHEN 'later' THEN "
                        "'UPDATE t SET v = 40 WHERE id = 1' ELSE abs(-9223372036854775808) END "
                        "WHERE name IN ('later', 'rewrite')",
                        "10,0,0"}),
    [](const testing::TestParamInfo<RewriteCase>& i) { return std::string(i.param.name); });

// Every line of the log is in the file as soon as it is written: whatever
// runs between two lines (listeners, the yield, the run's recorder) reads
// the file with every line so far, also under the console interface with
// nothing to yield to.
class LinesOnDisk : public RunLoop {
 protected:
  // Installs a console interface on top of the fixture's recording one for this fixture's
  // lifetime.
  void SetUp() override {
    RunLoop::SetUp();
    console_ = std::make_shared<shell::ConsoleUserInterface>();
    scoped_ = std::make_unique<shell::ScopedUserInterface>(console_);
  }
  // Whether the log file holds "End Task <n>: <name>" now.
  bool Ended(int n, const std::string& name) const {
    // Log lines end in CR LF, so the match includes "\r\n" to require a complete line.
    return ReadFile(log_).find("End Task " + std::to_string(n) + ": " + name + "\r\n") !=
           std::string::npos;
  }
  static constexpr const char* kThree =
      "[Task_1]\nName=one\n[Task_2]\nName=two\n[Task_3]\nName=three\n";

  std::shared_ptr<shell::ConsoleUserInterface> console_;
  std::unique_ptr<shell::ScopedUserInterface> scoped_;
};

TEST_F(LinesOnDisk, EveryLineIsInTheLogInOrderWhenTheListEnds) {
  auto app = Open(kThree);
  EXPECT_TRUE(app->Tasks()->Process("Task", nullptr, nullptr));
  auto lines = LogMessages();
  // The last eight lines: the list's start, a start and an end per task, and the list's end.
  std::vector<std::string> tail(lines.end() - 8, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Start : Process Tasks...", "Start Task 1: one",
                                            "End Task 1: one", "Start Task 2: two",
                                            "End Task 2: two", "Start Task 3: three",
                                            "End Task 3: three", "End : Tasks Process"}));
}

TEST_F(LinesOnDisk, AListenerSeesTheEndOfTheTaskBefore) {
  auto app = Open(kThree);
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  std::vector<bool> seen;
  int n = 0;
  const char* names[] = {"one", "two"};
  sink.SetHook([&](int32_t id, zep_variant*, uint32_t) {
    if (id != event::kProcessTask) return;
    // On turn n, the previous task n-1 must already have its end line on disk. Turn 1 has nothing
    // to check, which leaves two checks for three tasks.
    if (++n > 1) seen.push_back(Ended(n - 1, names[n - 2]));
  });
  EXPECT_TRUE(tasks->Process("Task", nullptr, nullptr));
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

TEST_F(LinesOnDisk, AYieldHookSeesTheEndOfTheTaskJustRun) {
  auto app = Open(kThree);
  std::vector<bool> seen;
  int n = 0;
  const char* names[] = {"one", "two", "three"};
  // The hook is expected once per task after it ends, so call n looks for task n's end line.
  console_->SetYieldHook([&] {
    ++n;
    seen.push_back(Ended(n, names[n - 1]));
  });
  EXPECT_TRUE(app->Tasks()->Process("Task", nullptr, nullptr));
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
}

TEST_F(LinesOnDisk, ATaskThatAHostRunsWritesItsEndLineAtOnce) {
  auto app = Open(kThree);
  auto tasks = app->Tasks();
  tasks->Process("Task", nullptr, nullptr);
  // After the list has run, its first task is taken out and processed again directly, as a host
  // would.
  Ref<Task> first = dynamic_cast<tasks::TasksImpl&>(*tasks).List().front();
  std::string before = ReadFile(log_);
  EXPECT_TRUE(first->Process());
  // The search starts past the old length, so the end line from the list run does not count.
  EXPECT_NE(ReadFile(log_).find("End Task 1: one\r\n", before.size()), std::string::npos);
}

// Reads the log at the end of each task, as a crash right then would leave it.
class LogReadingObserver : public RunObserver {
 public:
  explicit LogReadingObserver(std::string log) : log_(std::move(log)) {}
  void RunStarted(const std::string&, const std::string&, const std::string&) override {}
  void PhaseStarted(std::string_view, std::string_view) override {}
  void PhaseEnded(PhaseOutcome, const Error*, int32_t, int32_t) override {}
  void LinkLookedAt(int32_t, const std::string&, const std::string&, bool) override {}
  void LinkFailed(int32_t, const std::string&, const std::string&, const Error&) override {}
  void TasksListed(size_t) override {}
  bool WantsEveryTaskStart() const override { return true; }
  // Remembers the task so TaskEnded can build that task's end line.
  void TaskStarted(TaskIdentity task) override { current_ = task; }
  void TaskEnded(TaskOutcome, const Variant*, const Error*) override {
    std::string end = "End Task " + std::to_string(current_.number) + ": " + current_.name;
    // The file is read at the moment the task ends, which is what a crash at that point would
    // leave on disk.
    ended_on_disk.push_back(ReadFile(log_).find(end + "\r\n") != std::string::npos);
  }
  void TaskNotRun(TaskIdentity) override {}
  void RunEnded(bool, const Error*) override {}
  void ApplicationGone() noexcept override {}

  std::vector<bool> ended_on_disk;

 private:
  std::string log_;
  TaskIdentity current_;
};

TEST_F(LinesOnDisk, TheRunsRecorderFindsEachEndLineInTheFile) {
  auto app = Open(kThree);
  LogReadingObserver observer(log_);
  app->SetRunObserver(&observer, nullptr);
  EXPECT_TRUE(app->Tasks()->Process("Task", nullptr, nullptr));
  // The observer is unset before it goes out of scope, so the application holds no pointer to it
  // afterwards.
  app->SetRunObserver(nullptr, nullptr);
  EXPECT_EQ(observer.ended_on_disk, (std::vector<bool>{true, true, true}));
}

TEST_F(RunLoop, WithoutAnOpenDatabaseTheListCannotBegin) {
  // [Define] names no database and nothing is opened, so Process fails before the list begins.
  auto app = NewApp(WriteIni("[Define]\n[Task_1]\nName=one\n"));
  try {
    app->Tasks()->Process("Task", nullptr, nullptr);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 91);
    EXPECT_NE(e.description().find("no database is open"), std::string::npos);
  }
}

}  // namespace
}  // namespace zep::test
