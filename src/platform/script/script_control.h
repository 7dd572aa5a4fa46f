// ScriptControl runs the procedures of script tasks: VBScript or JScript
// code from the definition file, with the host's objects reachable from it
// late-bound.
//
// "VBScript" (the default) is run by our own interpreter (vbscript/);
// "JScript" and "JavaScript" name JScript as ECMAScript 5.1 (plus Proxy,
// Reflect and Symbol), interpreted by an embedded Duktape. Names are taken
// in any letter case. See docs/scripting.md for what scripts can use and
// how values and errors cross between a script and the host.
//
// The task runner uses it like this (Tasks.ScriptControl hands the same
// object out late-bound, with the members of Interface()):
//
//   auto sc = MakeRef<script::ScriptControl>();
//   sc->SetLanguage("JScript");                 // throws for other languages
//   sc->SetTimeout(30000);
//   sc->AddObject("Application", app);          // a global of the scripts
//   sc->AddCode(code);                          // defines the procedures
//   Variant result = sc->Run("Main", {Variant::Text("x")});
//   sc->Reset();                                // drops code and objects
//
// Every failure is a zep::Error; errors raised by scripts carry the numbers
// in script::err, or the number the script (or a member it called) raised.
// Reset() at the end of a run also breaks the reference cycle that an added
// object holding this control (Application → Tasks → ScriptControl) makes.
// Like every object, a control is used on the thread that created it.
#ifndef ZEPPROC_PLATFORM_SCRIPT_SCRIPT_CONTROL_H_
#define ZEPPROC_PLATFORM_SCRIPT_SCRIPT_CONTROL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/class_info.h"
#include "zepproc/object.hpp"

namespace zep {
struct InterfaceInfo;
}

namespace zep::script {

namespace err {
// Numbers of the errors that the script engine raises itself. A script
// error keeps the number the script gave it (an Error with a numeric
// `number` property, such as an error a member of a host object raised).
inline constexpr int32_t kOutOfStack = 28;         // nesting of scripts and host too deep
inline constexpr int32_t kProcedureNotFound = 35;  // Run of a name that is no function
inline constexpr int32_t kAlreadyAdded = 457;      // AddObject of a name in use
// Syntax error found by AddCode.
inline constexpr int32_t kSyntax = static_cast<int32_t>(0x800A03EAu);
// An exception the script threw and did not catch (a ReferenceError, a
// TypeError, `throw "text"`, ...), when it carries no number of its own.
inline constexpr int32_t kRuntime = static_cast<int32_t>(0x800A139Eu);
// The script ran past the control's Timeout and was stopped.
inline constexpr int32_t kTimeout = static_cast<int32_t>(0x800A1770u);
// The interpreter failed beyond repair; its heap was dropped.
inline constexpr int32_t kEngineFailure = static_cast<int32_t>(0x800A1771u);
}  // namespace err

class Engine;
struct EngineOptions;
}  // namespace zep::script

namespace zep::vbs {
class Interp;
}  // namespace zep::vbs

namespace zep::script {

class ScriptControl : public Object {
 public:
  ScriptControl();

  const ClassInfo& class_info() const noexcept override;
  // The late-bound members: Language, UseSafeSubset, Timeout, AllowUI,
  // SitehWnd (properties), AddObject, AddCode, Run, Reset (methods). Run
  // takes the procedure name and up to kMaxRunArguments arguments.
  static const InterfaceInfo& Interface();
  static constexpr int kMaxRunArguments = 32;

  // The language names accepted, as they are reported.
  static const std::vector<std::string>& AvailableLanguages();

  // "VBScript" until set; only an available language can be set (in any
  // letter case; it is then reported in the spelling of
  // AvailableLanguages()). Anything else throws invalid argument (5) with a
  // description naming the language asked for, the ones available and how a
  // definition file chooses one, and leaves the language as it was. The
  // same error comes from AddCode and Run while the language is not one of
  // ours.
  const std::string& Language() const;
  void SetLanguage(const std::string& name);

  // False: `new ActiveXObject(progid)` (JScript) and CreateObject(progid)
  // (VBScript) create any class of the class registry. True: they raise
  // cannot create object (429).
  bool UseSafeSubset() const;
  void SetUseSafeSubset(bool value);

  // Milliseconds a call from the host (AddCode, Run) may run before the
  // script is stopped with err::kTimeout; 0 or less: no limit (the default).
  int32_t Timeout() const;
  void SetTimeout(int32_t ms);

  // True (the default): alert, confirm and prompt (JScript), MsgBox and
  // InputBox (VBScript) show message boxes through
  // shell::CurrentUserInterface(). False: they raise permission denied (70).
  bool AllowUI() const;
  void SetAllowUI(bool value);

  // The window handle of a classic host; kept and reported, never used.
  int32_t SitehWnd() const;
  void SetSitehWnd(int32_t value);

  // Bytes the scripts' heap may hold (default 1 GiB); past it a script
  // fails with out of memory (7). Applies from the next call.
  size_t MemoryLimit() const;
  void SetMemoryLimit(size_t bytes);

  // Makes `object` a global variable `name` of the scripts, now and after a
  // failure of the engine, until Reset. `name` must be an identifier and
  // not in use (err::kAlreadyAdded otherwise); a null object is refused
  // (91). Only add_members == false is supported: the members of an object
  // are reached through its name (invalid argument (5) otherwise).
  void AddObject(const std::string& name, const DispatchPtr& object, bool add_members = false);

  // Compiles `code` and runs it at global level, which defines its
  // functions for Run. A syntax error raises err::kSyntax with the line in
  // the description (VBScript: also the column and what was expected, and
  // `file` when one is given); an uncaught exception raises as Run does.
  void AddCode(std::string_view code, const std::string& file = {});

  // Calls the global function `procedure` with `params` (Missing values at
  // the end are left out) and returns its value as a variant; see
  // docs/scripting.md for the conversions. Raises err::kProcedureNotFound
  // when there is no such function, err::kTimeout past Timeout, and the
  // script's uncaught exception as an Error (number, source, description
  // with the line).
  Variant Run(const std::string& procedure, std::vector<Variant> params = {});

  // Inspection before a run. Compiles `code` in the control's language as
  // AddCode would (raising the same errors, the language's included) and
  // answers, for each of `procedures`, whether the code declares a global
  // function of that name that Run would find, without running any of the
  // code: functions declared at its top level count, functions it would
  // only assign while it runs do not. Works in a heap of its own; the
  // control's code and objects are not touched.
  std::vector<bool> DeclaresProcedures(std::string_view code,
                                       const std::vector<std::string>& procedures);

  // Discards the code and the added objects: the next AddCode starts in a
  // fresh heap. Invalid argument (5) while a script of this control runs.
  void Reset();

  // Wrappers of host objects that the scripts hold (for tests of lifetime).
  size_t LiveWrappers() const;

 protected:
  ~ScriptControl() override;

 private:
  // The engine, made when first needed (and again after a failure).
  Engine& GetEngine();
  vbs::Interp& GetVb();
  bool IsVb() const;
  void CheckLanguage() const;

  std::unique_ptr<EngineOptions> options_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<vbs::Interp> vb_;  // the VBScript interpreter, made when first needed
  std::vector<std::pair<std::string, DispatchPtr>> objects_;
  int32_t site_hwnd_ = 0;
};

}  // namespace zep::script

#endif  // ZEPPROC_PLATFORM_SCRIPT_SCRIPT_CONTROL_H_
