/*
 * Checks where running code reports its own file to be: the executable for statically linked code
 * and the shared library for code built into one, whatever the current folder. It also checks how
 * the process's argument list is read. CommandLineArgsFrom is fed temporary files in the
 * NUL-separated layout of /proc cmdline text, including files that cannot be read.
 */
#include "platform/shell/module_info.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

// POSIX defines this variable without every header declaring it; posix_spawnp below passes it so
// the child sees this process's environment.
extern char** environ;

namespace zep::shell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;
using namespace std::string_literals;

TEST(ModuleFileTest, IsThisExecutableWhenLinkedStatically) {
  // canonical resolves the link, so the expectation holds only if ModuleFile also returns a fully
  // resolved path.
  fs::path exe = fs::canonical("/proc/self/exe");
  EXPECT_EQ(ModuleFile(), exe);
  EXPECT_EQ(ModuleFolder(), exe.parent_path());
}

TEST(ModuleFileTest, DoesNotDependOnTheCurrentFolder) {
  fs::path before = ModuleFile();
  fs::path cwd = fs::current_path();
  TempDir dir;
  fs::current_path(dir.path());
  fs::path after = ModuleFile();
  // The folder is put back before the check, so a failing expectation cannot leave later tests
  // running in the deleted temporary folder.
  fs::current_path(cwd);
  EXPECT_EQ(after, before);
}

// Runs a program found on PATH and waits for it; the exit status, or -1.
int RunAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The arguments are copied because posix_spawnp takes char* while data() of a const string gives
  // const char*; argv points into this copy, which must outlive the call.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal gives -1, the same as a failed spawn or wait.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The module file seen from code inside a shared library is that library,
// not the program that loaded it. The library is built here from the same
// source, and loaded through a symbolic link that must come out resolved.
TEST(ModuleFileTest, IsTheSharedLibraryThatHoldsTheCode) {
  TempDir dir;
  // The static string keeps the returned pointer valid after the call returns, and extern "C"
  // keeps the name unmangled for dlsym.
  WriteFile(dir.path() / "shim.cc", R"(
#include <string>
#include "platform/shell/module_info.h"
extern "C" const char* ShimModuleFile() {
  static const std::string file = zep::shell::ModuleFile().string();
  return file.c_str();
}
)");
  fs::path lib = dir.path() / "libshim.so";
  fs::path src = test::SourceDir();
  int rc = RunAndWait({"c++", "-std=c++20", "-shared", "-fPIC", "-I" + (src / "src").string(),
                       "-I" + (src / "include").string(), (dir.path() / "shim.cc").string(),
                       (src / "src/platform/shell/module_info.cc").string(), "-o", lib.string(),
                       "-ldl"});
  // A -1 from RunAndWait is read as no compiler on PATH, so the test is skipped rather than
  // failed.
  if (rc == -1) GTEST_SKIP() << "no C++ compiler on PATH to build the test library";
  ASSERT_EQ(rc, 0) << "building " << lib;
  fs::create_symlink(lib, dir.path() / "link.so");

  // Loading through link.so and comparing with canonical(lib) shows that ModuleFile reports the
  // resolved library file, not the link it was loaded by.
  void* handle = dlopen((dir.path() / "link.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(handle, "ShimModuleFile"));
  ASSERT_NE(fn, nullptr) << dlerror();
  EXPECT_EQ(fs::path(fn()), fs::canonical(lib));
  // The library is closed only after the comparison, since the returned text lives in the
  // library's static string.
  dlclose(handle);
}

TEST(CommandLineArgsTest, AreTheArgumentsThisProcessWasStartedWith) {
  // GetArgvs holds the argv gtest received at start-up, so both must list the same words in the
  // same order.
  EXPECT_EQ(CommandLineArgs(), testing::internal::GetArgvs());
}

struct CmdlineCase {
  const char* name;
  std::string content;
  std::vector<std::string> expected;
};

class CommandLineArgsFromTest : public testing::TestWithParam<CmdlineCase> {};

TEST_P(CommandLineArgsFromTest, SplitsAtNul) {
  TempDir dir;
  WriteFile(dir.path() / "cmdline", GetParam().content);
  EXPECT_EQ(CommandLineArgsFrom(dir.path() / "cmdline"), GetParam().expected);
}

// An empty string between two NULs stays an empty argument, and a last piece without a final NUL
// is still kept.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CommandLineArgsFromTest,
    testing::Values(
        CmdlineCase{"Empty", "", {}}, CmdlineCase{"ProgramOnly", "prog\0"s, {"prog"}},
        CmdlineCase{"BlanksAndEmptyArgumentsKept", "prog\0a b\0\0c\0"s, {"prog", "a b", "", "c"}},
        CmdlineCase{"RewrittenWithoutFinalNul", "prog\0tail"s, {"prog", "tail"}}),
    [](const testing::TestParamInfo<CmdlineCase>& p) { return p.param.name; });

TEST(CommandLineArgsFromTest, UnreadableFilesGiveNoArguments) {
  TempDir dir;
  EXPECT_THAT(CommandLineArgsFrom(dir.path() / "missing"), testing::IsEmpty());
  // Both a missing file and a folder, which cannot be read as a file, give an empty list rather
  // than an error.
  EXPECT_THAT(CommandLineArgsFrom(dir.path()), testing::IsEmpty());
}

}  // namespace
}  // namespace zep::shell
