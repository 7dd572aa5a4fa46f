/*
 * Starts a program from one command line with posix_spawn, hands its pid to the background
 * collector, and raises zep::Error when it cannot start. StartProgram splits the line, resolves
 * the first part with ProgramPath, builds a null-terminated argv over those strings, and has
 * SpawnSetup fill the spawn attributes before the call. Any nonzero code from setup or spawn goes
 * to FailToStart, which maps it to an error number and reason. A process-wide ProcessStarter slot,
 * guarded by g_starter_mu, lets callers swap StartProgram for a test double.
 */
#include "platform/shell/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "zepproc/error.hpp"

// The environment the child inherits, passed as posix_spawn's envp.
extern char** environ;

namespace zep::shell {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  // Runs whether Prepare or posix_spawn failed, because the object lives on StartProgram's stack.
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  // A copy would destroy the same posix_spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Fills in what every started program gets; returns 0 or an errno value.
  int Prepare() {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Hosts often ignore SIGPIPE; a program expects the default.
    sigaddset(&defaults, SIGPIPE);
    // Each step runs only while the previous ones returned 0, and the first nonzero code is what
    // Prepare returns; the empty mask means the child blocks no signal, whatever the starting
    // thread blocks.
    int rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc == 0) {
      // Descriptor 0 in the child is reopened on /dev/null, replacing whatever standard input this
      // process has.
      rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // Runs after the open above and closes every descriptor from 3 upward in the child, leaving
    // only stdin, stdout and stderr.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    return rc;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// False also when stat fails, so a missing path keeps the system's reason.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Codes not listed keep kInvalidArgument and the system's message. Example: EACCES for a path that
// is a folder gives kPermissionDenied with the reason "it is a directory".
[[noreturn]] void FailToStart(int error, const std::string& program) {
  int32_t number = err::kInvalidArgument;
  std::string reason = std::error_code(error, std::generic_category()).message();
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      number = err::kFileNotFound;
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      number = err::kPermissionDenied;
      if (IsDirectory(program)) reason = "it is a directory";
      break;
    case ENOEXEC:
      reason = "not a program this system can run (" + reason + ")";
      break;
    case ENOMEM:
    case EAGAIN:
      number = err::kOutOfMemory;
      break;
    default:
      break;
  }
  throw Error(number, kStartProgramSource, "Cannot start the program '" + program + "': " + reason);
}

}  // namespace

int StartProgram(const std::string& command_line, const std::filesystem::path& folder) {
  std::vector<std::string> parts = SplitCommandLine(command_line, kStartProgramSource);
  // SplitCommandLine throws rather than return no parts, so front() is valid; an empty first part
  // comes from a lone "" or ''.
  if (parts.front().empty()) {
    throw Error(err::kInvalidArgument, kStartProgramSource,
                "No program named in the command line '" + command_line + "'");
  }
  // From here the first part is both the path given to posix_spawn and argv[0].
  parts.front() = ProgramPath(folder, parts.front()).native();
  const std::string& program = parts.front();

  std::vector<char*> argv;
  argv.reserve(parts.size() + 1);
  // The pointers go into the strings held by parts, which must not change until the spawn; the
  // trailing nullptr ends the list.
  for (std::string& part : parts) argv.push_back(part.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  int rc = setup.Prepare();
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: the program is the path we built, never
  // one found on PATH. glibc reports a failed exec here and collects that child.
  if (rc == 0) {
    rc = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  if (rc != 0) FailToStart(rc, program);
  // Reached only when the spawn succeeded; from then on the collector waits for this pid.
  ReapWhenDone(pid);
  return pid;
}

int PosixProcessStarter::Start(const std::string& command_line,
                               const std::filesystem::path& folder) {
  return StartProgram(command_line, folder);
}

namespace {

std::mutex g_starter_mu;

std::shared_ptr<ProcessStarter>& StarterSlot() {
  // Allocated once and never freed, so the slot stays usable during static destruction; the local
  // static is initialised once even with several threads.
  static auto* slot = new std::shared_ptr<ProcessStarter>(std::make_shared<PosixProcessStarter>());
  return *slot;
}

}  // namespace

ProcessStarter& CurrentProcessStarter() {
  std::lock_guard<std::mutex> lock(g_starter_mu);
  // The lock covers only reading the slot; the reference is used afterwards without it, hence the
  // header's rule on replacing.
  return *StarterSlot();
}

std::shared_ptr<ProcessStarter> SetProcessStarter(std::shared_ptr<ProcessStarter> starter) {
  // A null argument installs a fresh PosixProcessStarter, built before the lock is taken; the
  // previous starter is returned so a caller can restore it.
  if (!starter) starter = std::make_shared<PosixProcessStarter>();
  std::lock_guard<std::mutex> lock(g_starter_mu);
  return std::exchange(StarterSlot(), std::move(starter));
}

}  // namespace zep::shell
