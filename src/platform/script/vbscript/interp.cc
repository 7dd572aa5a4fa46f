/*
 * Implements the VBScript interpreter's run time. Names resolve from the running procedure's
 * locals outward to built-ins and constants. Calls bind ByRef arguments to the caller's variables.
 * Each statement runs in ExecBlock, which turns any failure into a VbError carrying the
 * statement's line, or records it in Err under On Error Resume Next. AddCode and Run bracket their
 * work with Enter and Leave. The outermost Enter resets the tick count, sets the deadline and
 * reads the thread's stack limits, and nested entries share these. Redefined procedures and
 * classes are parked in the replaced lists rather than destroyed, because parsed nodes may still
 * point at them.
 */
#include "platform/script/vbscript/interp.h"

#include <pthread.h>

#include <algorithm>
#include <new>

#include "platform/script/engine_options.h"
#include "platform/script/script_control.h"
#include "platform/script/vbscript/builtins.h"
#include "platform/script/vbscript/class_obj.h"
#include "platform/script/vbscript/parser.h"
#include "platform/script/vbscript/stmt.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

namespace {

// Enter allows up to 32 nested entries from the host (a script calling the host, which runs a
// script again); the 33rd throws an out-of-stack error.
constexpr int kMaxHostNesting = 32;

// The lowest address of the running thread's stack and its size; null
// when unknown. Asked once per thread: for the main thread the answer
// comes from reading the process's memory map, which costs more than a
// whole call of a short procedure.
void StackLimits(const char** low, size_t* size) {
  // Because of the static thread_local below, this constructor runs once per thread. If either
  // pthread call fails it leaves null and 0, and CheckStack then skips its check.
  struct Limits {
    const char* low = nullptr;
    size_t size = 0;
    Limits() {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
      void* addr = nullptr;
      size_t sz = 0;
      if (pthread_attr_getstack(&attr, &addr, &sz) == 0) {
        low = static_cast<const char*>(addr);
        size = sz;
      }
      pthread_attr_destroy(&attr);
    }
  };
  static thread_local const Limits limits;
  *low = limits.low;
  *size = limits.size;
}

}  // namespace

Interp::Interp(const script::EngineOptions* options) : options_(options) {}

// alive_ goes false first, so alive() reports that Class_Terminate may no longer run during the
// teardown below. Then each tracked instance still alive has its fields dropped, which lets
// instances that reference each other be freed.
Interp::~Interp() {
  alive_ = false;
  globals_.clear();
  err_object.reset();
  for (auto& w : instances_) {
    if (auto obj = w.lock()) obj->DropFields();
  }
}

// Expired entries are pruned only when the list reaches prune_at_. The next threshold is twice the
// survivors, with a floor of 64. Example: 64 entries with 10 alive leave 10 and the next prune
// comes at 64; 100 alive set it to 200.
void Interp::Track(const std::shared_ptr<ClassInstance>& obj) {
  if (instances_.size() >= prune_at_) {
    instances_.erase(
        std::remove_if(instances_.begin(), instances_.end(),
                       [](const std::weak_ptr<ClassInstance>& w) { return w.expired(); }),
        instances_.end());
    prune_at_ = std::max<size_t>(64, instances_.size() * 2);
  }
  instances_.push_back(obj);
}

// The name is lowercased, so lookups ignore case. Adding the same name again replaces the value in
// the slot it already has.
void Interp::AddObject(const std::string& name, const DispatchPtr& object) {
  int slot = GlobalSlot(AsciiLower(name), true);
  globals_[static_cast<size_t>(slot)] = Value::Object(std::make_shared<HostObj>(object));
}

// globals_ is a deque, so emplace_back here never moves existing Values. References from
// Global(slot) and ByRef pointers into globals stay valid while new globals appear.
int Interp::GlobalSlot(const std::string& key, bool create) {
  auto it = global_index_.find(key);
  if (it != global_index_.end()) return it->second;
  if (!create) return -1;
  int slot = static_cast<int>(globals_.size());
  globals_.emplace_back();
  global_index_.emplace(key, slot);
  return slot;
}

Proc* Interp::FindProc(const std::string& key) {
  auto it = procs_.find(key);
  return it == procs_.end() ? nullptr : it->second.get();
}

ClassDef* Interp::FindClass(const std::string& key) {
  auto it = classes_.find(key);
  return it == classes_.end() ? nullptr : it->second.get();
}

