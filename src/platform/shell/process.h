// Starting programs named in definition files.
//
// A task may run a program: one command line, split by the rules below (never
// by a shell), with the program looked up in the folder the definition file
// chose. The program runs on its own; zepproc does not wait for it, but
// collects it when it ends, so a long-lived host never gathers zombies.
//
//   int pid = zep::shell::StartProgram("export.sh --all \"two words\"", folder);
//
// Command line rules. The parts go to the program unchanged, so `$HOME`, `;`,
// `*` or `|` are plain text:
//   * Blanks (space, tab, CR, LF) separate parts; runs of them count once,
//     leading and trailing ones are ignored.
//   * "double quotes" group blanks into one part and are removed. Inside them
//     \" stands for " and \\ for \; any other backslash is kept as is.
//   * 'single quotes' group literally: everything up to the next ' is kept.
//   * Outside quotes every other character, backslash included, is literal.
//   * Quoted and unquoted pieces that touch form one part: a"b c"d is "ab cd";
//     "" or '' alone is an empty part.
//   * A quote left open is an error, as is a line with no program.
//
// Collecting. Every started pid goes to one background thread, started on
// first use and then parked for the life of the process, that waits for
// exactly those pids: it never waits for "any child" and installs no SIGCHLD
// handler, so the host's own children and child handling are left alone. It
// sleeps in poll() on process descriptors (pidfd_open), which cannot be
// confused with a later process reusing the pid; without them it checks with
// waitpid(pid, WNOHANG) every 50 ms while any is pending. A child someone else
// already collected (the host ignores SIGCHLD) is dropped. A forked host
// starts with an empty list of its own.
//
// Callers that should be testable without real programs take a
// ProcessStarter (or use CurrentProcessStarter()) rather than StartProgram.
#ifndef ZEPPROC_PLATFORM_SHELL_PROCESS_H_
#define ZEPPROC_PLATFORM_SHELL_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zep::shell {

// Source of the errors StartProgram raises.
inline constexpr const char* kStartProgramSource = "ZEPPROC.Shell.StartProgram";

// Starts the program of `command_line` and returns its pid at once.
//
// The program is ProgramPath(folder, first part), never searched on PATH. It
// gets the other parts as arguments (argv[0] is the program path), this
// process's environment, /dev/null as standard input, this process's standard
// output and error, an empty signal mask and default SIGPIPE handling, and no
// other open descriptor of this process (so it cannot hold our files or pipes
// open). It is started with posix_spawn, in this process's process group.
//
// Throws zep::Error with source kStartProgramSource and a description naming
// the program path (or the command line) and the reason:
//   kInvalidArgument (5)   unterminated quote, no program, not a program the
//                          system can run (no #! line, wrong format), other failures
//   kFileNotFound (53)     the program or a folder on its path does not exist
//   kPermissionDenied (70) not executable, a directory, or a folder not searchable
//   kOutOfMemory (7)       the system lacks memory or process slots
int StartProgram(const std::string& command_line, const std::filesystem::path& folder);

// The parts of `command_line` by the rules above; never empty. Errors carry
// `source` as their source.
// Throws zep::Error(kInvalidArgument) naming the command line on an
// unterminated quote or when there is no part at all.
std::vector<std::string> SplitCommandLine(std::string_view command_line, const std::string& source);

// The file a program token names. An absolute token ("/opt/jobs/x.sh") is
// taken as it is. A relative one is `folder`, a '/', then `program` joined as
// text, ".." kept (the folder a definition file chose is where its programs
// are looked for); an empty folder leaves it relative to the current folder.
std::filesystem::path ProgramPath(const std::filesystem::path& folder, const std::string& program);

// Takes over waiting for `pid`, a child this process started that nobody
// waits for. Returns at once; never throws. Thread-safe.
void ReapWhenDone(pid_t pid) noexcept;

// Number of children handed to ReapWhenDone (StartProgram's included) that
// have not been collected yet. Tests poll it, with a deadline.
size_t PendingChildrenForTesting();

// How callers start programs; replaceable so their tests can see what would
// be started without starting it.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Same contract as StartProgram.
  virtual int Start(const std::string& command_line, const std::filesystem::path& folder) = 0;
};

// The real starter: StartProgram.
class PosixProcessStarter final : public ProcessStarter {
 public:
  int Start(const std::string& command_line, const std::filesystem::path& folder) override;
};

// The process-wide starter; a PosixProcessStarter unless one was installed.
// The reference stays valid until the starter is replaced: install and
// restore only while no other thread is starting programs.
ProcessStarter& CurrentProcessStarter();
// Installs `starter` (null restores the real one) and returns the previous one.
std::shared_ptr<ProcessStarter> SetProcessStarter(std::shared_ptr<ProcessStarter> starter);

}  // namespace zep::shell

#endif  // ZEPPROC_PLATFORM_SHELL_PROCESS_H_
