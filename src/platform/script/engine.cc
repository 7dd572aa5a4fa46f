#include "platform/script/engine.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "platform/script/script_control.h"

// Asked by the interpreter every so many instructions (the configuration's
// DUK_USE_EXEC_TIMEOUT_CHECK); true stops the running script with a
// RangeError. Once past the deadline it keeps answering true, so that no
// catch or finally block can go on running.
extern "C" duk_bool_t zep_script_timeout_check(void* udata) {
  auto* state = static_cast<zep::script::Engine::HeapState*>(udata);
  if (state == nullptr || !state->has_deadline) return 0;
  if (state->timed_out) return 1;
  if (std::chrono::steady_clock::now() >= state->deadline) {
    state->timed_out = true;
    return 1;
  }
  return 0;
}

namespace zep::script {

// ---- memory -------------------------------------------------------------------

// Every block the heap allocates starts with this header; the payload stays
// aligned as malloc aligns.
struct alignas(std::max_align_t) Engine::HeapState::Block {
  Block* prev;
  Block* next;
  size_t size;
};

namespace {

using HeapState = Engine::HeapState;
using Block = HeapState::Block;

void Link(HeapState* s, Block* b) {
  b->prev = nullptr;
  b->next = s->blocks;
  if (s->blocks != nullptr) s->blocks->prev = b;
  s->blocks = b;
}

void Unlink(HeapState* s, Block* b) {
  if (b->prev != nullptr) {
    b->prev->next = b->next;
  } else {
    s->blocks = b->next;
  }
  if (b->next != nullptr) b->next->prev = b->prev;
}

bool Fits(HeapState* s, size_t old_size, size_t new_size) {
  // Past the deadline nothing more is allocated: this stops long loops in
  // the interpreter's native functions (which allocate as they go), where
  // the instruction-count check does not reach.
  if (s->has_deadline && ((++s->alloc_ticks & 255) == 0 || new_size >= (size_t{1} << 16)) &&
      zep_script_timeout_check(s)) {
    return false;
  }
  if (new_size <= old_size) return true;
  size_t grow = new_size - old_size;
  if (s->used + grow > s->limit || s->used + grow < s->used) {
    s->limit_hit = true;
    return false;
  }
  return true;
}

void* HeapAlloc(void* udata, duk_size_t size) {
  auto* s = static_cast<HeapState*>(udata);
  if (!Fits(s, 0, size) || size > SIZE_MAX - sizeof(Block)) return nullptr;
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (b == nullptr) return nullptr;
  b->size = size;
  Link(s, b);
  s->used += size;
  return b + 1;
}

void HeapFree(void* udata, void* ptr) {
  if (ptr == nullptr) return;
  auto* s = static_cast<HeapState*>(udata);
  Block* b = static_cast<Block*>(ptr) - 1;
  Unlink(s, b);
  s->used -= b->size;
  std::free(b);
}

void* HeapRealloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return HeapAlloc(udata, size);
  auto* s = static_cast<HeapState*>(udata);
  if (size == 0) {
    HeapFree(udata, ptr);
    return nullptr;
  }
  Block* b = static_cast<Block*>(ptr) - 1;
  if (!Fits(s, b->size, size) || size > SIZE_MAX - sizeof(Block)) return nullptr;
  Unlink(s, b);
  auto* moved = static_cast<Block*>(std::realloc(b, sizeof(Block) + size));
  if (moved == nullptr) {
    Link(s, b);  // the old block is still valid
    return nullptr;
  }
  s->used = s->used - moved->size + size;
  moved->size = size;
  Link(s, moved);
  return moved + 1;
}

// Duktape calls this when it cannot go on (an error outside any protected
// call, an internal inconsistency). It must not return: it jumps back to
// the outermost call from the host, which throws the heap away.
void HeapFatal(void* udata, const char* message) {
  auto* s = static_cast<HeapState*>(udata);
  std::snprintf(s->fatal_message, sizeof s->fatal_message, "%s",
                message != nullptr ? message : "unknown fatal error");
  if (s->fatal_jump != nullptr) std::longjmp(*s->fatal_jump, 1);
  // Not reached: every call into a heap runs under a fatal-error guard.
  std::abort();
}

// ---- protected bodies -------------------------------------------------------------

// What a thrown value said about itself.
struct Thrown {
  bool object = false;
  bool error = false;    // an instance of Error
  bool wrapper = false;  // a dispatch object
  bool has_number = false;
  double number = 0;
  int line = 0;
  std::string name, message, description, source, text;
};

// Reads a text property into *out; never lets a C++ exception out.
void ReadTextProperty(duk_context* ctx, duk_idx_t idx, const char* key, std::string* out) {
  duk_get_prop_string(ctx, idx, key);
  if (duk_is_string(ctx, -1) && !duk_is_symbol(ctx, -1)) {
    size_t n = 0;
    const char* p = duk_get_lstring(ctx, -1, &n);
    try {
      *out = ToUtf8(std::string_view(p, n));
    } catch (...) {
    }
  }
  duk_pop(ctx);
}

duk_ret_t ExtractThrownBody(duk_context* ctx, void* udata) {
  auto* t = static_cast<Thrown*>(udata);
  duk_idx_t idx = duk_normalize_index(ctx, -1);
  if (duk_is_object(ctx, idx)) {
    t->object = true;
    if (duk_get_prop_string(ctx, idx,
                            "\xFF"
                            "zepId")) {
      t->wrapper = true;
      Wrapped* w = Engine::Of(ctx).FindWrapped(duk_get_number(ctx, -1));
      try {
        t->text = w != nullptr && w->cls != nullptr ? std::string("a ") + w->cls->name + " object"
                                                    : std::string("a host object");
      } catch (...) {
      }
      duk_pop(ctx);
      return 0;
    }
    duk_pop(ctx);
    t->error = duk_is_error(ctx, idx);
    duk_get_prop_string(ctx, idx, "number");
    if (duk_is_number(ctx, -1)) {
      t->has_number = true;
      t->number = duk_get_number(ctx, -1);
    }
    duk_pop(ctx);
    duk_get_prop_string(ctx, idx, "lineNumber");
    if (duk_is_number(ctx, -1)) t->line = duk_get_int(ctx, -1);
    duk_pop(ctx);
    ReadTextProperty(ctx, idx, "name", &t->name);
    ReadTextProperty(ctx, idx, "message", &t->message);
    ReadTextProperty(ctx, idx, "description", &t->description);
    ReadTextProperty(ctx, idx, "source", &t->source);
  }
  if (!t->error) {
    duk_dup(ctx, idx);
    duk_safe_to_string(ctx, -1);
    size_t n = 0;
    const char* p = duk_get_lstring(ctx, -1, &n);
    try {
      t->text = ToUtf8(std::string_view(p, n));
    } catch (...) {
    }
    duk_pop(ctx);
  }
  return 0;
}

// An automation error number from a script's number property: integral
// values in the 32-bit range, unsigned ones (0x800A139E) wrapping around.
std::optional<int32_t> ErrorNumber(double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
  if (d >= -2147483648.0 && d <= 2147483647.0) return static_cast<int32_t>(d);
  if (d > 0 && d <= 4294967295.0) return static_cast<int32_t>(static_cast<uint32_t>(d));
  return std::nullopt;
}

struct DefineJob {
  Engine* engine;
  const std::string* name;
  Variant value;
};

duk_ret_t DefineBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<DefineJob*>(udata);
  PushVariantUnsafe(ctx, *job->engine, job->value);
  duk_put_global_lstring(ctx, job->name->data(), job->name->size());
  return 0;
}