// The lookup order is: the procedure's locals, then Me's fields, then Me's methods and property
// procedures, then globals, global procedures, built-ins and constants. Without Option Explicit an
// unknown name becomes the procedure's implicit local if one is listed; otherwise a new global
// slot is created, even from inside a procedure.
Resolution Interp::Resolve(const std::string& key, Frame& f, const std::string& name) {
  Resolution r;
  if (f.proc != nullptr) {
    auto it = f.proc->locals.find(key);
    if (it != f.proc->locals.end()) {
      r.where = Where::kLocal;
      r.index = it->second;
      return r;
    }
  }
  if (f.me != nullptr) {
    ClassDef* c = f.me->cls();
    auto fi = c->field_index.find(key);
    if (fi != c->field_index.end()) {
      r.where = Where::kField;
      r.index = fi->second;
      return r;
    }
    for (auto* table : {&c->methods, &c->getters, &c->letters, &c->setters}) {
      auto m = table->find(key);
      if (m != table->end()) {
        r.where = Where::kMethod;
        r.proc = m->second;
        return r;
      }
    }
  }
  auto g = global_index_.find(key);
  if (g != global_index_.end()) {
    r.where = Where::kGlobal;
    r.index = g->second;
    return r;
  }
  if (Proc* p = FindProc(key)) {
    r.where = Where::kProc;
    r.proc = p;
    return r;
  }
  int b = FindBuiltin(key);
  if (b >= 0) {
    r.where = Where::kBuiltin;
    r.index = b;
    return r;
  }
  int c = FindConstant(key);
  if (c >= 0) {
    r.where = Where::kConst;
    r.index = c;
    return r;
  }
  if (option_explicit) {
    // With no spelling given, the message shows the lowercased key.
    throw VbError(rt::kUndefined, "Variable is undefined: '" + (name.empty() ? key : name) + "'");
  }
  if (f.proc != nullptr) {
    auto it = f.proc->implicit.find(key);
    if (it != f.proc->implicit.end()) {
      r.where = Where::kLocal;
      r.index = it->second;
      return r;
    }
  }
  r.where = Where::kGlobal;
  r.index = GlobalSlot(key, true);
  return r;
}

// ---- calls --------------------------------------------------------------------------

Value Interp::CallProc(Proc* p, Frame& caller, std::vector<ExprPtr>& args, ClassInstance* me) {
  // A ByRef parameter whose argument expression yields a reference (a variable) receives a pointer
  // to the caller's storage. Every other argument is evaluated into temps.
  size_t n = p->params.size();
  if (args.size() != n) {
    throw VbError(rt::kWrongArgs, "Wrong number of arguments: '" + p->name + "' takes " +
                                      std::to_string(n) + ", not " + std::to_string(args.size()));
  }
  std::vector<Value> temps;
  // The reserve is required: push_back must never reallocate temps, or the pointers stored at the
  // next lines would dangle.
  temps.reserve(n);
  std::vector<Value*> ptrs(n);
  for (size_t i = 0; i < n; ++i) {
    if (!p->params[i].byval) {
      if (Value* r = args[i]->Ref(caller)) {
        ptrs[i] = r;
        continue;
      }
    }
    temps.push_back(args[i]->Eval(caller));
    ptrs[i] = &temps.back();
  }
  return Call(p, ptrs, me);
}

Value Interp::CallProcValues(Proc* p, std::vector<Value*>& args, ClassInstance* me) {
  if (args.size() != p->params.size()) {
    throw VbError(rt::kWrongArgs, "Wrong number of arguments: '" + p->name + "' takes " +
                                      std::to_string(p->params.size()) + ", not " +
                                      std::to_string(args.size()));
  }
  return Call(p, args, me);
}

