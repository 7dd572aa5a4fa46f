// The working database: opening through the helper library with its log
// lines and event, the "Load problem" path, and closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "run_fixture.h"

namespace zep::test {
namespace {

using ::testing::StartsWith;

class Database : public RunFixture {
 protected:
  // Definition text with a [Define] section naming only db_ and no LogFile key, so the tests that
  // use it expect no log lines and no log file.
  std::string NoLog() const { return "[Define]\nDatabase=" + db_ + "\n"; }
};

TEST_F(Database, ALogConfiguredButNotOpenMakesTheOpenFail) {
  // Writing the first log line is a step of the open like any other.
  auto app = NewApp(WriteIni(Define()));
  // Settings are read but OpenLogFile is never called, so the log named by Define() has no open
  // stream when OpenDatabase writes its first line; that step fails, and the open returns false
  // with one message box.
  app->ReadSettings();
  EXPECT_FALSE(app->OpenDatabase());
  EXPECT_EQ(ui_->message_boxes().size(), 1u);
}

TEST_F(Database, OpenLogsRaisesTheEventFirstAndHoldsTheEngineObjects) {
  auto app = NewApp(WriteIni(Define()));
  app->ReadSettings();
  app->OpenLogFile();
  EventSink sink(app.get(), "app");
  bool database_set_during_event = true;
  sink.SetHook([&](int32_t, zep_variant*, uint32_t) {
    // Records whether Database() is already set while the OpeningDatabase handler runs.
    database_set_during_event = static_cast<bool>(app->Database());
  });
  ASSERT_TRUE(app->OpenDatabase());
  EXPECT_EQ(sink.ids(), std::vector<int32_t>{event::kOpeningDatabase});
  EXPECT_FALSE(database_set_during_event) << "OpeningDatabase comes before the open";
  EXPECT_TRUE(app->Database());
  EXPECT_TRUE(app->Workspace());
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Opening Database : " + db_, "Database Opened !"}));
  EXPECT_TRUE(ui_->message_boxes().empty());
}

TEST_F(Database, APathThatCannotBeOpenedShowsLoadProblem) {
  // A file of 4096 'x' bytes that the engine cannot read as a database, unlike a missing file or a
  // directory.
  WriteFile(dir_.File("corrupt.db"), std::string(4096, 'x'));
  std::filesystem::create_directory(dir_.File("folder.db"));
  // Empty path, absent file, directory and unreadable file must all fail in the same way: one
  // event, one "Load problem" box and two log lines.
  const std::string cases[] = {"", dir_.File("missing.db"), dir_.File("folder.db"),
                               dir_.File("corrupt.db")};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ui_->ClearCalls();
    std::filesystem::remove(log_);
    auto app = NewApp(WriteIni("[Define]\nLogFile=" + log_ + "\nDatabase=" + path + "\n"));
    app->ReadSettings();
    app->OpenLogFile();
    EventSink sink(app.get(), "app");
    EXPECT_FALSE(app->OpenDatabase());
    EXPECT_EQ(sink.ids(), std::vector<int32_t>{event::kOpeningDatabase});
    ASSERT_EQ(ui_->message_boxes().size(), 1u);
    EXPECT_EQ(ui_->message_boxes()[0].text, "Could not open " + path);
    EXPECT_EQ(ui_->message_boxes()[0].title, "Load problem");
    EXPECT_EQ(ui_->message_boxes()[0].style, 16);
    // The log says why: the path and the engine's error.
    std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Opening Database : " + path);
    // Only the start is compared, because the engine's error text after "error " differs from case
    // to case.
    EXPECT_THAT(lines[1], StartsWith("Could not open the database : " + path + " : error "));
    EXPECT_FALSE(app->Database());
    EXPECT_FALSE(app->Workspace());
  }
  // After all four cases, missing.db still does not exist, so the open does not create a missing
  // file.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.db"))) << "an open never creates a file";
}

TEST_F(Database, ADatabaseLockedByAnotherWriterFailsAfterAShortWait) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  // A second connection holds an exclusive transaction on db_, so the application's open cannot
  // take its lock.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto app = NewApp(WriteIni(NoLog()));
  app->ReadSettings();
  EXPECT_FALSE(app->OpenDatabase());
  EXPECT_EQ(ui_->message_boxes().size(), 1u);
  // The lock is released and the other connection closed only after the checks, so it is held for
  // the whole OpenDatabase call.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(Database, AFailedOpenLeavesNoEarlierDatabaseBehind) {
  auto app = NewApp(WriteIni(NoLog()));
  app->ReadSettings();
  ASSERT_TRUE(app->OpenDatabase());
  ASSERT_TRUE(app->Database());
  // The next run names a database that cannot be opened.
  WriteIni("[Define]\nDatabase=" + dir_.File("missing.db") + "\n");
  app->ReadSettings();
  // The failed open must also clear the Database and Workspace of the earlier successful open, not
  // leave them set.
  EXPECT_FALSE(app->OpenDatabase());
  EXPECT_FALSE(app->Database());
  EXPECT_FALSE(app->Workspace());
}

TEST_F(Database, NoLogMeansNoLinesButTheEventStillComes) {
  auto app = NewApp(WriteIni(NoLog()));
  app->ReadSettings();
  EventSink sink(app.get(), "app");
  EXPECT_TRUE(app->OpenDatabase());
  EXPECT_EQ(sink.ids(), std::vector<int32_t>{event::kOpeningDatabase});
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(Database, CloseDatabase) {
  auto app = NewApp(WriteIni(NoLog()));
  // On a fresh application CloseDatabase returns false.
  EXPECT_FALSE(app->CloseDatabase()) << "nothing open: false, and nothing raised";
  app->ReadSettings();
  DispatchPtr velquor = app->VelquorDB();
  ASSERT_TRUE(app->OpenDatabase());
  EXPECT_TRUE(app->CloseDatabase());
  EXPECT_FALSE(app->Database());
  EXPECT_FALSE(app->Workspace());
  EXPECT_EQ(app->VelquorDB(), velquor) << "the helper object outlives every open and close";
  // A second close after a successful one returns false again.
  EXPECT_FALSE(app->CloseDatabase());
}

}  // namespace
}  // namespace zep::test