struct CodeJob {
  const std::string* code;
  bool run = true;  // false: compile only
  bool compile_failed = false;
};

// Compiles and runs code at global level; a syntax error is marked as such.
duk_ret_t AddCodeBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<CodeJob*>(udata);
  duk_push_string(ctx, "script");
  if (duk_pcompile_lstring_filename(ctx, 0, job->code->data(), job->code->size()) != 0) {
    job->compile_failed = true;
    return duk_throw(ctx);
  }
  if (!job->run) {
    duk_pop(ctx);
    return 0;
  }
  duk_call(ctx, 0);
  return 0;
}

struct RunJob {
  Engine* engine;
  const std::string* name;  // in the heap's encoding
  const std::vector<Variant>* params;
  size_t count;  // params passed (trailing Missing left out)
  Variant result;
  const char* not_callable = nullptr;  // the type found instead of a function
};

duk_ret_t RunBody(duk_context* ctx, void* udata) {
  auto* job = static_cast<RunJob*>(udata);
  duk_get_global_lstring(ctx, job->name->data(), job->name->size());
  if (!duk_is_function(ctx, -1)) {
    switch (duk_get_type(ctx, -1)) {
      case DUK_TYPE_UNDEFINED:
        job->not_callable = "undefined";
        break;
      case DUK_TYPE_NULL:
        job->not_callable = "null";
        break;
      case DUK_TYPE_BOOLEAN:
        job->not_callable = "a Boolean";
        break;
      case DUK_TYPE_NUMBER:
        job->not_callable = "a number";
        break;
      case DUK_TYPE_STRING:
        job->not_callable = "a text";
        break;
      default:
        job->not_callable = "an object";
        break;
    }
    return 0;
  }
  duk_require_stack(ctx, static_cast<duk_idx_t>(job->count) + 8);
  for (size_t i = 0; i < job->count; ++i) {
    const Variant& p = (*job->params)[i];
    if (p.IsMissing()) {
      duk_push_undefined(ctx);
    } else {
      PushVariantUnsafe(ctx, *job->engine, p);
    }
  }
  duk_call(ctx, static_cast<duk_idx_t>(job->count));
  ReadVariantUnsafe(ctx, *job->engine, -1, &job->result);
  return 0;
}

