/*
 * Runs host scripts in either a VBScript interpreter or a Duktape JScript engine, chosen by the
 * language option on each call. Objects given to AddObject are kept on a list and defined in
 * whichever interpreter or engine exists. Each new interpreter or engine created later on demand
 * gets the whole list again. Both share the control's EngineOptions through a pointer. Reset
 * throws both away together with the list, and is refused while either is running a script.
 */
#include "platform/script/script_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/automation/members.h"
#include "platform/script/engine.h"
#include "platform/script/vbscript/host_calls.h"
#include "platform/script/vbscript/interp.h"

namespace zep::script {

namespace {

constexpr const char* kSource = "ZEPPROC.ScriptControl";
// SetMemoryLimit raises any smaller request to this 1 MiB floor.
constexpr size_t kMinMemoryLimit = size_t{1} << 20;

// Run's parameters: the procedure's name, then up to kMaxRunArguments
// optional arguments named Parameter1, Parameter2, ...
struct RunParamNames {
  // Each name is "Parameter" (9 characters) plus at most two digits, so 12 bytes leave room for
  // the terminating zero that the value-initialisation supplies.
  char text[ScriptControl::kMaxRunArguments][12]{};
  constexpr RunParamNames() {
    for (int i = 0; i < ScriptControl::kMaxRunArguments; ++i) {
      const char prefix[] = "Parameter";
      int n = 0;
      for (; prefix[n] != 0; ++n) text[i][n] = prefix[n];
      int number = i + 1;
      // For i = 11 the number is 12: '1' is written here and '2' below, giving "Parameter12".
      if (number >= 10) text[i][n++] = static_cast<char>('0' + number / 10);
      text[i][n] = static_cast<char>('0' + number % 10);
    }
  }
};
constexpr RunParamNames kRunParamNames;

// Index 0 is the required procedure name; the remaining entries are the optional variant
// arguments. Their names point into the static kRunParamNames, so they stay valid for the
// program's lifetime.
constexpr auto kRunParams = [] {
  std::array<ParamInfo, ScriptControl::kMaxRunArguments + 1> params{};
  params[0] = ParamInfo{"ProcedureName", ZEP_VT_BSTR};
  for (int i = 0; i < ScriptControl::kMaxRunArguments; ++i) {
    params[i + 1] = ParamInfo{kRunParamNames.text[i], ZEP_VT_VARIANT, true};
  }
  return params;
}();

using S = ScriptControl;

// Dispatch ids are kept stable for hosts that cache them.
constexpr MemberInfo kScriptControlMembers[] = {
    Get<&S::Language>("Language", 1500),
    Let<&S::SetLanguage>("Language", 1500),
    Get<&S::Timeout>("Timeout", 1502),
    Let<&S::SetTimeout>("Timeout", 1502),
    Get<&S::AllowUI>("AllowUI", 1503),
    Let<&S::SetAllowUI>("AllowUI", 1503),
    Get<&S::UseSafeSubset>("UseSafeSubset", 1504),
    Let<&S::SetUseSafeSubset>("UseSafeSubset", 1504),
    Get<&S::SitehWnd>("SitehWnd", -515),
    Let<&S::SetSitehWnd>("SitehWnd", -515),
    Method<&S::AddObject>("AddObject", 2500, {"Name", "Object", Opt("AddMembers", "False")}),
    Custom<S,
           [](S& s, CallArgs& a) {
             s.AddCode(a.Text(0));
             return Variant();
           }>("AddCode", 2000, kMethod, {{"Code", ZEP_VT_BSTR}}),
    Custom<S,
           [](S& s, CallArgs& a) {
             std::vector<Variant> params;
             // Every argument after the procedure name is passed on in order.
             for (size_t i = 1; i < a.size(); ++i) params.push_back(a[i]);
             return s.Run(a.Text(0), std::move(params));
           }>("Run", 2003, kMethod, ParamList(kRunParams.data(), kRunParams.size()),
              ZEP_VT_VARIANT),
    Method<&S::Reset>("Reset", 2501),
};

// Accepts ASCII letters, '_', '$' and any byte of 0x80 or above, with digits allowed except first:
// "x1" and "$a" pass, "1x", "a-b" and "" fail. Reserved words are not checked here.
bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool letter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

Error LanguageError(const std::string& asked) {
  return Error(zep::err::kInvalidArgument, kSource,
               fmt::format("Script language '{}' is not available: zepproc runs VBScript (the "
                           "default) and JScript (ECMAScript 5.1, also named JavaScript). Choose "
                           "one in the definition file with ScriptLanguage=VBScript or "
                           "ScriptLanguage=JScript under [Define], or in the task's own section",
                           asked));
}

}  // namespace

ScriptControl::ScriptControl() : options_(std::make_unique<EngineOptions>()) {}

// The interpreter and engine go first, so whatever they hold of the added objects is released
// before the list itself.
ScriptControl::~ScriptControl() {
  vb_.reset();
  engine_.reset();
  objects_.clear();
}

const std::vector<std::string>& ScriptControl::AvailableLanguages() {
  static const std::vector<std::string> names{"VBScript", "JScript", "JavaScript"};
  return names;
}

const std::string& ScriptControl::Language() const { return options_->language; }

// Matching ignores case and stores the canonical spelling: "jscript" becomes "JScript". An unknown
// name throws and leaves the previous language in place.
void ScriptControl::SetLanguage(const std::string& name) {
  for (const auto& known : AvailableLanguages()) {
    if (EqualsNoCase(known, name)) {
      options_->language = known;
      return;
    }
  }
  throw LanguageError(name);
}

// A plain comparison is enough because SetLanguage only ever stores a canonical spelling.
void ScriptControl::CheckLanguage() const {
  for (const auto& known : AvailableLanguages()) {
    if (known == options_->language) return;
  }
  throw LanguageError(options_->language);
}

bool ScriptControl::UseSafeSubset() const { return options_->use_safe_subset; }
void ScriptControl::SetUseSafeSubset(bool value) { options_->use_safe_subset = value; }
int32_t ScriptControl::Timeout() const { return options_->timeout_ms; }
void ScriptControl::SetTimeout(int32_t ms) { options_->timeout_ms = ms; }
bool ScriptControl::AllowUI() const { return options_->allow_ui; }
void ScriptControl::SetAllowUI(bool value) { options_->allow_ui = value; }
int32_t ScriptControl::SitehWnd() const { return site_hwnd_; }
void ScriptControl::SetSitehWnd(int32_t value) { site_hwnd_ = value; }
size_t ScriptControl::MemoryLimit() const { return options_->memory_limit; }
void ScriptControl::SetMemoryLimit(size_t bytes) {
  options_->memory_limit = std::max(bytes, kMinMemoryLimit);
}

size_t ScriptControl::LiveWrappers() const { return engine_ ? engine_->wrapper_count() : 0; }

// Both "JScript" and "JavaScript" take the Duktape path.
bool ScriptControl::IsVb() const { return options_->language == "VBScript"; }

// Created on first use; the added objects are replayed into it in the order they were added.
vbs::Interp& ScriptControl::GetVb() {
  if (vb_) return *vb_;
  auto in = std::make_unique<vbs::Interp>(options_.get());
  for (const auto& [name, object] : objects_) in->AddObject(name, object);
  vb_ = std::move(in);
  return *vb_;
}

// A missing or broken engine is replaced. The old one is reset first so its heap is freed before
// the new heap is made. If defining a global throws, engine_ stays empty and the next call starts
// over.
Engine& ScriptControl::GetEngine() {
  if (engine_ && !engine_->broken()) return *engine_;
  engine_.reset();
  auto engine = std::make_unique<Engine>(options_.get());
  for (const auto& [name, object] : objects_) engine->DefineGlobal(name, object);
  engine_ = std::move(engine);
  return *engine_;
}

void ScriptControl::AddObject(const std::string& name, const DispatchPtr& object,
                              bool add_members) {
  // Checks run in this order, so an AddMembers of True is reported even for an invalid name.
  if (add_members) {
    throw Error(zep::err::kInvalidArgument, kSource,
                fmt::format("AddObject '{}': AddMembers must be False; the object's members are "
                            "reached through its name",
                            name));
  }
  if (!IsIdentifier(name)) {
    throw Error(zep::err::kInvalidArgument, kSource,
                fmt::format("AddObject: '{}' is not a name scripts can use (letters, digits, _ "
                            "and $, not starting with a digit)",
                            name));
  }
  if (!object) {
    throw Error(zep::err::kObjectNotSet, kSource,
                fmt::format("AddObject '{}': no object was given", name));
  }
  // Duplicate names are compared case-sensitively.
  for (const auto& added : objects_) {
    if (added.first == name) {
      throw Error(err::kAlreadyAdded, kSource,
                  fmt::format("AddObject: the name '{}' is already in use by an object added "
                              "before (Reset drops them)",
                              name));
    }
  }
  // The object is listed before the live engine sees it, so a failure there can undo the entry. A
  // broken engine is skipped because GetEngine rebuilds it from the list.
  objects_.emplace_back(name, object);
  if (vb_) vb_->AddObject(name, object);
  if (engine_ && !engine_->broken()) {
    try {
      engine_->DefineGlobal(name, object);
    } catch (...) {
      objects_.pop_back();
      throw;
    }
  }
}

void ScriptControl::AddCode(std::string_view code, const std::string& file) {
  CheckLanguage();
  // Holds a reference on this control for the whole call, so a script that drops the host's last
  // reference cannot free the control while its engine runs.
  Ref<ScriptControl> keep(this);
  if (IsVb()) {
    vbs::AddCodeForHost(GetVb(), code, file);
    return;
  }
  GetEngine().AddCode(code);
}

namespace {

// A name that JavaScript code may use as a plain identifier: only such a
// name is ever written into the probe below, so no procedure name can
// change what the probe's code does.
bool IsPlainIdentifier(const std::string& name) {
  // Unlike IsIdentifier, only ASCII is accepted here, and these words are rejected as well.
  static constexpr std::string_view kReserved[] = {
      "break",   "case",       "catch",     "class",    "const",  "continue",   "debugger",
      "default", "delete",     "do",        "else",     "enum",   "export",     "extends",
      "false",   "finally",    "for",       "function", "if",     "implements", "import",
      "in",      "instanceof", "interface", "let",      "new",    "null",       "package",
      "private", "protected",  "public",    "return",   "static", "super",      "switch",
      "this",    "throw",      "true",      "try",      "typeof", "var",        "void",
      "while",   "with",       "yield"};
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$';
    if (!ok) return false;
  }
  return std::find(std::begin(kReserved), std::end(kReserved), name) == std::end(kReserved);
}

}  // namespace

