// The collector of the programs StartProgram started; the contract is in process.h.

#include "platform/shell/process.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zep::shell {
namespace {

// How often pids without a process descriptor are checked.
constexpr int kPollMillis = 50;
// waitid() id type for a process descriptor (kernel 5.4 and later).
constexpr int kIdTypePidFd = 3;

struct Pending {
  pid_t pid;
  int pidfd;  // -1 when the kernel gave none; then waitpid(pid) is used
};

// The reaper of one process. A forked child finds its parent's reaper (with
// the parent's pids and possibly a mutex some other thread held at the fork)
// and replaces it with one of its own; the old one is left untouched.
struct Reaper {
  explicit Reaper(pid_t owner_pid)
      : owner(owner_pid), wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Reaper() {
    if (wake_fd >= 0) close(wake_fd);
  }

  const pid_t owner;
  const int wake_fd;  // counts additions; -1 when none could be made
  std::mutex mu;
  std::vector<Pending> pending;  // guarded by mu
  bool running = false;          // guarded by mu; the thread, once started, never ends
};

std::atomic<Reaper*> g_reaper{nullptr};

Reaper* GetReaper() {
  const pid_t me = getpid();
  for (;;) {
    Reaper* current = g_reaper.load(std::memory_order_acquire);
    if (current != nullptr && current->owner == me) return current;
    auto* fresh = new Reaper(me);
    // A reaper inherited through fork is deliberately leaked: its state
    // belongs to the parent and may be mid-update.
    if (g_reaper.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
  }
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by default
#else
  (void)pid;
  return -1;
#endif
}

// Collects `p` when it has ended. True when it needs no more waiting: it was
// collected here, or someone else already did.
bool TryReap(Pending& p) {
  if (p.pidfd >= 0) {
    siginfo_t info{};
    int rc = waitid(static_cast<idtype_t>(kIdTypePidFd), static_cast<id_t>(p.pidfd), &info,
                    WEXITED | WNOHANG);
    if (rc == 0 && info.si_pid == 0) return false;  // still running
    if (rc < 0 && errno == EINTR) return false;
    if (rc < 0 && errno == EINVAL) {
      // A kernel with pidfd_open but no waitid on descriptors: use the pid.
      close(p.pidfd);
      p.pidfd = -1;
    } else {
      close(p.pidfd);
      p.pidfd = -1;
      return true;
    }
  }
  int status = 0;
  pid_t rc = waitpid(p.pid, &status, WNOHANG);
  if (rc == 0) return false;
  if (rc < 0 && errno == EINTR) return false;
  return true;  // collected, or ECHILD: not ours to wait for any more
}

[[noreturn]] void Run(Reaper* r) {
  std::vector<pollfd> fds;
  for (;;) {
    bool timed = r->wake_fd < 0;
    {
      std::lock_guard<std::mutex> lock(r->mu);
      std::erase_if(r->pending, [](Pending& p) { return TryReap(p); });
      fds.assign(1, pollfd{r->wake_fd, POLLIN, 0});
      for (const Pending& p : r->pending) {
        if (p.pidfd >= 0) {
          fds.push_back(pollfd{p.pidfd, POLLIN, 0});
        } else {
          timed = true;
        }
      }
    }
    int rc = poll(fds.data(), fds.size(), timed ? kPollMillis : -1);
    if (rc < 0 && errno != EINTR) {
      // Out of resources for poll; try again later rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
    }
    if (rc > 0 && (fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      ssize_t ignored = read(r->wake_fd, &count, sizeof count);
      (void)ignored;
    }
  }
}

// Starts the thread with every signal blocked, so that signals meant for the
// host are never delivered to it.
void StartThread(Reaper* r) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread(Run, r).detach();
    r->running = true;
  } catch (...) {
    // No thread now; the next ReapWhenDone tries again and the pid waits.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void ReapWhenDone(pid_t pid) noexcept {
  try {
    Reaper* r = GetReaper();
    int pidfd = OpenPidFd(pid);
    {
      std::lock_guard<std::mutex> lock(r->mu);
      try {
        r->pending.push_back(Pending{pid, pidfd});
      } catch (...) {
        if (pidfd >= 0) close(pidfd);
        throw;
      }
      if (!r->running) StartThread(r);
    }
    if (r->wake_fd >= 0) {
      uint64_t one = 1;
      ssize_t ignored = write(r->wake_fd, &one, sizeof one);
      (void)ignored;
    }
  } catch (...) {
    // Out of memory: the child stays a zombie until the host ends, which is
    // better than failing a start that already happened.
  }
}

size_t PendingChildrenForTesting() {
  Reaper* r = GetReaper();
  std::lock_guard<std::mutex> lock(r->mu);
  return r->pending.size();
}

}  // namespace zep::shell
