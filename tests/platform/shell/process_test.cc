/*
 * Tests StartProgram, which splits a command line by its own quoting rules without a shell and
 * resolves the program against a given folder rather than PATH. It starts the program without
 * waiting and leaves a background reaper to collect it. Each test writes small /bin/sh scripts
 * into a temporary folder that report what they saw into a file, then polls for that file and for
 * the child's disappearance with Eventually. Failures to start are checked as Error values with a
 * number, a source and a description naming the path or command line. The last test swaps the
 * process-wide ProcessStarter and puts the previous one back.
 */
#include "platform/shell/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "zepproc/error.hpp"

extern char** environ;

namespace zep::shell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;
using testing::HasSubstr;

// Polls `done` until it holds or ten seconds pass.
bool Eventually(const std::function<bool()>& done) {
  // A steady clock is used so that a change of the wall clock cannot shorten or stretch the wait;
  // checks are spaced 5 milliseconds apart.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True once `pid` no longer exists even as a zombie, i.e. it was collected.
bool Collected(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

void WriteScript(const fs::path& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  // owner_all replaces the mode with read, write and execute for the owner alone, which is enough
  // for StartProgram to run the script.
  fs::permissions(path, fs::perms::owner_all);
}

// A script that writes what `body_output` prints to `out`, in one step, so
// that a reader never sees half of it.
void WriteReporter(const fs::path& path, const fs::path& out, const std::string& body_output) {
  // The output goes to out.tmp and is then renamed, so the moment out exists it already holds
  // everything; the paths are single-quoted so that folders with blanks, such as "run dir", work.
  WriteScript(path, "{ " + body_output + "; } > '" + out.string() + ".tmp' && mv '" + out.string() +
                        ".tmp' '" + out.string() + "'\n");
}

// A script that reports its arguments, NUL-separated, to `out`.
void WriteArgsScript(const fs::path& path, const fs::path& out) {
  // Each argument, empty ones included, is followed by a NUL, so "" arrives as a lone NUL and
  // SplitNul keeps it as an empty part.
  WriteReporter(path, out, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done");
}

std::optional<std::string> WaitForFile(const fs::path& path) {
  // Existence alone is enough to start reading because WriteReporter makes the file appear
  // complete; nullopt means ten seconds passed without it.
  if (!Eventually([&] { return fs::exists(path); })) return std::nullopt;
  return test::ReadFile(path);
}

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    // Each part ends at the next NUL, so "a\0\0b\0" gives "a", "", "b", and the final NUL adds no
    // empty part.
    size_t end = text.find('\0', start);
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

struct QuotingCase {
  const char* name;
  std::string command_line;  // the program is args.sh
  std::vector<std::string> expected;
};

class QuotingTest : public testing::TestWithParam<QuotingCase> {};

TEST_P(QuotingTest, ProgramReceivesTheseArguments) {
  TempDir dir;
  fs::path out = dir.path() / "out";
  WriteArgsScript(dir.path() / "args.sh", out);
  // The command line names args.sh relative to dir, which is the folder the program is looked for
  // in.
  int pid = StartProgram(GetParam().command_line, dir.path());
  EXPECT_GT(pid, 0);
  std::optional<std::string> got = WaitForFile(out);
  ASSERT_TRUE(got) << "the program did not run";
  EXPECT_EQ(SplitNul(*got), GetParam().expected);
  // The reaper must also collect the child, not only let it run.
  EXPECT_TRUE(Eventually([&] { return Collected(pid); }));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, QuotingTest,
    testing::Values(
        QuotingCase{"Blanks", "args.sh a b c", {"a", "b", "c"}},
        QuotingCase{"RunsOfBlanks", "  args.sh \t a \r\n b  ", {"a", "b"}},
        QuotingCase{"NoArguments", "args.sh", {}},
        QuotingCase{"DoubleQuotesGroup", R"(args.sh "a  b" c)", {"a  b", "c"}},
        QuotingCase{"DoubleQuoteEscapes",
                    R"(args.sh "say \"hi\"" "x\\y" "c:\dir\n")",
                    {R"(say "hi")", R"(x\y)", R"(c:\dir\n)"}},
        QuotingCase{"SingleQuotesLiteral", R"(args.sh 'a "b" \c \')", {R"(a "b" \c \)"}},
        QuotingCase{"QuoteInsideOtherQuote", R"(args.sh "it's" 'say "x"')", {"it's", R"(say "x")"}},
        QuotingCase{"TouchingPiecesJoin", R"(args.sh x"y z"w'q r')", {"xy zwq r"}},
        QuotingCase{"EmptyQuotedArguments", R"(args.sh "" '' x)", {"", "", "x"}},
        QuotingCase{"BackslashOutsideQuotes", R"(args.sh a\ b\c)", {R"(a\)", R"(b\c)"}},
        QuotingCase{"ShellCharactersArePlainText",
                    "args.sh $HOME ; * `id` | >f && $(id)",
                    {"$HOME", ";", "*", "`id`", "|", ">f", "&&", "$(id)"}},
        QuotingCase{"QuotedProgram", R"("args.sh" 'x')", {"x"}}),
    [](const testing::TestParamInfo<QuotingCase>& p) { return p.param.name; });

// A relative program is looked for under the folder given; an absolute one
// is taken as it is.
TEST(StartProgramTest, ProgramIsRelativeToTheFolderUnlessAbsolute) {
  TempDir dir;
  fs::path run = dir.path() / "run dir";
  fs::create_directories(run / "bin");
  fs::create_directories(run / "my tools");
  fs::create_directories(dir.path() / "elsewhere");
  // The four forms are a plain relative path, a quoted one climbing out with .., one through a
  // folder with a blank, and a single-quoted absolute path in a folder outside run.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"bin/args.sh", run / "bin/args.sh"},
      {"\"../run dir/bin/args.sh\"", run / "bin/args.sh"},
      {"\"my tools/args.sh\"", run / "my tools/args.sh"},
      {"'" + (dir.path() / "elsewhere/args.sh").string() + "'", dir.path() / "elsewhere/args.sh"},
  };
  for (const auto& [command, script] : cases) {
    SCOPED_TRACE(command);
    fs::path out = dir.path() / "out";
    // out is removed first so that WaitForFile waits for this case's run, not for a file left by
    // the previous one.
    fs::remove(out);
    WriteArgsScript(script, out);
    StartProgram(command + " ok", run);
    std::optional<std::string> got = WaitForFile(out);
    ASSERT_TRUE(got) << "the program did not run";
    EXPECT_EQ(SplitNul(*got), std::vector<std::string>{"ok"});
  }
  // A folder written with its final slash is the same folder.
  fs::path out = dir.path() / "out";
  fs::remove(out);
  // run plus "/" names the same folder, so bin/args.sh must still resolve to run/bin/args.sh.
  StartProgram("bin/args.sh ok", run.string() + "/");
  EXPECT_TRUE(WaitForFile(out));
}

struct FailureCase {
  const char* name;
  std::string command_line;
  int32_t number;
  std::string in_description;  // "{dir}" stands for the folder
};

class StartFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(StartFailureTest, RaisesAnErrorNamingTheCulprit) {
  TempDir dir;
  WriteFile(dir.path() / "plain.sh", "#!/bin/sh\n");
  // plain.sh loses its execute bit, and junk is executable but neither starts with #! nor is a
  // binary; these give the NotExecutable and NotAProgram cases. args.sh is there so that a quoting
  // case would leave out behind if the program ran anyway.
  fs::permissions(dir.path() / "plain.sh", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(dir.path() / "junk", std::string("\x01\x02\x03 not a program\n"));
  fs::permissions(dir.path() / "junk", fs::perms::owner_all);
  fs::create_directory(dir.path() / "subdir");
  WriteArgsScript(dir.path() / "args.sh", dir.path() / "out");

  std::string expected = GetParam().in_description;
  if (size_t at = expected.find("{dir}"); at != std::string::npos) {
    // 5 is the length of "{dir}", and only its first occurrence is replaced; for example
    // "'{dir}/nope.sh'" becomes the quoted full path of nope.sh in dir.
    expected.replace(at, 5, dir.path().string());
  }
  try {
    StartProgram(GetParam().command_line, dir.path());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), GetParam().number);
    EXPECT_EQ(e.source(), "ZEPPROC.Shell.StartProgram");
    EXPECT_THAT(e.description(), HasSubstr(expected));
  }
  // No case may have started anything, including args.sh in the quoting cases.
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// sh is not looked up on PATH but taken as dir/sh, so NoPathSearch fails like a missing file. An
// escaped \" inside double quotes does not close them. An empty quoted program counts as no
// program, the same as empty or blank text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    testing::Values(
        FailureCase{"Missing", "nope.sh a", err::kFileNotFound, "'{dir}/nope.sh'"},
        FailureCase{"NoPathSearch", "sh -c true", err::kFileNotFound, "'{dir}/sh'"},
        FailureCase{"FolderOnPathMissing", "nodir/x.sh", err::kFileNotFound, "'{dir}/nodir/x.sh'"},
        FailureCase{"FileOnPathNotAFolder", "plain.sh/x", err::kFileNotFound, "{dir}/plain.sh/x"},
        FailureCase{"NotExecutable", "plain.sh", err::kPermissionDenied, "'{dir}/plain.sh'"},
        FailureCase{"Directory", "subdir x", err::kPermissionDenied,
                    "'{dir}/subdir': it is a directory"},
        FailureCase{"NotAProgram", "junk", err::kInvalidArgument, "'{dir}/junk': not a program"},
        FailureCase{"UnterminatedDoubleQuote", R"(args.sh "a b)", err::kInvalidArgument,
                    R"(Unterminated " quote in the command line 'args.sh "a b')"},
        FailureCase{"UnterminatedSingleQuote", "args.sh 'a b", err::kInvalidArgument,
                    "Unterminated ' quote in the command line 'args.sh 'a b'"},
        FailureCase{"EscapedCloseDoesNotClose", R"(args.sh "a\")", err::kInvalidArgument,
                    "Unterminated \""},
        FailureCase{"Empty", "", err::kInvalidArgument, "No program"},
        FailureCase{"OnlyBlanks", " \t\r\n ", err::kInvalidArgument, "No program"},
        FailureCase{"EmptyProgram", "'' x", err::kInvalidArgument, "No program"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

// The value of a "Name:\t<hex>" line of /proc/<pid>/status text.
uint64_t StatusMask(const std::string& status, const std::string& name) {
  size_t at = status.find(name + ":\t");
  // A missing field gives all bits set, so the expectations on it fail instead of passing on a
  // mask of zero.
  if (at == std::string::npos) return ~uint64_t{0};
  // The hex value starts right after the name, colon and tab, which is why 2 is added; stoull
  // stops at the line break.
  return std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
}

// Signal n occupies bit n-1 in these masks: SIGTERM, 15 on Linux, is bit 14, 0x4000.
uint64_t Bit(int signal) { return uint64_t{1} << (signal - 1); }

// What the started program inherits from us, seen from inside it.
TEST(StartProgramTest, ProgramGetsNullInputOurOutputAndNothingElse) {
  TempDir dir;
  // The descriptor is moved to 57 and the original is closed, so only 57 stays open without
  // close-on-exec, and the started program must not inherit it.
  int stray = open(dir.File("stray").c_str(), O_CREAT | O_WRONLY, 0600);  // not close-on-exec
  ASSERT_GE(stray, 0);
  ASSERT_EQ(dup2(stray, 57), 57);
  close(stray);
  sigset_t blocked;
  sigset_t old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  // SIGTERM is blocked and SIGPIPE ignored in this process, so the checks below show whether
  // StartProgram resets both for the child.
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  fs::path out = dir.path() / "out";
  WriteReporter(dir.path() / "env.sh", out,
                "readlink /proc/$PPID/fd/0; readlink /proc/$PPID/fd/1; "
                "test -e /proc/$PPID/fd/57 && echo stray-open || echo stray-closed");
  // The script's own shell is the process we started; the commands above
  // run in children of it and look at it through $PPID.
  WriteScript(dir.path() / "outer.sh", "'" + (dir.path() / "env.sh").string() + "'\n");
  StartProgram("outer.sh", dir.path());
  // A shell resets its signal mask, so signal state is read by a program
  // that does not: cp copies its own status.
  fs::create_symlink("/bin/cp", dir.path() / "cp");
  fs::path status_copy = dir.path() / "status";
  int cp = StartProgram("cp /proc/self/status '" + status_copy.string() + "'", dir.path());
  // The signal state and descriptor 57 are restored once both programs are started, so the rest of
  // the suite runs with the usual settings.
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(57);

  std::optional<std::string> got = WaitForFile(out);
  ASSERT_TRUE(got) << "the program did not run";
  std::string our_stdout = fs::read_symlink("/proc/self/fd/1").string();
  // The program must see /dev/null as input, this process's own output target as output, and
  // descriptor 57 closed.
  EXPECT_EQ(*got, "/dev/null\n" + our_stdout + "\nstray-closed\n");

  // Waiting until cp is collected ensures it finished writing the copy before it is read.
  ASSERT_TRUE(Eventually([&] { return Collected(cp); }));
  std::string status = test::ReadFile(status_copy);
  EXPECT_EQ(StatusMask(status, "SigBlk") & Bit(SIGTERM), 0u) << status;
  EXPECT_EQ(StatusMask(status, "SigIgn") & Bit(SIGPIPE), 0u) << status;
}

TEST(StartProgramTest, DoesNotWaitForTheProgramButCollectsItWhenItEnds) {
  TempDir dir;
  WriteScript(dir.path() / "long.sh", "exec /bin/sleep 60\n");
  int pid = StartProgram("long.sh", dir.path());
  // long.sh execs sleep, so pid stays the running program itself; kill answering 0 right after
  // StartProgram returns shows that it did not wait.
  EXPECT_EQ(kill(pid, 0), 0) << "the program should still run";
  // This still-running child must be among those recorded as awaiting collection.
  EXPECT_GE(PendingChildrenForTesting(), 1u);
  // SIGKILL ends the program at once, and the reaper must then collect a child ended by a signal.
  kill(pid, SIGKILL);
  EXPECT_TRUE(Eventually([&] { return Collected(pid); }));
}

TEST(StartProgramTest, ManyQuickProgramsAreAllCollected) {
  TempDir dir;
  WriteScript(dir.path() / "quick.sh", "exit 3\n");
  std::vector<int> pids;
  // Twenty scripts exit at nearly the same time; each must be collected, and the pending count
  // must fall back to 0.
  for (int i = 0; i < 20; ++i) pids.push_back(StartProgram("quick.sh", dir.path()));
  for (int pid : pids) EXPECT_TRUE(Eventually([&] { return Collected(pid); })) << pid;
  EXPECT_TRUE(Eventually([] { return PendingChildrenForTesting() == 0; }));
}

// The host's own children are the host's to wait for, even when they ended
// while ours were being collected.
TEST(StartProgramTest, LeavesTheHostsOwnChildrenAlone) {
  TempDir dir;
  WriteScript(dir.path() / "quick.sh", "exit 0\n");
  char arg0[] = "/bin/sh", arg1[] = "-c", arg2[] = "exit 7";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t own = -1;
  ASSERT_EQ(posix_spawn(&own, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  siginfo_t info{};
  // WNOWAIT waits until the host's own child has ended but leaves it a zombie, so it is still
  // there to be waited for while ours is collected.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(own), &info, WEXITED | WNOWAIT), 0);  // ended

  int ours = StartProgram("quick.sh", dir.path());
  ASSERT_TRUE(Eventually([&] { return Collected(ours); }));
  int status = 0;
  // The host's waitpid still finds its child with status 7, so the reaper waits only for the
  // programs it started.
  ASSERT_EQ(waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A forked host process starts programs with a reaper of its own: the
// parent's thread does not exist in it.
TEST(StartProgramTest, ForkedHostCollectsItsOwnPrograms) {
  TempDir dir;
  WriteScript(dir.path() / "quick.sh", "exit 0\n");
  // Starting a program first makes sure the parent's reaper is running when the fork happens.
  StartProgram("quick.sh", dir.path());  // the parent's reaper is running
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int pid = StartProgram("quick.sh", dir.path());
    bool ok = Eventually([&] { return Collected(pid) && PendingChildrenForTesting() == 0; });
    // _exit leaves the forked copy without running the test framework's exit handlers or
    // destructors; the result goes back through the exit status.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessStarterTest, CanBeReplacedAndRestored) {
  struct Recorder : ProcessStarter {
    int Start(const std::string& command_line, const fs::path& folder) override {
      seen = command_line + " @ " + folder.string();
      // The recorder starts nothing and returns a fixed pid, so the test shows that calls reach
      // whichever starter is installed.
      return 4242;
    }
    std::string seen;
  };
  auto recorder = std::make_shared<Recorder>();
  std::shared_ptr<ProcessStarter> previous = SetProcessStarter(recorder);
  EXPECT_EQ(CurrentProcessStarter().Start("x y", "/opt"), 4242);
  EXPECT_EQ(recorder->seen, "x y @ /opt");
  // nullptr puts back the default, a PosixProcessStarter.
  SetProcessStarter(nullptr);
  EXPECT_NE(dynamic_cast<PosixProcessStarter*>(&CurrentProcessStarter()), nullptr);
  // The starter in place before the test is reinstalled so that later tests use it.
  SetProcessStarter(previous);
}

}  // namespace
}  // namespace zep::shell
