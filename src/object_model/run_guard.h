// Keeps the long operations of one Application from re-entering each other.
//
// A run (Start), a task list (Tasks.Process), a link phase
// (ExternalLinks.Update) and a compaction (AutoCompacts.Process) each hold a
// RunGuard on their Application for as long as they work. While one is held,
// a second of these operations on the same Application -- called from a
// script task, a plugin or an event handler -- raises instead of starting: a
// nested list would open a transaction inside the one in progress, a nested
// Start would read another definition file and open another database in the
// middle of the run, and a task list that processes itself would recurse
// until the stack runs out. Start hands its own phases in with Lend.
//
// Objects live on one thread (apartment model), so the record of busy
// Applications is per thread and nothing locks.
#ifndef ZEPPROC_OBJECT_MODEL_RUN_GUARD_H_
#define ZEPPROC_OBJECT_MODEL_RUN_GUARD_H_

#include <utility>

namespace zep {

class Application;

// "Can't perform requested operation": the number a refused re-entry raises.
inline constexpr int kErrOperationRefused = 17;

class RunGuard {
 public:
  // Marks `app` busy with `operation` ("Tasks.Process") until the guard goes.
  // Raises kErrOperationRefused, naming both operations, when `app` is busy
  // already and its holder lent it no pass; then nothing is marked.
  RunGuard(const Application* app, const char* operation);
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // Runs `phase` with one pass: the first guard taken on this Application
  // inside it gets in (and works under this guard's mark); every later one
  // is refused as usual.
  template <class F>
  decltype(auto) Lend(F&& phase) {
    struct Closed {
      RunGuard* g;
      ~Closed() { g->SetPass(false); }
    } closed{this};
    SetPass(true);
    return std::forward<F>(phase)();
  }

 private:
  void SetPass(bool open);

  const Application* app_;
  bool holder_ = false;                    // false when this guard came in on a lent pass
  const char* outer_operation_ = nullptr;  // the lender's, given back at the end
};

}  // namespace zep

#endif  // ZEPPROC_OBJECT_MODEL_RUN_GUARD_H_
