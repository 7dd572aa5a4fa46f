// One Duktape heap with everything a ScriptControl runs in it: the global
// objects the host added, the code, the wrappers of dispatch objects, and
// the guards that keep a misbehaving script from harming the host process.
//
// ScriptControl owns one Engine at a time and makes a new one after Reset or
// after the old one failed. Use (all on the thread that created the control):
//
//   Engine engine(&options);
//   engine.DefineGlobal("Application", app);   // throws zep::Error
//   engine.AddCode("function f(a) { return a + 1; }");
//   Variant r = engine.Run("f", {Variant::I4(1)});
//
// The guards:
//  - Memory: every allocation of the heap is counted against
//    options.memory_limit; past it Duktape reports "alloc failed", which
//    reaches the caller as out of memory (7).
//  - Time: while a call from the host runs, the interpreter asks
//    zep_script_timeout_check() now and then; past the deadline a script
//    cannot go on (not even in a catch or finally block) and the call
//    raises err::kTimeout. Time spent inside our own C++ code (a member of
//    a dispatch object, a message box) and in the regular expression engine
//    is not interrupted.
//  - Fatal errors: Duktape's fatal handler jumps back to the outermost call
//    from the host, which frees the whole heap at once (the allocator keeps
//    every block on a list) and raises err::kEngineFailure. The Engine is
//    then broken(); the control makes a new one on next use.
//  - Nesting: a script that calls the host that calls a script again may
//    nest kMaxNesting deep; deeper raises out of stack space (28).
//
// The bridge between JavaScript values and automation values (bridge.h)
// uses the internals below the "bridge" line.
#ifndef ZEPPROC_PLATFORM_SCRIPT_ENGINE_H_
#define ZEPPROC_PLATFORM_SCRIPT_ENGINE_H_

#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/script/duktape_env.h"
#include "platform/script/engine_options.h"
#include "zepproc/object.hpp"

namespace zep::script {

// A dispatch object as a script holds it: the target of one wrapper proxy.
struct Wrapped {
  DispatchPtr object;
  const ClassInfo* cls = nullptr;  // our own objects' member table, else null
};

class Engine {
 public:
  static constexpr int kMaxNesting = 32;