// CheckStack and Tick run before any frame is built. Depth restores call_depth_ even when the body
// throws. Slot 0 holds the return value and parameters occupy slots 1..n. A ByVal parameter gets a
// copy in the frame's own store, while a ByRef one has its slot pointer swapped for the caller's
// variable.
Value Interp::Call(Proc* p, std::vector<Value*>& args, ClassInstance* me) {
  CheckStack();
  Tick();
  struct Depth {
    int& d;
    explicit Depth(int& x) : d(++x) {}
    ~Depth() { --d; }
  } depth(call_depth_);
  Frame f;
  f.in = this;
  f.proc = p;
  f.me = me;
  size_t count = static_cast<size_t>(p->slot_count);
  f.store.reset(new Value[count]);
  f.slots.resize(count);
  for (size_t i = 0; i < count; ++i) f.slots[i] = &f.store[i];
  for (size_t i = 0; i < p->params.size(); ++i) {
    if (p->params[i].byval) {
      f.store[i + 1] = CopyForAssign(*args[i]);
    } else {
      f.slots[i + 1] = args[i];
    }
  }
  ExecBlock(p->body, f);
  // Only a Function or a Property Get yields slot 0; the other procedure kinds return an empty
  // Value.
  if (p->kind == ProcKind::kFunction || p->kind == ProcKind::kGet) return std::move(f.store[0]);
  return Value();
}

// Any Flow other than kNormal (an Exit, say) stops the block at once and passes outward. Under On
// Error Resume Next a caught failure fills Err and the loop goes on with the next statement;
// otherwise it propagates as a VbError.
Flow Interp::ExecBlock(Block& b, Frame& f) {
  for (auto& s : b) {
    try {
      Flow r = s->Exec(f);
      if (r != Flow::kNormal) return r;
    } catch (VbError& e) {
      // A line already set by a deeper statement is kept, so the error points at the innermost
      // statement.
      if (e.line == 0) e.line = s->line;
      if (!f.resume_next) throw;
      err.number = e.number;
      err.description = e.description;
      err.source = e.source;
      err.line = e.line;
    } catch (const Error& e) {
      // After a time-out, a host Error becomes a time-out abort instead of a recordable run-time
      // error, so Resume Next cannot swallow it.
      if (timed_out_) throw VbAbort{script::err::kTimeout, e.description()};
      VbError v(e.number(), e.description(), e.source());
      v.line = s->line;
      if (!f.resume_next) throw v;
      err.number = v.number;
      err.description = v.description;
      err.source = v.source;
      err.line = v.line;
    } catch (const std::bad_alloc&) {
      VbError v(rt::kOutOfMemory, "Out of memory: the script asked for more memory than there is");
      v.line = s->line;
      if (!f.resume_next) throw v;
      err.number = v.number;
      err.description = v.description;
      err.line = v.line;
    } catch (const std::exception& x) {
      // A failure of the standard library (a regular expression too complex
      // to match, say) is an invalid call like any other.
      VbError v(rt::kInvalidCall, std::string("Invalid procedure call or argument: ") + x.what());
      v.line = s->line;
      if (!f.resume_next) throw v;
      err.number = v.number;
      err.description = v.description;
      err.line = v.line;
    }
  }
  return Flow::kNormal;
}

// ---- guards -------------------------------------------------------------------------

void Interp::CheckTime() {
  // Once the deadline has passed, timed_out_ makes every later check throw as well, until the
  // outermost Enter resets it. Tick reaches this check only on every 1024th tick.
  if (has_deadline_ && std::chrono::steady_clock::now() > deadline_) {
    timed_out_ = true;
    throw VbAbort{script::err::kTimeout, "time-out"};
  }
  if (timed_out_) throw VbAbort{script::err::kTimeout, "time-out"};
}

void Interp::CheckStack() {
  char probe = 0;
  // The stack is taken to grow toward stack_base_. Example: with an 8 MiB stack the budget is 2
  // MiB, and a call fails once the probe lies less than 2 MiB above the low end.
  if (stack_base_ != nullptr && &probe < stack_base_ + stack_budget_) {
    throw VbError(rt::kOutOfStack,
                  "Out of stack space: procedures or expressions nested too deeply (" +
                      std::to_string(call_depth_) + " calls deep)");
  }
}

// The check comes before the increment, so depths 0..31 enter. Only the outermost entry sets the
// deadline and stack limits; a timeout_ms of 0 or less means no deadline.
void Interp::Enter() {
  if (depth_ >= kMaxHostNesting) {
    throw VbError(rt::kOutOfStack,
                  "Out of stack space: scripts called the host that ran "
                  "scripts again, " +
                      std::to_string(depth_) + " levels deep");
  }
  if (depth_++ == 0) {
    timed_out_ = false;
    ticks_ = 0;
    has_deadline_ = options_->timeout_ms > 0;
    if (has_deadline_) {
      deadline_ =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(options_->timeout_ms);
    }
    size_t size = 0;
    StackLimits(&stack_base_, &size);
    // Leave a quarter of the stack for unwinding, error handling and the host.
    stack_budget_ = size / 4;
  }
}

