// The run log: appending, line ends, the head block, locale time stamps, and
// lines that reach the file as they are written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/run_log.h"
#include "platform/automation/dates.h"
#include "run_fixture.h"

namespace zep::test {
namespace {

double FixedNoon() { return date::FromCivil(2026, 4, 12, 8, 51, 34); }
double FixedMidnight() { return date::FromCivil(2026, 4, 12, 0, 0, 0); }

// Sets LC_ALL for the length of a test.
class ScopedLocale {
 public:
  // Saves the current LC_ALL and LOCPATH before changing them; LOCPATH is set only when one is
  // given, but both are restored either way.
  explicit ScopedLocale(const char* name, const char* locpath = nullptr) {
    Save("LC_ALL", &all_);
    Save("LOCPATH", &path_);
    setenv("LC_ALL", name, 1);
    if (locpath) setenv("LOCPATH", locpath, 1);
  }
  ~ScopedLocale() {
    Restore("LC_ALL", all_);
    Restore("LOCPATH", path_);
  }

 private:
  static void Save(const char* var, std::optional<std::string>* slot) {
    // An unset variable leaves the slot empty, so Restore unsets it again rather than setting it
    // to an empty value.
    if (const char* v = getenv(var)) *slot = v;
  }
  static void Restore(const char* var, const std::optional<std::string>& v) {
    if (v)
      setenv(var, v->c_str(), 1);
    else
      unsetenv(var);
  }
  std::optional<std::string> all_, path_;
};

class RunLog : public RunFixture {
 protected:
  // Every time stamp in these tests comes from the fixed clock; TearDown removes it so that later
  // tests read the real clock.
  void SetUp() override { date::SetClockForTesting(&FixedNoon); }
  void TearDown() override { date::SetClockForTesting(nullptr); }
};

TEST_F(RunLog, HeadBlockAndStepLinesByteForByte) {
  ScopedLocale c("C");
  auto app = NewApp(WriteIni(Define()));
  ASSERT_TRUE(app->Start("Task", true));
  const std::string stamp = "04/12/2026 08:51:34";
  // The dash rule is as long as the head line: 18 characters of "Logging Started : " plus 19 of
  // the stamp, 37 in all.
  const std::string dashes(std::string("Logging Started : ").size() + stamp.size(), '-');
  ASSERT_EQ(dashes.size(), 37u);
  // A blank line, rule, head line and rule, then one bracketed, stamped line per step, each ended
  // by CRLF; this run gives two Process Tasks start/end pairs.
  std::string want =
      "\r\n" + dashes + "\r\n" + "Logging Started : " + stamp + "\r\n" + dashes + "\r\n" + "[" +
      stamp + "] Starting...\r\n" + "[" + stamp + "] Opening Database : " + db_ + "\r\n" + "[" +
      stamp + "] Database Opened !\r\n" + "[" + stamp + "] Start : External link updates\r\n" +
      "[" + stamp + "] End : External link updates\r\n" + "[" + stamp +
      "] Start : Process Tasks...\r\n" + "[" + stamp + "] End : Tasks Process\r\n" + "[" + stamp +
      "] Start : Process Tasks...\r\n" + "[" + stamp + "] End : Tasks Process\r\n" + "[" + stamp +
      "] Finished !\r\n";
  EXPECT_EQ(ReadFile(log_), want);
}

TEST_F(RunLog, ASecondRunAppendsAfterTheFirst) {
  WriteFile(log_, "earlier run\r\n");
  auto app = NewApp(WriteIni(Define()));
  ASSERT_TRUE(app->Start("Task", false));
  ASSERT_TRUE(app->Start("Task", false));
  auto lines = LogMessages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier run");
  // lines[0] is the text written before the run, so the next run's head block begins right after
  // it.
  EXPECT_EQ(lines[1], "") << "a run begins with the empty line of its head block";
  int heads = 0;
  // rfind with position 0 only matches at the start, so each head line is counted once: one per
  // run.
  for (const auto& l : lines) heads += l.rfind("Logging Started : ", 0) == 0;
  EXPECT_EQ(heads, 2);
}

TEST_F(RunLog, TimeStampFollowsTheUsersLocale) {
  // A locale compiled into the test's own folder, so the test needs nothing
  // installed on the machine but the locale sources.
  std::string locales = dir_.File("locales");
  std::filesystem::create_directory(locales);
  std::string cmd = "localedef -i en_GB -f UTF-8 " + locales + "/en_GB.UTF-8 >/dev/null 2>&1";
  // Skipped, not failed, where localedef cannot build the locale.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build en_GB here";
  // LOCPATH points at the folder built above; in en_GB the same instant reads day/month/year.
  ScopedLocale gb("en_GB.UTF-8", locales.c_str());
  EXPECT_EQ(date::ToText(FixedNoon()), "12/04/2026 08:51:34");
  // Nested inside gb; the destructors run in reverse order, so the variables saved before gb are
  // what is left at the end.
  ScopedLocale c("C");
  EXPECT_EQ(date::ToText(FixedNoon()), "04/12/2026 08:51:34");
}

TEST_F(RunLog, TimeIsLeftOutAtMidnight) {
  ScopedLocale c("C");
  EXPECT_EQ(date::ToText(FixedMidnight()), "04/12/2026");
  date::SetClockForTesting(&FixedMidnight);
  auto app = NewApp(WriteIni(Define()));
  ASSERT_TRUE(app->Start("Task", false));
  auto lines = LogMessages();
  // No earlier text here, so lines[0] is the blank line, lines[1] the rule and lines[2] the head
  // line without a time.
  EXPECT_EQ(lines[2], "Logging Started : 04/12/2026");
  // The rule follows the shorter stamp: 18 + 10 = 28 dashes.
  EXPECT_EQ(lines[1].size(), lines[2].size());
}

TEST_F(RunLog, NoLogFileConfiguredWritesNothing) {
  auto app = NewApp(WriteIni("[Define]\nDatabase=" + db_ + "\n"));
  ASSERT_TRUE(app->Start("Task", true));
  EXPECT_FALSE(app->HasLogFile());
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(RunLog, WriteLogMessageNeedsAnOpenStream) {
  auto app = NewApp(WriteIni(Define()));
  try {
    app->WriteLogMessage("x");
    FAIL() << "no stream yet";
  } catch (const Error& e) {
    // Writing before any stream is open raises error 91.
    EXPECT_EQ(e.number(), 91);
  }
  app->CloseLogFile();  // never fails, also with no stream
  ASSERT_TRUE(app->Start("Task", false));
  // HasLogFile is true while the next line's write throws, so it reports a configured log, not an
  // open stream.
  EXPECT_TRUE(app->HasLogFile());
  EXPECT_THROW(app->WriteLogMessage("after close"), Error);
  app->CloseLogFile();
  app->CloseLogFile();
}

TEST_F(RunLog, WriteLogMessageWritesTheTextAloneOrAnEmptyLine) {
  auto app = NewApp(WriteIni(Define()));
  app->ReadSettings();
  app->OpenLogFile();
  app->WriteLogMessage("plain");
  // A late-bound call with no argument writes an empty line; the expected file also shows that
  // OpenLogFile writes no head block and WriteLogMessage adds no stamp.
  app.AsDispatch().Call("WriteLogMessage");  // the optional text left out
  EXPECT_EQ(ReadFile(log_), "plain\r\n\r\n");
}

TEST_F(RunLog, EachLineIsOnDiskAsSoonAsItIsWritten) {
  auto app = NewApp(WriteIni(Define()));
  app->ReadSettings();
  app->OpenLogFile();
  for (int i = 0; i < 3; ++i) {
    app->WriteLogMessage("line " + std::to_string(i));
    // Read through a file of its own: nothing may wait in a buffer of ours.
    EXPECT_NE(ReadFile(log_).find("line " + std::to_string(i) + "\r\n"), std::string::npos);
  }
}

TEST_F(RunLog, TheLogIsNotInheritedByStartedPrograms) {
  auto app = NewApp(WriteIni(Define()));
  app->ReadSettings();
  app->OpenLogFile();
  bool found = false;
  // Every open descriptor is a link under /proc/self/fd; only the one that points at the log is
  // checked.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target != std::filesystem::path(log_)) continue;
    found = true;
    std::string info = ReadFile("/proc/self/fdinfo/" + entry.path().filename().string());
    auto pos = info.find("flags:");
    ASSERT_NE(pos, std::string::npos);
    // The flags field of fdinfo is octal, so it is parsed in base 8 from just after the six
    // characters of "flags:".
    long flags = std::strtol(info.c_str() + pos + 6, nullptr, 8);
    EXPECT_TRUE(flags & O_CLOEXEC) << info;
  }
  // Without this check, a log descriptor that was never found would let the test pass with nothing
  // checked.
  EXPECT_TRUE(found);
}

TEST_F(RunLog, ALogThatCannotBeOpenedEndsStartWithAnErrorNamingThePath) {
  WriteFile(dir_.File("plainfile"), "x");
  // A missing parent folder, a parent that is a plain file, and a path that is itself a directory.
  for (std::string path :
       {dir_.File("missing/run.log"), dir_.File("plainfile/run.log"), dir_.path().string()}) {
    SCOPED_TRACE(path);
    auto app = NewApp(WriteIni("[Define]\nLogFile=" + path + "\nDatabase=" + db_ + "\n"));
    try {
      app->Start("Task", true);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
      // The source must contain the Start member's name on a line of its own, after a CRLF.
      EXPECT_NE(e.source().find("\r\nZEPPROC.Application.Start"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zep::test
