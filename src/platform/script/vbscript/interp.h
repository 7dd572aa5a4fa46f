// One VBScript interpreter: the global variables and procedures that the
// code added so far defines, the objects the host added, the Err object,
// and the guards of a call from the host (time-out, stack depth).
//
// ScriptControl owns one at a time, made on first use and dropped by Reset:
//
//   Interp in(&options);
//   in.AddObject("Application", app);
//   in.AddCode(text, "nightly.scr");   // defines Subs and runs global code
//   Value r = in.Run("Main", {});      // throws VbError / VbSyntaxError
//
// All on the thread that created it. Run and AddCode may nest (a script
// calls the host which runs a script again).
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_INTERP_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_INTERP_H_

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/script/vbscript/ast.h"
#include "platform/script/vbscript/obj.h"

namespace zep::script {
struct EngineOptions;
}

namespace zep::vbs {

class Interp;
class ClassInstance;

// A syntax error: where and what was expected.
struct VbSyntaxError {
  std::string description;  // "Expected 'Then' but found 'x'"
  int line = 0;
  int column = 0;
};

// The running procedure (or the global code) and its variables.
struct Frame {
  Interp* in = nullptr;
  Proc* proc = nullptr;       // null: global code
  std::vector<Value*> slots;  // a ByRef parameter points at the caller's variable
  std::unique_ptr<Value[]> store;
  ClassInstance* me = nullptr;
  bool resume_next = false;  // On Error Resume Next
  std::vector<Value> with;   // the objects of the enclosing With blocks
};

// The state of the Err object.
struct ErrState {
  int32_t number = 0;
  std::string description, source;
  int line = 0;
  void Clear() { *this = ErrState(); }
};

class Interp {
 public:
  explicit Interp(const script::EngineOptions* options);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  void AddObject(const std::string& name, const DispatchPtr& object);
  // Parses `code` and runs its global statements.
  void AddCode(std::string_view code);
  Value Run(const std::string& procedure, std::vector<Value> args);
  bool running() const { return depth_ > 0; }

  // ---- for the nodes and built-ins ------------------------------------------
  const script::EngineOptions& options() const { return *options_; }
  ErrState err;
  std::shared_ptr<Obj> err_object;  // the Err object, made on first use
  bool option_explicit = false;

  // `name` is the spelling used in the error of an undefined variable.
  Resolution Resolve(const std::string& key, Frame& f, const std::string& name = {});
  // Globals: the slot of `key`, made when `create`; -1 when absent.
  int GlobalSlot(const std::string& key, bool create);
  Value& Global(int slot) { return globals_[static_cast<size_t>(slot)]; }
  Proc* FindProc(const std::string& key);
  ClassDef* FindClass(const std::string& key);

  // Calls a procedure with the argument expressions of a call site (ByRef
  // where the argument is a variable) or with values.
  Value CallProc(Proc* p, Frame& caller, std::vector<ExprPtr>& args, ClassInstance* me);
  Value CallProcValues(Proc* p, std::vector<Value*>& args, ClassInstance* me);
  Flow ExecBlock(Block& b, Frame& f);

  // Loop iterations and calls tick: past the time-out the script stops.
  void Tick() {
    if ((++ticks_ & 0x3FF) == 0) CheckTime();
  }
  void CheckTime();
  // Guards native stack use by nested calls and expressions.
  void CheckStack();

  // Compiles and runs text at run time: Execute (in frame f), ExecuteGlobal
  // (f null) and Eval.
  void ExecuteText(const std::string& code, Frame* f);
  Value EvalText(const std::string& code, Frame& f);

  // Whether Class_Terminate may still run (false while the interpreter goes).
  bool alive() const { return alive_; }
  // Remembers an instance of a script class, so that the interpreter can
  // break the reference cycles scripts make (Set a.Other = b: Set b.Other =
  // a) when it goes.
  void Track(const std::shared_ptr<ClassInstance>& obj);

 private:
  friend class Parser;
  Value Call(Proc* p, std::vector<Value*>& args, ClassInstance* me);
  void Enter();
  void Leave() noexcept;

  const script::EngineOptions* options_;
  std::deque<Value> globals_;
  std::unordered_map<std::string, int> global_index_;
  std::unordered_map<std::string, std::unique_ptr<Proc>> procs_;
  std::unordered_map<std::string, std::unique_ptr<ClassDef>> classes_;
  std::vector<std::unique_ptr<Proc>> replaced_;  // redefined: nodes may still point at them
  std::vector<std::unique_ptr<ClassDef>> replaced_classes_;
  int depth_ = 0;       // calls from the host in progress
  int call_depth_ = 0;  // procedure calls in progress
  uint32_t ticks_ = 0;
  bool has_deadline_ = false;
  bool timed_out_ = false;
  std::chrono::steady_clock::time_point deadline_;
  const char* stack_base_ = nullptr;
  size_t stack_budget_ = 0;
  bool alive_ = true;
  std::vector<std::weak_ptr<ClassInstance>> instances_;
  size_t prune_at_ = 64;
};

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_INTERP_H_
