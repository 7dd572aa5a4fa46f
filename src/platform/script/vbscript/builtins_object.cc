// Array, object and run-time code functions: Array, LBound, UBound,
// CreateObject, GetRef, Eval, Execute, ExecuteGlobal, MsgBox, InputBox.
#include "platform/automation/dispatch.h"
#include "platform/automation/registry.h"
#include "platform/script/engine_options.h"
#include "platform/script/vbscript/builtins.h"
#include "platform/script/vbscript/dictionary.h"
#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/regexp.h"
#include "platform/script/vbscript/text.h"
#include "platform/shell/user_interface.h"

namespace zep::vbs {

namespace {

Value ArrayFn(Frame&, std::vector<Value>& a) {
  Value v;
  v.t = VT::kArray;
  v.a = std::make_shared<Array>();
  // One dimension with upper bound count - 1, so Array() with no arguments gives an empty array
  // whose UBound is -1.
  v.a->ubound = {static_cast<int32_t>(a.size()) - 1};
  // Elements pass through CopyForAssign instead of being stored exactly as given.
  for (auto& x : a) v.a->items.push_back(CopyForAssign(x));
  return v;
}

// Shared by LBound and UBound: checks that the first argument is an array and returns the 1-based
// dimension from the optional second argument, default 1, raising Subscript out of range when it
// is below 1 or above the array's dimension count.
int32_t Dimension(const std::vector<Value>& a) {
  if (a[0].t != VT::kArray) Raise(rt::kTypeMismatch, "LBound and UBound need an array");
  int32_t d = ArgLong(a, 1, 1);
  if (d < 1 || static_cast<size_t>(d) > a[0].a->ubound.size()) Raise(rt::kSubscript);
  return d;
}

Value LBound(Frame&, std::vector<Value>& a) {
  Dimension(a);
  // Arrays here always start at 0, so LBound only validates its arguments.
  return Value::Long(0);
}

Value UBound(Frame&, std::vector<Value>& a) {
  int32_t d = Dimension(a);
  // Dimension d is stored at index d - 1 of ubound.
  return Value::Long(a[0].a->ubound[static_cast<size_t>(d - 1)]);
}

Value CreateObject(Frame& f, std::vector<Value>& a) {
  std::string progid = ToStr(a[0]);
  // The interpreter's own objects touch nothing outside the script: the
  // safe subset allows them.
  if (EqualsNoCase(progid, "VBScript.RegExp")) return NewRegExp();
  if (EqualsNoCase(progid, "Scripting.Dictionary")) return NewDictionary();
  // Every ProgID other than the two above is refused while the safe subset is on; the message
  // names the setting so the script's author can see how to allow it.
  if (f.in->options().use_safe_subset) {
    throw VbError(rt::kCannotCreate,
                  "ActiveX component can't create object: scripts may not create '" + progid +
                      "' while the script control's UseSafeSubset is True (ScriptUseSafeSubset "
                      "in the definition file)");
  }

  // Errors from the object registry are rethrown as VbError keeping their number, description and
  // source.
  try {
    DispatchPtr p = registry::CreateObject(progid);
    return Value::Object(std::make_shared<HostObj>(std::move(p)));
  } catch (const Error& e) {
    throw VbError(e.number(), e.description(), e.source());
  }
}

// What GetRef returns: calling its default member calls the procedure.
class ProcRef : public Obj {
 public:
  // Stores the interpreter and procedure as raw pointers without owning them.
  ProcRef(Interp* in, Proc* p) : in_(in), p_(p) {}
  std::string TypeName() const override { return "Object"; }
  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override {
    // Only a call of the default member is accepted, meaning an empty name and no property
    // assignment; anything else raises Not supported.
    if (!name.empty() || (kind & (kLetProp | kSetProp))) {
      throw VbError(rt::kNotSupported,
                    "Object doesn't support this property or method: a "
                    "reference from GetRef can only be called");
    }
    return in_->CallProcValues(p_, args, nullptr);
  }