bool g_fatal_probe = false;

}  // namespace

void EnableFatalProbeForTesting(bool on) { g_fatal_probe = on; }
bool FatalProbeEnabled() { return g_fatal_probe; }

void HeapState::FreeAll() noexcept {
  while (blocks != nullptr) {
    Block* b = blocks;
    blocks = b->next;
    std::free(b);
  }
  used = 0;
}

// ---- Engine -----------------------------------------------------------------------

namespace {
duk_ret_t InstallBody(duk_context* ctx, void* udata) {
  InstallBuiltinsUnsafe(ctx, *static_cast<Engine*>(udata));
  return 0;
}
}  // namespace

Engine::Engine(const EngineOptions* options) : options_(options) {
  state_.engine = this;
  state_.limit = options_->memory_limit;
  {
    std::jmp_buf jump;
    state_.fatal_jump = &jump;
    if (setjmp(jump) == 0) {
      ctx_ = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, &state_, HeapFatal);
    }
    state_.fatal_jump = nullptr;
  }
  if (ctx_ == nullptr) {
    state_.FreeAll();
    throw Error(err::kEngineFailure, "ZEPPROC.ScriptControl",
                "The script engine could not start: not enough memory");
  }
  Enter();
  int rc = Protected(InstallBody, this, 0);
  if (rc != DUK_EXEC_SUCCESS) {
    if (rc != kFatal) duk_pop(ctx_);
    Leave();
    Destroy();
    throw Error(err::kEngineFailure, "ZEPPROC.ScriptControl",
                "The script engine could not start: not enough memory");
  }
  Leave();
}

Engine::~Engine() { Destroy(); }

void Engine::Destroy() noexcept {
  if (ctx_ != nullptr) {
    // Finalizers of scripts run while the heap goes; give them a second in
    // all, so that one that never ends cannot hold up the host.
    state_.has_deadline = true;
    state_.timed_out = false;
    state_.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    state_.limit = SIZE_MAX;
    std::jmp_buf jump;
    state_.fatal_jump = &jump;
    if (setjmp(jump) == 0) duk_destroy_heap(ctx_);
    state_.fatal_jump = nullptr;
    state_.has_deadline = false;
    ctx_ = nullptr;
  }
  wrappers_.clear();  // what finalizers did not release
  state_.FreeAll();   // what a failed heap left behind
}

