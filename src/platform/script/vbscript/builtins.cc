/*
 * Builds the tables of built-in functions and vb… constants once per process, finds entries by
 * lower-case key, and calls a built-in by index after checking its argument count. Get() fills the
 * tables on first use: the Err function, then each group of function files, then an index from
 * lower-cased name to position, then the constants. FindBuiltin and FindConstant return those
 * positions, and BuiltinAt, ConstantAt and CallBuiltin read them back. The Err built-in hands out
 * one ErrObj per interpreter, which reads and writes that interpreter's error state. Has, ArgText
 * and ArgLong give the other built-in files one way to read optional arguments.
 */
#include "platform/script/vbscript/builtins.h"

#include <unordered_map>

#include "platform/automation/dispatch.h"

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/obj.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

namespace {

// The Err object: the state of the last error the script let pass.
class ErrObj : public Obj {
 public:
  explicit ErrObj(Interp* in) : in_(in) {}
  std::string TypeName() const override { return "ErrObject"; }
  // Matches member names in any letter case, and an empty name is the default member, Number. A
  // Let or Set call first stores the last argument in the interpreter's ErrState and then returns
  // the stored value, so `Err.Number = 5` stores 5 and answers 5.
  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override {
    ErrState& e = in_->err;
    auto is = [&](const char* n) { return EqualsNoCase(name, n); };
    bool put = (kind & (kLetProp | kSetProp)) != 0;
    if (name.empty() || is("Number")) {
      if (put) e.number = ToLong(*args.back());
      return Value::Long(e.number);
    }
    if (is("Description")) {
      if (put) e.description = ToStr(*args.back());
      return Value::Str(e.description);
    }
    if (is("Source")) {
      if (put) e.source = ToStr(*args.back());
      // When no source is stored, a nonzero number reports a generic runtime source. With number 0
      // it reports the stored, empty source.
      return Value::Str(e.source.empty() && e.number != 0
                            ? "ZEPPROC.ScriptControl VBScript runtime error"
                            : e.source);
    }
    if (is("HelpFile")) return Value::Str("");
    if (is("HelpContext")) return Value::Long(0);
    if (is("Clear")) {
      e.Clear();
      return Value();
    }
    // Takes a number, then an optional source and description; a Missing one becomes empty text.
    // It never returns: the thrown VbError carries all three to whatever handles the error.
    if (is("Raise")) {
      if (args.empty() || args[0]->IsMissing()) Raise(rt::kWrongArgs, "Err.Raise needs a number");
      int32_t n = ToLong(*args[0]);
      std::string src = args.size() > 1 && !args[1]->IsMissing() ? ToStr(*args[1]) : "";
      std::string desc = args.size() > 2 && !args[2]->IsMissing() ? ToStr(*args[2]) : "";
      throw VbError(n, desc, src);
    }
    // Any other name, read or written, raises not supported and names the member.
    throw VbError(rt::kNotSupported, "Object doesn't support this property or method: 'Err." +
                                         std::string(name) + "'");
  }