 private:
  Interp* in_;
  Proc* p_;
};

Value GetRef(Frame& f, std::vector<Value>& a) {
  std::string name = ToStr(a[0]);
  // Procedure names are looked up in lower case, so GetRef("MyProc") and GetRef("myproc") find the
  // same procedure.
  std::string key = AsciiLower(name);
  Proc* p = f.in->FindProc(key);
  if (p == nullptr) Raise(rt::kInvalidCall, "GetRef: there is no procedure '" + name + "'");
  return Value::Object(std::make_shared<ProcRef>(f.in, p));
}

// The calling frame is passed along with the expression text.
Value EvalFn(Frame& f, std::vector<Value>& a) { return f.in->EvalText(ToStr(a[0]), f); }

Value Execute(Frame& f, std::vector<Value>& a) {
  // Execute hands ExecuteText the calling frame, while ExecuteGlobal below passes nullptr; that is
  // the only difference between the two.
  f.in->ExecuteText(ToStr(a[0]), &f);
  return Value();
}

Value ExecuteGlobal(Frame& f, std::vector<Value>& a) {
  f.in->ExecuteText(ToStr(a[0]), nullptr);
  return Value();
}

// Both dialog functions call this first, so with AllowUI off they raise Permission denied before
// any dialog is shown.
void CheckUi(Frame& f, const char* name) {
  if (!f.in->options().allow_ui) {
    throw VbError(rt::kPermission, std::string("Permission denied: the script called ") + name +
                                       ", but the script control's AllowUI is False "
                                       "(ScriptAllowUI in the definition file)");
  }
}

Value MsgBox(Frame& f, std::vector<Value>& a) {
  CheckUi(f, "MsgBox");
  // A Null prompt is shown as empty text instead of raising.
  std::string text = a[0].t == VT::kNull ? "" : ToStr(a[0]);
  int style = ArgLong(a, 1, 0);
  std::string title = Has(a, 2) ? ToStr(a[2]) : "Script";
  // The button the user chose comes back to the script as an Integer.
  return Value::Integer(
      static_cast<int16_t>(shell::CurrentUserInterface().MessageBox(text, style, title)));
}

Value InputBox(Frame& f, std::vector<Value>& a) {
  CheckUi(f, "InputBox");
  std::string text = ToStr(a[0]);
  std::string title = Has(a, 1) ? ToStr(a[1]) : "Script";
  std::string dflt = Has(a, 2) ? ToStr(a[2]) : "";
  // The box offers only OK and Cancel; Cancel gives an empty string and OK returns the default
  // text from argument 2.
  int answer = shell::CurrentUserInterface().MessageBox(text, shell::box::kOkCancel, title);
  if (answer == shell::box::kCancel) return Value::Str("");
  return Value::Str(dflt);
}

Value NewRegExpFn(Frame&, std::vector<Value>&) { return NewRegExp(); }

// The engine-identification functions return fixed values that no option changes.
Value ScriptEngine(Frame&, std::vector<Value>&) { return Value::Str("VBScript"); }
Value EngineMajor(Frame&, std::vector<Value>&) { return Value::Long(5); }
Value EngineMinor(Frame&, std::vector<Value>&) { return Value::Long(8); }
Value EngineBuild(Frame&, std::vector<Value>&) { return Value::Long(0); }

// Functions of the language that this interpreter leaves out: each says so
// instead of reading as an unknown variable.
template <const char* kName, const char* kInstead>
Value Unsupported(Frame&, std::vector<Value>&) {
  // Each function registered through this template raises Not supported with its own name and the
  // suggested alternative, instead of being treated as an unknown name.
  throw VbError(rt::kNotSupportedFeature,
                std::string(kName) + " is not supported by zepproc's VBScript: " + kInstead);
}
// Template arguments of type const char* need objects with static storage, so the names and hints
// are named constexpr arrays rather than string literals.
constexpr char kGetObject[] = "GetObject";
constexpr char kGetObjectInstead[] = "create objects with CreateObject";
constexpr char kSetLocale[] = "SetLocale";
constexpr char kGetLocale[] = "GetLocale";
constexpr char kLocaleInstead[] =
    "dates are written in the user's locale (LC_ALL, LC_TIME, LANG) and numbers always with '.'";
constexpr char kLoadPicture[] = "LoadPicture";
constexpr char kNoPictures[] = "scripts run without a screen";
constexpr char kEscape[] = "Escape";
constexpr char kUnescape[] = "Unescape";
constexpr char kEscapeInstead[] = "use Replace";

}  // namespace

void AddObjectBuiltins(std::vector<BuiltinDef>& t) {
  // Each entry gives the name scripts call, the function, and the fewest and most arguments it
  // takes; Array accepts up to 1 << 16 arguments.
  t.insert(t.end(), {
                        {"Array", ArrayFn, 0, 1 << 16},
                        {"LBound", LBound, 1, 2},
                        {"UBound", UBound, 1, 2},
                        {"CreateObject", CreateObject, 1, 2},
                        {"GetRef", GetRef, 1, 1},
                        {"Eval", EvalFn, 1, 1},
                        {"Execute", Execute, 1, 1},
                        {"ExecuteGlobal", ExecuteGlobal, 1, 1},
                        {"MsgBox", MsgBox, 1, 5},
                        {"InputBox", InputBox, 1, 7},
                        {"__newregexp", NewRegExpFn, 0, 0},
                        {"ScriptEngine", ScriptEngine, 0, 0},
                        {"ScriptEngineMajorVersion", EngineMajor, 0, 0},
                        {"ScriptEngineMinorVersion", EngineMinor, 0, 0},
                        {"ScriptEngineBuildVersion", EngineBuild, 0, 0},
                        {"GetObject", Unsupported<kGetObject, kGetObjectInstead>, 0, 2},
                        {"SetLocale", Unsupported<kSetLocale, kLocaleInstead>, 0, 1},
                        {"GetLocale", Unsupported<kGetLocale, kLocaleInstead>, 0, 0},
                        {"LoadPicture", Unsupported<kLoadPicture, kNoPictures>, 0, 1},
                        {"Escape", Unsupported<kEscape, kEscapeInstead>, 0, 1},
                        {"Unescape", Unsupported<kUnescape, kEscapeInstead>, 0, 1},
                    });
}

}  // namespace zep::vbs