  // Creates the heap and the built-in globals. Throws zep::Error.
  explicit Engine(const EngineOptions* options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Makes `object` a global variable of the scripts (replacing any other).
  void DefineGlobal(const std::string& name, const DispatchPtr& object);
  // Compiles `code` and runs it at global level.
  void AddCode(std::string_view code);
  // Compiles `code` as AddCode does, raising the same syntax error, and
  // runs none of it.
  void Compile(std::string_view code);
  // Calls the global function `procedure`; returns its value converted to a
  // variant. Trailing Missing parameters are left out of the call.
  Variant Run(const std::string& procedure, const std::vector<Variant>& params);

  // A call from the host is in progress (Reset must wait).
  bool running() const { return depth_ > 0; }
  // A fatal error destroyed the heap; nothing more can run in this engine.
  bool broken() const { return ctx_ == nullptr; }
  // Wrappers alive (for tests of object lifetime).
  size_t wrapper_count() const { return wrappers_.size(); }

  // The source of errors that the scripts raise, e.g.
  // "ZEPPROC.ScriptControl JScript runtime error".
  std::string ErrorSource(bool compilation) const;

  // ---- bridge ---------------------------------------------------------------
  // The engine that owns a context.
  static Engine& Of(duk_context* ctx);
  const EngineOptions& options() const { return *options_; }

  // Registers a dispatch object for a new wrapper; returns its id.
  double AddWrapped(DispatchPtr object);
  // The wrapped object behind wrapper id `id`, or null when it is gone.
  Wrapped* FindWrapped(double id);
  void DropWrapped(double id);

  // Objects stored in the heap's stash at creation, pushed without lookup.
  void* proxy_handler = nullptr;     // the traps of every wrapper
  void* finalizer = nullptr;         // releases a wrapper's reference
  void* date_ctor = nullptr;         // Date, as the heap was made
  void* date_get_time = nullptr;     // Date.prototype.getTime
  void* object_to_string = nullptr;  // Object.prototype.toString
  void* array_prototype = nullptr;   // the original Array.prototype
  void* object_prototype = nullptr;  // the original Object.prototype
  // Text on its way into the heap: a push may fail with a Duktape error,
  // which must not skip the destructor of a local string.
  std::string scratch;

  // The heap's bookkeeping; the user data of Duktape's callbacks.
  struct HeapState {
    Engine* engine = nullptr;
    // Memory: blocks on a doubly linked list so that a failed heap can be
    // freed without Duktape's help.
    struct Block;
    Block* blocks = nullptr;
    size_t used = 0;
    size_t limit = 0;
    bool limit_hit = false;
    // Time: the deadline of the running call from the host.
    bool has_deadline = false;
    std::chrono::steady_clock::time_point deadline;
    bool timed_out = false;
    uint32_t alloc_ticks = 0;  // allocations since the time was last looked at
    // Fatal errors jump here (the outermost call from the host).
    std::jmp_buf* fatal_jump = nullptr;
    char fatal_message[256] = {};

    void FreeAll() noexcept;
  };

 private:
  // Runs `fn` under duk_safe_call (taking `nargs` values off the stack),
  // with the fatal-error guard when this is the outermost call. Returns
  // DUK_EXEC_SUCCESS leaving nothing on the stack, DUK_EXEC_ERROR leaving
  // the thrown value, or kFatal after a fatal error (the heap is then gone).
  static constexpr int kFatal = -1;
  int Protected(duk_safe_call_function fn, void* udata, duk_idx_t nargs);
  // Throws the error at the top of the stack (popping it) as a zep::Error.
  [[noreturn]] void ThrowScriptError(bool compilation, const std::string& procedure);
  [[noreturn]] void ThrowFatal();
  // AddCode, or Compile when `run` is false.
  void Load(std::string_view code, bool run);
  // Entry and exit of a call from the host: nesting, deadline, memory flag.
  void Enter();
  void Leave() noexcept;
  void Destroy() noexcept;

  const EngineOptions* options_;
  HeapState state_;
  duk_context* ctx_ = nullptr;
  int depth_ = 0;
  std::unordered_map<double, Wrapped> wrappers_;
  double next_id_ = 1;
};

// ---- bridge (bridge_*.cc) --------------------------------------------------
// Functions whose names end in "Unsafe" may raise Duktape errors: call them
// only inside a safe call, from frames that hold no C++ objects.

// Defines the globals scripts have besides the host's objects: ActiveXObject,
// Enumerator, alert, confirm, prompt; and stashes what the bridge needs.
void InstallBuiltinsUnsafe(duk_context* ctx, Engine& engine);
// Replaces Array.prototype.join with one that takes time linear in its
// result and stops with the time-out (array_join.cc).
void InstallArrayJoinUnsafe(duk_context* ctx, Engine& engine);
// Pushes the JavaScript value of `v`.
void PushVariantUnsafe(duk_context* ctx, Engine& engine, const Variant& v);
// The automation value of the JavaScript value at `idx`, stored in *out as
// the last step.
void ReadVariantUnsafe(duk_context* ctx, Engine& engine, duk_idx_t idx, Variant* out);
// Throws a JavaScript error of class `code` (DUK_ERR_TYPE_ERROR, ...) whose
// lineNumber is that of the script line running, not of our C++ code.
[[noreturn]] void ThrowUnsafe(duk_context* ctx, duk_errcode_t code, const char* message);
// Pushes a JavaScript Error carrying the number, description and source of
// `e`, its lineNumber that of the innermost script line running.
void PushErrorUnsafe(duk_context* ctx, const Error& e);

// Text between the two sides: Duktape keeps characters outside the Basic
// Multilingual Plane as surrogate pairs (CESU-8); automation text is UTF-8.
std::string ToCesu8(std::string_view utf8);
std::string ToUtf8(std::string_view cesu8);

// For tests: while on, new heaps have a global function __zepFatal(message)
// that raises a Duktape fatal error, to show that the host survives one.
void EnableFatalProbeForTesting(bool on);
bool FatalProbeEnabled();

}  // namespace zep::script

#endif  // ZEPPROC_PLATFORM_SCRIPT_ENGINE_H_
