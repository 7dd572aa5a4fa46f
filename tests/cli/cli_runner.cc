/*
 * Runs a program as a child process, without a shell, and collects its exit status and output.
 * Spawn builds the child's environment from the test's own with the entries of ChildSetup::env
 * replaced or added. It sends stdin from /dev/null and catches stdout and stderr in files in a
 * temporary folder, which are read once the child has ended. Zepproc and Sqlite are thin wrappers
 * that fix the program and pass the arguments through.
 */
#include "cli/cli_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "test_util.h"

extern char** environ;

namespace zep::test {

namespace fs = std::filesystem;

// Starts `program` (searched in PATH when it has no '/') without a shell,
// stdin from /dev/null, stdout and stderr caught in files, and waits for it.
Outcome Spawn(const std::string& program, const std::vector<std::string>& args,
              const ChildSetup& setup) {
  TempDir io;
  std::string out_file = io.File("out"), err_file = io.File("err");
  std::vector<std::string> env_text;
  // Each inherited entry whose name is set in setup.env is dropped. rfind(name + "=", 0) == 0 is a
  // prefix test: {"DISPLAY", ""} drops "DISPLAY=:0" and then adds "DISPLAY=", a variable that is
  // set but empty rather than absent.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : setup.env) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [name, value] : setup.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
  for (auto& e : env_text) envp.push_back(e.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  envp.push_back(nullptr);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The capture files are new in a fresh folder, so no O_TRUNC is needed.
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT, 0600);
  if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  pid_t pid = -1;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
               : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome o;
  if (rc != 0) {
    // On a failed start the Outcome keeps status -1 and empty output.
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return o;
  }
  int wstatus = 0;
  // waitpid is repeated only when a signal interrupted it.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9), for example, gives 137.
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.out = ReadFile(out_file);
  o.err = ReadFile(err_file);
  return o;
}

Outcome Zepproc(const std::vector<std::string>& args, const ChildSetup& setup) {
  return Spawn((BinaryDir() / "zepproc").string(), args, setup);
}

// Runs SQL on a database file through the sqlite3 command (creating the file
// when needed) and returns what it printed.
std::string Sqlite(const std::string& db, const std::string& sql) {
  Outcome o = Spawn("sqlite3", {db, sql});
  EXPECT_EQ(o.status, 0) << sql << "\n" << o.err;
  return o.out;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  // {"querydef", "set"} gives "querydef set", and an empty list gives "".
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace zep::test