std::vector<bool> ScriptControl::DeclaresProcedures(std::string_view code,
                                                    const std::vector<std::string>& procedures) {
  CheckLanguage();
  Ref<ScriptControl> keep(this);
  if (IsVb()) {
    // A throwaway interpreter, so the check neither adds code to the control's own interpreter nor
    // sees the added objects.
    vbs::Interp scratch_vb(options_.get());
    return vbs::DeclaredForHost(scratch_vb, code, procedures);
  }
  // Compiling first raises any syntax error exactly as AddCode would, before the code is wrapped
  // in the probe.
  Engine scratch(options_.get());
  scratch.Compile(code);
  // Function declarations are bound when a function body is entered, before
  // its first statement runs. So the code, compiled above as a whole
  // program, becomes the body of a function whose first statement returns
  // what `typeof` finds: none of the code runs. A valid program cannot end
  // the body early (its brackets balance; the line end closes a trailing
  // comment).
  std::string tests;
  for (const std::string& name : procedures) {
    if (!IsPlainIdentifier(name)) continue;
    if (!tests.empty()) tests += ',';
    // For procedures {"Main", "x y"}, only "typeof Main === 'function' ? 'Main' : ''" is added; "x
    // y" is skipped and later reported false.
    tests += "typeof " + name + " === 'function' ? '" + name + "' : ''";
  }
  std::string probe = "function __zepDeclared() { return (function () { return [" + tests +
                      "].join(','); \n" + std::string(code) + "\n}).call(this); }";
  scratch.AddCode(probe);
  // Wrapping in commas lets whole names be searched. A result of "Main," becomes ",Main,,", which
  // contains ",Main," but not ",Ma,".
  std::string found = "," + scratch.Run("__zepDeclared", {}).ToText() + ",";
  std::vector<bool> out;
  out.reserve(procedures.size());
  for (const std::string& name : procedures) {
    out.push_back(IsPlainIdentifier(name) && found.find("," + name + ",") != std::string::npos);
  }
  return out;
}

