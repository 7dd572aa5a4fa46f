// Running programs from the command-line tests: the real zepproc binary (or
// sqlite3) started without a shell, stdin from /dev/null, stdout and stderr
// caught, judged by exit status and output.
#ifndef ZEPPROC_TESTS_CLI_CLI_RUNNER_H_
#define ZEPPROC_TESTS_CLI_CLI_RUNNER_H_

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zep::test {

struct Outcome {
  int status = -1;  // exit status; 128 + signal number when a signal ended it
  std::string out, err;
};

struct ChildSetup {
  std::filesystem::path cwd;                             // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
};

// Starts `program` (searched in PATH when it has no '/') and waits for it.
Outcome Spawn(const std::string& program, const std::vector<std::string>& args,
              const ChildSetup& setup = {});
// The zepproc command of this build.
Outcome Zepproc(const std::vector<std::string>& args, const ChildSetup& setup = {});
// Runs SQL on a database file through the sqlite3 command (creating the file
// when needed) and returns what it printed.
std::string Sqlite(const std::string& db, const std::string& sql);
// The words joined by single blanks.
std::string Join(const std::vector<std::string>& words);

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_CLI_CLI_RUNNER_H_