void Interp::Leave() noexcept {
  // Only the outermost Leave clears the deadline. timed_out_ stays set until the next outermost
  // Enter.
  if (depth_ > 0 && --depth_ == 0) has_deadline_ = false;
}

// ---- entry points ---------------------------------------------------------------------

void Interp::AddCode(std::string_view code) {
  // Exit's destructor calls Leave even when parsing or global code throws.
  Enter();
  struct Exit {
    Interp* in;
    ~Exit() { in->Leave(); }
  } exit{this};
  // The whole text is parsed before anything is installed, so a syntax error leaves earlier
  // definitions untouched. Once Option Explicit is seen it stays on for all later code.
  Unit unit = Parser(code).Parse();
  if (unit.option_explicit) option_explicit = true;
  for (auto& c : unit.classes) {
    auto it = classes_.find(c->key);
    if (it != classes_.end()) {
      replaced_classes_.push_back(std::move(it->second));
      classes_.erase(it);
    }
    std::string key = c->key;
    classes_.emplace(key, std::move(c));
  }
  for (auto& p : unit.procs) {
    auto it = procs_.find(p->key);
    if (it != procs_.end()) {
      replaced_.push_back(std::move(it->second));
      procs_.erase(it);
    }
    std::string key = p->key;
    procs_.emplace(key, std::move(p));
  }
  // Declared globals get their slots before the top-level statements run.
  for (const auto& g : unit.globals) GlobalSlot(g, true);
  // The frame has no proc, so Resolve skips locals and unknown names become globals.
  Frame f;
  f.in = this;
  ExecBlock(unit.top, f);
}

Value Interp::Run(const std::string& procedure, std::vector<Value> args) {
  Enter();
  struct Exit {
    Interp* in;
    ~Exit() { in->Leave(); }
  } exit{this};
  // The lookup is case-insensitive, like every key. `args` is not resized after the pointers are
  // taken, so they stay valid; ByRef writes land in these copies and are discarded.
  Proc* p = FindProc(AsciiLower(procedure));
  if (p == nullptr) {
    throw VbError(script::err::kProcedureNotFound,
                  "Sub or Function not defined: the script has no procedure '" + procedure + "'");
  }
  std::vector<Value*> ptrs;
  for (auto& a : args) ptrs.push_back(&a);
  return CallProcValues(p, ptrs, nullptr);
}

// A syntax error becomes a run-time VbError, so a script running under On Error Resume Next
// records it in Err. A null f runs the code in a fresh global frame (ExecuteGlobal); otherwise it
// runs in the caller's frame and sees its locals.
void Interp::ExecuteText(const std::string& code, Frame* f) {
  Parser parser(code);
  Unit unit;
  try {
    unit = parser.Parse();
  } catch (const VbSyntaxError& e) {
    throw VbError(rt::kSyntax, "Syntax error in the code given to Execute: " + e.description +
                                   " (line " + std::to_string(e.line) + ", column " +
                                   std::to_string(e.column) + ")");
  }
  for (auto& c : unit.classes) {
    std::string key = c->key;
    auto it = classes_.find(key);
    if (it != classes_.end()) replaced_classes_.push_back(std::move(it->second));
    classes_[key] = std::move(c);
  }
  for (auto& p : unit.procs) {
    std::string key = p->key;
    auto it = procs_.find(key);
    if (it != procs_.end()) replaced_.push_back(std::move(it->second));
    procs_[key] = std::move(p);
  }
  for (const auto& g : unit.globals) GlobalSlot(g, true);
  if (f == nullptr) {
    Frame global;
    global.in = this;
    ExecBlock(unit.top, global);
  } else {
    ExecBlock(unit.top, *f);
  }
  // The statements' nodes go with `unit`; procedures stay defined.
}

// Parsing with the second argument yields a unit whose first top-level statement is a CallStmt
// wrapping the expression; only that expression is evaluated. No classes or procedures are
// installed from the unit.
Value Interp::EvalText(const std::string& code, Frame& f) {
  Unit unit;
  try {
    unit = Parser(code, true).Parse();
  } catch (const VbSyntaxError& e) {
    throw VbError(rt::kSyntax, "Syntax error in the expression given to Eval: " + e.description);
  }
  auto* call = static_cast<CallStmt*>(unit.top[0].get());
  return call->call->Eval(f);
}

}  // namespace zep::vbs