 private:
  Interp* in_;
};

// Creates the Err object on first use and keeps it on the interpreter, so each later Err returns
// that same object and its state.
Value ErrFn(Frame& f, std::vector<Value>&) {
  if (!f.in->err_object) f.in->err_object = std::make_shared<ErrObj>(f.in);
  return Value::Object(f.in->err_object);
}

// Functions and constants each sit in a vector, with a map from lower-cased name to index. After
// Get() builds them they are const, so an index found once stays valid.
struct Tables {
  std::vector<BuiltinDef> fns;
  std::unordered_map<std::string, int> fn_index;
  std::vector<Value> consts;
  std::unordered_map<std::string, int> const_index;
};

// A later constant of the same name overwrites the index entry, so lookups find the last one
// added; the earlier value stays in the vector.
void AddConst(Tables& t, const char* name, Value v) {
  std::string k = AsciiLower(name);
  t.const_index[k] = static_cast<int>(t.consts.size());
  t.consts.push_back(std::move(v));
}

const Tables& Get() {
  // Built on the first call and never freed. The static local makes the initialization run only
  // once, even when several threads reach it.
  static const Tables* tables = [] {
    auto* t = new Tables;
    t->fns.push_back({"Err", ErrFn, 0, 0});
    AddStringBuiltins(t->fns);
    AddConversionBuiltins(t->fns);
    AddDateBuiltins(t->fns);
    AddMathBuiltins(t->fns);
    AddObjectBuiltins(t->fns);
    // The index is built after every group has appended its functions. An entry whose lower-cased
    // name repeats an earlier one replaces that earlier index.
    for (size_t i = 0; i < t->fns.size(); ++i) {
      std::string k = AsciiLower(t->fns[i].name);
      t->fn_index[k] = static_cast<int>(i);
    }
    auto I = [](int v) { return Value::Int(v); };
    AddConst(*t, "vbCrLf", Value::Str("\r\n"));
    AddConst(*t, "vbCr", Value::Str("\r"));
    AddConst(*t, "vbLf", Value::Str("\n"));
    AddConst(*t, "vbNewLine", Value::Str("\r\n"));
    AddConst(*t, "vbTab", Value::Str("\t"));
    AddConst(*t, "vbNullString", Value::Str(""));
    AddConst(*t, "vbNullChar", Value::Str(std::string(1, '\0')));
    AddConst(*t, "vbFormFeed", Value::Str("\f"));
    AddConst(*t, "vbVerticalTab", Value::Str("\v"));
    AddConst(*t, "vbBack", Value::Str("\b"));
    AddConst(*t, "vbTrue", I(-1));
    AddConst(*t, "vbFalse", I(0));
    AddConst(*t, "vbUseDefault", I(-2));
    AddConst(*t, "vbBinaryCompare", I(0));
    AddConst(*t, "vbTextCompare", I(1));
    AddConst(*t, "vbDatabaseCompare", I(2));
    const char* types[] = {"vbEmpty",  "vbNull",     "vbInteger", "vbLong",       "vbSingle",
                           "vbDouble", "vbCurrency", "vbDate",    "vbString",     "vbObject",
                           "vbError",  "vbBoolean",  "vbVariant", "vbDataObject", "vbDecimal"};
    // Each type constant takes its position in the list, 0 through 14, so the order of the list is
    // the numbering. vbByte and vbArray fall outside that run and are added one by one.
    for (int i = 0; i < 15; ++i) AddConst(*t, types[i], I(i));
    AddConst(*t, "vbByte", I(17));
    AddConst(*t, "vbArray", I(8192));
    const char* days[] = {"vbSunday",   "vbMonday", "vbTuesday", "vbWednesday",
                          "vbThursday", "vbFriday", "vbSaturday"};
    // Day constants count from 1 at vbSunday, the same numbering Weekday uses with its default
    // first day.
    for (int i = 0; i < 7; ++i) AddConst(*t, days[i], I(i + 1));
    AddConst(*t, "vbUseSystemDayOfWeek", I(0));
    AddConst(*t, "vbFirstJan1", I(1));
    AddConst(*t, "vbFirstFourDays", I(2));
    AddConst(*t, "vbFirstFullWeek", I(3));
    AddConst(*t, "vbGeneralDate", I(0));
    AddConst(*t, "vbLongDate", I(1));
    AddConst(*t, "vbShortDate", I(2));
    AddConst(*t, "vbLongTime", I(3));
    AddConst(*t, "vbShortTime", I(4));
    AddConst(*t, "vbOKOnly", I(0));
    AddConst(*t, "vbOKCancel", I(1));
    AddConst(*t, "vbAbortRetryIgnore", I(2));
    AddConst(*t, "vbYesNoCancel", I(3));
    AddConst(*t, "vbYesNo", I(4));
    AddConst(*t, "vbRetryCancel", I(5));
    AddConst(*t, "vbCritical", I(16));
    AddConst(*t, "vbQuestion", I(32));
    AddConst(*t, "vbExclamation", I(48));
    AddConst(*t, "vbInformation", I(64));
    AddConst(*t, "vbDefaultButton1", I(0));
    AddConst(*t, "vbDefaultButton2", I(256));
    AddConst(*t, "vbDefaultButton3", I(512));
    AddConst(*t, "vbApplicationModal", I(0));
    AddConst(*t, "vbSystemModal", I(4096));
    const char* answers[] = {"vbOK", "vbCancel", "vbAbort", "vbRetry", "vbIgnore", "vbYes", "vbNo"};
    for (int i = 0; i < 7; ++i) AddConst(*t, answers[i], I(i + 1));
    AddConst(*t, "vbObjectError", Value::Long(static_cast<int32_t>(0x80040000u)));
    AddConst(*t, "vbUseDefault", I(-2));
    return t;
  }();
  return *tables;
}

}  // namespace

int FindBuiltin(const std::string& key) {
  const auto& t = Get();
  auto it = t.fn_index.find(key);
  return it == t.fn_index.end() ? -1 : it->second;
}

const BuiltinDef& BuiltinAt(int index) { return Get().fns[static_cast<size_t>(index)]; }

// The count is checked before the call, so each function can index its first min_args arguments
// without a check. For example, Round (1 to 2) called with 3 arguments raises "Wrong number of
// arguments: Round takes 1 to 2, not 3".
Value CallBuiltin(int index, Frame& f, std::vector<Value>& args) {
  const BuiltinDef& d = BuiltinAt(index);
  int n = static_cast<int>(args.size());
  if (n < d.min_args || n > d.max_args) {
    throw VbError(rt::kWrongArgs,
                  std::string("Wrong number of arguments: ") + d.name + " takes " +
                      (d.min_args == d.max_args
                           ? std::to_string(d.min_args)
                           : std::to_string(d.min_args) + " to " + std::to_string(d.max_args)) +
                      ", not " + std::to_string(n));
  }
  return d.fn(f, args);
}

int FindConstant(const std::string& key) {
  const auto& t = Get();
  auto it = t.const_index.find(key);
  return it == t.const_index.end() ? -1 : it->second;
}

const Value& ConstantAt(int index) { return Get().consts[static_cast<size_t>(index)]; }

// An argument past the end and one left as a gap (Missing) both count as not given.
bool Has(const std::vector<Value>& a, size_t i) { return i < a.size() && !a[i].IsMissing(); }

std::string ArgText(const std::vector<Value>& a, size_t i) {
  if (!Has(a, i)) return {};
  return ToStr(a[i]);
}

// `dflt` is returned when the argument is not given; ArgText returns empty text in that case.
int32_t ArgLong(const std::vector<Value>& a, size_t i, int32_t dflt) {
  if (!Has(a, i)) return dflt;
  return ToLong(a[i]);
}

}  // namespace zep::vbs