Variant ScriptControl::Run(const std::string& procedure, std::vector<Variant> params) {
  CheckLanguage();
  Ref<ScriptControl> keep(this);
  if (IsVb()) return vbs::RunForHost(GetVb(), procedure, params);
  return GetEngine().Run(procedure, params);
}

void ScriptControl::Reset() {
  // Destroying an engine or interpreter with a call in progress would free the state that call is
  // using.
  if ((engine_ && engine_->running()) || (vb_ && vb_->running())) {
    throw Error(zep::err::kInvalidArgument, kSource,
                "Reset cannot be called while a script of this control is running");
  }
  // The engine first: its wrappers may hold the added objects too.
  std::unique_ptr<Engine> engine = std::move(engine_);
  engine.reset();
  std::unique_ptr<vbs::Interp> vb = std::move(vb_);
  vb.reset();
  auto objects = std::move(objects_);
  // A moved-from vector has an unspecified state, so it is cleared explicitly.
  objects_.clear();
}

const InterfaceInfo& ScriptControl::Interface() {
  // Built on first use; the row table carries the fixed dispatch ids listed above.
  static const InterfaceInfo info{"IScriptControl", "{6B0E5D8A-2F4C-4E1B-9A37-C5D2E8F41A06}",
                                  InterfaceInfo::Rows(kScriptControlMembers)};
  return info;
}

const ClassInfo& ScriptControl::class_info() const noexcept {
  static const ClassInfo info{"ScriptControl", &Interface(), nullptr, {}};
  return info;
}

}  // namespace zep::script