Engine& Engine::Of(duk_context* ctx) {
  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  return *static_cast<HeapState*>(funcs.udata)->engine;
}

double Engine::AddWrapped(DispatchPtr object) {
  Object* ours = Object::FromDispatch(object.get());
  double id = next_id_++;
  wrappers_.emplace(id, Wrapped{std::move(object), ours ? &ours->class_info() : nullptr});
  return id;
}

Wrapped* Engine::FindWrapped(double id) {
  auto it = wrappers_.find(id);
  return it == wrappers_.end() ? nullptr : &it->second;
}

void Engine::DropWrapped(double id) {
  auto it = wrappers_.find(id);
  if (it == wrappers_.end()) return;
  // Release after the entry is gone: the object's destructor may do anything.
  DispatchPtr keep = std::move(it->second.object);
  wrappers_.erase(it);
}

std::string Engine::ErrorSource(bool compilation) const {
  return "ZEPPROC.ScriptControl " + options_->language +
         (compilation ? " compilation error" : " runtime error");
}

void Engine::Enter() {
  if (depth_ >= kMaxNesting) {
    throw Error(err::kOutOfStack, "ZEPPROC.ScriptControl",
                fmt::format("Out of stack space: scripts called the host that ran scripts again, "
                            "{} levels deep",
                            depth_));
  }
  if (depth_++ == 0) {
    state_.timed_out = false;
    state_.limit_hit = false;
    state_.limit = options_->memory_limit;
    state_.has_deadline = options_->timeout_ms > 0;
    if (state_.has_deadline) {
      state_.deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(options_->timeout_ms);
    }
  }
}

void Engine::Leave() noexcept {
  if (depth_ > 0 && --depth_ == 0) state_.has_deadline = false;
}

int Engine::Protected(duk_safe_call_function fn, void* udata, duk_idx_t nargs) {
  if (state_.fatal_jump != nullptr) {
    // Inside a call from the host already: its guard covers this one.
    int rc = duk_safe_call(ctx_, fn, udata, nargs, 1);
    if (rc == DUK_EXEC_SUCCESS) duk_pop(ctx_);
    return rc;
  }
  std::jmp_buf jump;
  state_.fatal_jump = &jump;
  if (setjmp(jump) != 0) {
    // A fatal error: nothing in the heap can be trusted, not even enough to
    // destroy it. Free its memory wholesale and drop the references it held.
    // (C++ frames of nested calls between here and the failure were skipped.)
    state_.fatal_jump = nullptr;
    ctx_ = nullptr;
    state_.FreeAll();
    wrappers_.clear();
    depth_ = 1;  // the outermost call, which will Leave()
    return kFatal;
  }
  int rc = duk_safe_call(ctx_, fn, udata, nargs, 1);
  if (rc == DUK_EXEC_SUCCESS) duk_pop(ctx_);
  state_.fatal_jump = nullptr;
  return rc;
}

void Engine::ThrowFatal() {
  throw Error(err::kEngineFailure, "ZEPPROC.ScriptControl",
              fmt::format("The script engine failed ({}) and was reset: the code added so far is "
                          "gone, add it again before running procedures",
                          state_.fatal_message));
}

