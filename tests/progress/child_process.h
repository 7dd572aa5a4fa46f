// Scenarios that need a process of their own (a fresh address space without
// Qt, a controlling terminal, a death by signal) run in a new process of this
// same test program. A test file declares each scenario at namespace scope:
//
//   const bool kNoQt = RunIfChild("no-qt", &NoQtScenario);
//
// In the process started for that scenario (ZEP_PROGRESS_CHILD=no-qt) the
// body runs before main and the process ends with its result; in any other
// process the line does nothing. The test itself starts the child with
// StartChild and reads its end with WaitChild.
#ifndef ZEPPROC_TESTS_PROGRESS_CHILD_PROCESS_H_
#define ZEPPROC_TESTS_PROGRESS_CHILD_PROCESS_H_

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zep::test {

inline constexpr const char* kChildVariable = "ZEP_PROGRESS_CHILD";

inline bool RunIfChild(const char* scenario, int (*body)()) {
  const char* wanted = std::getenv(kChildVariable);
  if (wanted != nullptr && std::strcmp(wanted, scenario) == 0) {
    const int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  return true;
}

struct ChildOptions {
  // Environment changes: "NAME=value" sets, a bare "NAME" removes.
  std::vector<std::string> env;
  // Standard input, output and error of the child; -1 keeps the test's.
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
  // Makes `terminal_fd` the child's controlling terminal (and its standard
  // input, output and error). Without one the child has no terminal at all.
  int terminal_fd = -1;
};

// Starts this program for `scenario`; returns the child's process id, or -1.
inline pid_t StartChild(const std::string& scenario, const ChildOptions& options) {
  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls are allowed (the test process may have threads).
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> changes = options.env;
  changes.push_back(std::string(kChildVariable) + "=" + scenario);
  for (const std::string& change : changes) {
    const std::string name = name_of(change);
    std::erase_if(env, [&](const std::string& e) { return name_of(e) == name; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  static char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};

  const pid_t pid = fork();
  if (pid != 0) return pid;
  int in = options.stdin_fd, out = options.stdout_fd, err = options.stderr_fd;
  // A session of its own: the child never reaches the terminal of whoever
  // runs the tests, only the one it is given.
  setsid();
  if (options.terminal_fd >= 0) {
    if (ioctl(options.terminal_fd, TIOCSCTTY, 0) != 0) _exit(120);
    in = out = err = options.terminal_fd;
  }
  if (in >= 0) dup2(in, 0);
  if (out >= 0) dup2(out, 1);
  if (err >= 0) dup2(err, 2);
  execve(self, argv, envp.data());
  _exit(121);
}

// Waits for the child; its wait status.
inline int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_PROGRESS_CHILD_PROCESS_H_