void Engine::ThrowScriptError(bool compilation, const std::string& procedure) {
  std::string what =
      procedure.empty() ? std::string("the code being added") : "procedure '" + procedure + "'";
  if (state_.timed_out) {
    // The thrown value is only the interpreter's RangeError; drop it unread.
    Protected([](duk_context*, void*) -> duk_ret_t { return 0; }, nullptr, 1);
    if (broken()) ThrowFatal();
    throw Error(err::kTimeout, ErrorSource(false),
                fmt::format("Script stopped: {} ran past the time-out of {} ms", what,
                            options_->timeout_ms));
  }
  Thrown t;
  int rc = Protected(ExtractThrownBody, &t, 1);
  if (rc == kFatal) ThrowFatal();
  if (rc != DUK_EXEC_SUCCESS) {
    duk_pop(ctx_);  // the error of reading the error
    t = Thrown{};
    t.text = "(a value that could not be read)";
  }

  std::string description;
  if (t.object && !t.wrapper && t.has_number && !t.description.empty()) {
    description = t.description;
  } else if (t.error) {
    description = t.name.empty() ? std::string("Error") : t.name;
    if (!t.message.empty()) description += ": " + t.message;
  } else if (t.object && !t.wrapper && !t.description.empty()) {
    description = t.description;
  } else if (t.object && !t.wrapper && !t.message.empty()) {
    description = t.message;
  } else {
    description = "Exception thrown and not caught: " + t.text;
  }
  if (t.line > 0 && description.find("(line ") == std::string::npos) {
    description += fmt::format(" (line {})", t.line);
  }

  if (state_.limit_hit && t.error && t.message.find("alloc failed") != std::string::npos) {
    throw Error(
        zep::err::kOutOfMemory, ErrorSource(false),
        fmt::format("Out of memory: {} needed more than the {} MB that scripts may use ({})", what,
                    options_->memory_limit >> 20, description));
  }
  std::optional<int32_t> number;
  if (t.has_number && !t.wrapper) number = ErrorNumber(t.number);
  std::string source = (number && !t.source.empty()) ? t.source : ErrorSource(compilation);
  throw Error(number.value_or(compilation ? err::kSyntax : err::kRuntime), std::move(source),
              std::move(description));
}

void Engine::DefineGlobal(const std::string& name, const DispatchPtr& object) {
  if (broken()) ThrowFatal();
  Enter();
  struct Exit {
    Engine* e;
    ~Exit() { e->Leave(); }
  } exit{this};
  std::string key = ToCesu8(name);
  DefineJob job{this, &key, Variant::Object(object)};
  int rc = Protected(DefineBody, &job, 0);
  if (rc == kFatal) ThrowFatal();
  if (rc != DUK_EXEC_SUCCESS) ThrowScriptError(false, {});
}

void Engine::AddCode(std::string_view code) { Load(code, /*run=*/true); }

void Engine::Compile(std::string_view code) { Load(code, /*run=*/false); }

void Engine::Load(std::string_view code, bool run) {
  if (broken()) ThrowFatal();
  Enter();
  struct Exit {
    Engine* e;
    ~Exit() { e->Leave(); }
  } exit{this};
  std::string text = ToCesu8(code);
  CodeJob job{&text, run};
  int rc = Protected(AddCodeBody, &job, 0);
  if (rc == kFatal) ThrowFatal();
  if (rc != DUK_EXEC_SUCCESS) ThrowScriptError(job.compile_failed, {});
}

Variant Engine::Run(const std::string& procedure, const std::vector<Variant>& params) {
  if (broken()) ThrowFatal();
  Enter();
  struct Exit {
    Engine* e;
    ~Exit() { e->Leave(); }
  } exit{this};
  std::string name = ToCesu8(procedure);
  size_t count = params.size();
  while (count > 0 && params[count - 1].IsMissing()) --count;
  RunJob job{this, &name, &params, count, Variant(), nullptr};
  int rc = Protected(RunBody, &job, 0);
  if (rc == kFatal) ThrowFatal();
  if (rc != DUK_EXEC_SUCCESS) ThrowScriptError(false, procedure);
  if (job.not_callable != nullptr) {
    if (std::strcmp(job.not_callable, "undefined") == 0) {
      throw Error(err::kProcedureNotFound, "ZEPPROC.ScriptControl",
                  fmt::format("Procedure '{}' is not defined: no function of that name was added "
                              "with AddCode",
                              procedure));
    }
    throw Error(err::kProcedureNotFound, "ZEPPROC.ScriptControl",
                fmt::format("Procedure '{}' is not a function: the script's global '{}' is {}",
                            procedure, procedure, job.not_callable));
  }
  return std::move(job.result);
}

}  // namespace zep::script
