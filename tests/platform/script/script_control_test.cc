// Tests of ScriptControl on its own: languages, running code and
// procedures, the values procedures return, the errors scripts raise, and
// the guards that keep a bad script from harming the host (time-out,
// recursion, memory, fatal errors, nesting).
#include "platform/script/script_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/script/engine.h"
#include "script_test_objects.h"

namespace zep::script {
namespace {

using test::ErrorOf;
using testing::AllOf;
using testing::HasSubstr;

// Returns a control switched to JScript, since a new control starts in VBScript; most tests below
// write JScript and begin here.
Ref<ScriptControl> NewControl() {
  auto sc = MakeRef<ScriptControl>();
  sc->SetLanguage("JScript");
  return sc;
}

// ---- languages ------------------------------------------------------------------

struct LanguageCase {
  const char* asked;
  // When not null, this is the exact name Language() must give back, which may differ from the
  // asked name in case.
  const char* reported;  // null: refused
};

class LanguageTest : public testing::TestWithParam<LanguageCase> {};

// Accepted names are checked by reading Language() back and running a one-line function in that
// language; refused names are checked by the error and by the language staying as it was.
TEST_P(LanguageTest, OnlyVBScriptAndJScriptUnderTheirNamesAreAccepted) {
  auto sc = MakeRef<ScriptControl>();
  const LanguageCase& c = GetParam();
  if (c.reported != nullptr) {
    sc->SetLanguage(c.asked);
    EXPECT_EQ(sc->Language(), c.reported);
    // Picks the code by the reported name, so "vbscript" and "VBSCRIPT" run VBScript text; the
    // same 1 + 1 comes back as I2 from VBScript but as I4 from JScript.
    if (std::string(c.reported) == "VBScript") {
      sc->AddCode("Function f()\n  f = 1 + 1\nEnd Function");
      EXPECT_EQ(sc->Run("f"), Variant::I2(2));
    } else {
      sc->AddCode("function f() { return 1 + 1; }");
      EXPECT_EQ(sc->Run("f"), Variant::I4(2));
    }
    return;
  }
  // Reached only for refused names; the control is still in its default language here, as nothing
  // was set before.
  Error e = ErrorOf([&] { sc->SetLanguage(c.asked); });
  EXPECT_EQ(e.number(), zep::err::kInvalidArgument);
  // The message must quote the refused name, list the accepted ones, and contain the texts
  // ScriptLanguage=JScript and [Define].
  EXPECT_THAT(e.description(),
              AllOf(HasSubstr(std::string("'") + c.asked + "'"), HasSubstr("VBScript"),
                    HasSubstr("JScript"), HasSubstr("JavaScript"),
                    HasSubstr("ScriptLanguage=JScript"), HasSubstr("[Define]")));
  // VBScript is also the default, so this check alone cannot tell an unchanged language from one
  // reset to the default.
  EXPECT_EQ(sc->Language(), "VBScript") << "a refused language leaves the old one";
  // Switching to JScript first makes such a fallback visible: after a second refusal the check
  // expects JScript, not VBScript.
  sc->SetLanguage("JScript");
  ErrorOf([&] { sc->SetLanguage(c.asked); });
  EXPECT_EQ(sc->Language(), "JScript") << "a refused language leaves the old one";
}

// Case is ignored on input, but the reported name is fixed per family: "javascript" and
// "JAVASCRIPT" read back as JavaScript, and "jscript" as JScript; an unknown name, a name with a
// suffix and the empty string are refused.
INSTANTIATE_TEST_SUITE_P(
    Names, LanguageTest,
    testing::Values(LanguageCase{"JScript", "JScript"}, LanguageCase{"javascript", "JavaScript"},
                    LanguageCase{"JAVASCRIPT", "JavaScript"}, LanguageCase{"jscript", "JScript"},
                    LanguageCase{"VBScript", "VBScript"}, LanguageCase{"vbscript", "VBScript"},
                    LanguageCase{"VBSCRIPT", "VBScript"}, LanguageCase{"Python", nullptr},
                    LanguageCase{"VBScript.Encode", nullptr}, LanguageCase{"", nullptr}));

TEST(ScriptControlTest, DefaultLanguageIsVBScript) {
  auto sc = MakeRef<ScriptControl>();
  EXPECT_EQ(sc->Language(), "VBScript");
  sc->AddCode("Function f(a)\n  f = a & \"!\"\nEnd Function");
  // VBScript's & joins text, so "hi" and "!" give "hi!".
  EXPECT_EQ(sc->Run("f", {Variant::Text("hi")}), Variant::Text("hi!"));
  // JScript text is a VBScript syntax error, reported as such.
  Error e = ErrorOf([&] { sc->AddCode("function g() {}"); });
  EXPECT_EQ(e.number(), err::kSyntax);
  EXPECT_THAT(e.description(), HasSubstr("line 1"));
}

// ---- values returned --------------------------------------------------------------

struct ReturnCase {
  const char* expression;
  Variant expected;
};

class ReturnTest : public testing::TestWithParam<ReturnCase> {};

// Each case is wrapped as function f() { return <expression>; }, so the conversion of one returned
// script value is checked on its own.
TEST_P(ReturnTest, ConvertsTheValueOfTheProcedure) {
  auto sc = NewControl();
  sc->AddCode(std::string("function f() { return ") + GetParam().expression + "; }");
  Variant v = sc->Run("f");
  // The failure message prints the variant type, so a wrong kind can be told apart from a wrong
  // value.
  EXPECT_EQ(v, GetParam().expected) << "vt " << v.vt() << " for " << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReturnTest,
    testing::Values(
        ReturnCase{"true", Variant::Bool(true)}, ReturnCase{"false", Variant::Bool(false)},
        ReturnCase{"undefined", Variant()}, ReturnCase{"null", Variant::Null()},
        ReturnCase{"42", Variant::I4(42)}, ReturnCase{"-2147483648", Variant::I4(INT32_MIN)},
        ReturnCase{"2147483648", Variant::R8(2147483648.0)}, ReturnCase{"2.5", Variant::R8(2.5)},
        ReturnCase{"-0", Variant::I4(0)}, ReturnCase{"'text'", Variant::Text("text")},
        ReturnCase{"'caf\\u00e9 \\ud83d\\ude00'", Variant::Text("caf\xC3\xA9 \xF0\x9F\x98\x80")},
        ReturnCase{"new Date(2024, 0, 15, 13, 45, 30)",
                   Variant::Date(date::FromCivil(2024, 1, 15, 13, 45, 30))},
        ReturnCase{"[1, 'a', true, null]", Variant::Text("[1,\"a\",true,null]")},
        ReturnCase{"({a: 1, b: [2]})", Variant::Text("{\"a\":1,\"b\":[2]}")},
        ReturnCase{"new Number(3)", Variant::I4(3)},
        ReturnCase{"new String('boxed')", Variant::Text("boxed")}));

TEST(ScriptControlTest, BooleansAreAutomationBooleans) {
  auto sc = NewControl();
  sc->AddCode("function t() { return true; } function f() { return false; }");
  // Reads the raw field: automation true is -1 (all bits set), not 1, and false is 0.
  EXPECT_EQ(sc->Run("t").raw().boolVal, -1);
  EXPECT_EQ(sc->Run("f").raw().boolVal, 0);
}

TEST(ScriptControlTest, ValuesWithoutAnAutomationFormAreTypeMismatches) {
  auto sc = NewControl();
  sc->AddCode(
      "function fn() { return function () {}; }\n"
      "function re() { return /x/; }\n"
      "function cyclic() { var o = {}; o.self = o; return o; }\n");
  // A function has no automation form, so returning one is a type mismatch.
  EXPECT_EQ(ErrorOf([&] { sc->Run("fn"); }).number(), zep::err::kTypeMismatch);
  Error re = ErrorOf([&] { sc->Run("re"); });
  EXPECT_EQ(re.number(), zep::err::kTypeMismatch);
  // The description names the script type, here RegExp.
  EXPECT_THAT(re.description(), HasSubstr("RegExp"));
  // Unlike the plain objects returned as JSON text, a cyclic object has no text form; only its
  // description is checked here, and it carries a TypeError.
  EXPECT_THAT(ErrorOf([&] { sc->Run("cyclic"); }).description(), HasSubstr("TypeError"));
}

TEST(ScriptControlTest, ParametersArriveAsScriptValues) {
  auto sc = NewControl();
  // kinds reports each argument as typeof:String(value), except Dates, whose fields it spells out
  // one by one.
  sc->AddCode(
      "function kinds() {\n"
      "  var out = [];\n"
      "  for (var i = 0; i < arguments.length; i++) {\n"
      "    var a = arguments[i];\n"
      "    out.push(a instanceof Date ? 'date:' + a.getFullYear() + '-' + (a.getMonth() + 1) +\n"
      "        '-' + a.getDate() + ' ' + a.getHours() + ':' + a.getMinutes() + ':' +\n"
      "        a.getSeconds() : typeof a + ':' + String(a));\n"
      "  }\n"
      "  return out.join('|');\n"
      "}\n");
  // Eleven arguments go in and nine come out. The three Missing at the end are dropped, while the
  // Missing between the date and -3 is kept and arrives as undefined, as Empty does. Null becomes
  // object:null, and the I2 -3 becomes a plain number.
  Variant r = sc->Run(
      "kinds",
      {Variant::I4(5), Variant::R8(0.25), Variant::Text("x\xF0\x9F\x98\x80"), Variant::Bool(true),
       Variant::Null(), Variant(), Variant::Date(date::FromCivil(1999, 12, 31, 23, 59, 58)),
       Variant::Missing(), Variant::I2(-3), Variant::Missing(), Variant::Missing()});
  EXPECT_EQ(r.ToText(),
            "number:5|number:0.25|string:x\xF0\x9F\x98\x80|boolean:true|object:null|"
            "undefined:undefined|date:1999-12-31 23:59:58|undefined:undefined|number:-3");
}

TEST(ScriptControlTest, TextOutsideTheBasicPlaneHasTwoScriptCharacters) {
  auto sc = NewControl();
  sc->AddCode("function f(s) { return s.length + ':' + s.charCodeAt(0).toString(16); }");
  // The emoji is one character of four UTF-8 bytes but two UTF-16 units in the script: its length
  // is 2 and its first unit is the high surrogate d83d.
  EXPECT_EQ(sc->Run("f", {Variant::Text("\xF0\x9F\x98\x80")}).ToText(), "2:d83d");
}

// ---- errors ----------------------------------------------------------------------

TEST(ScriptControlTest, UncaughtScriptErrorsCarryNumberSourceDescriptionAndLine) {
  // Each uncaught error becomes an Error with the runtime number unless the script set its own, a
  // source naming the engine and the kind of error, and a description ending with the line.
  auto sc = NewControl();
  sc->AddCode(
      "function reference() {\n"
      "  var a = 1;\n"
      "  return x + a;\n"
      "}\n"
      "function typed() {\n"
      "  throw new TypeError('bad input');\n"
      "}\n"
      "function numbered() {\n"
      "  var e = new Error('custom');\n"
      "  e.number = 0x800A0005;\n"
      "  throw e;\n"
      "}\n");
  Error ref = ErrorOf([&] { sc->Run("reference"); });
  EXPECT_EQ(ref.number(), err::kRuntime);
  EXPECT_EQ(ref.source(), "ZEPPROC.ScriptControl JScript runtime error");
  EXPECT_EQ(ref.description(), "ReferenceError: identifier 'x' undefined (line 3)");

  Error typed = ErrorOf([&] { sc->Run("typed"); });
  EXPECT_EQ(typed.number(), err::kRuntime);
  EXPECT_EQ(typed.description(), "TypeError: bad input (line 6)");

  // A number property on the thrown Error replaces kRuntime, and the cast compares it as the
  // signed 32-bit value it becomes. The line reported is 9, where the Error was created, not 11,
  // where it was thrown.
  Error numbered = ErrorOf([&] { sc->Run("numbered"); });
  EXPECT_EQ(numbered.number(), static_cast<int32_t>(0x800A0005u));
  EXPECT_EQ(numbered.description(), "Error: custom (line 9)");
}

TEST(ScriptControlTest, ThrownValuesThatAreNotErrorsAreReported) {
  auto sc = NewControl();
  sc->AddCode(
      "function n() { throw 42; }\n"
      "function s() { throw 'out of paper'; }\n"
      "function o() { throw {number: 1234, description: 'told by an object'}; }\n");
  // A thrown number carries no error number of its own, so kRuntime is used and the value shows in
  // the description.
  Error n = ErrorOf([&] { sc->Run("n"); });
  EXPECT_EQ(n.number(), err::kRuntime);
  EXPECT_THAT(n.description(), HasSubstr("42"));
  EXPECT_THAT(ErrorOf([&] { sc->Run("s"); }).description(), HasSubstr("out of paper"));
  // A plain object with number and description fields is reported with exactly those, with no type
  // prefix and no line.
  Error o = ErrorOf([&] { sc->Run("o"); });
  EXPECT_EQ(o.number(), 1234);
  EXPECT_EQ(o.description(), "told by an object");
}

TEST(ScriptControlTest, SyntaxErrorsNameTheLine) {
  auto sc = NewControl();
  Error e = ErrorOf([&] { sc->AddCode("var a = 1;\nfunction f( {\n  return 2;\n}\n"); });
  EXPECT_EQ(e.number(), err::kSyntax);
  EXPECT_EQ(e.source(), "ZEPPROC.ScriptControl JScript compilation error");
  EXPECT_THAT(e.description(), AllOf(HasSubstr("SyntaxError"), HasSubstr("(line 2")));
  // A failed AddCode leaves the control usable: later code is added and run as usual.
  sc->AddCode("function g() { return 'still fine'; }");
  EXPECT_EQ(sc->Run("g"), Variant::Text("still fine"));
}

// ---- inspection ------------------------------------------------------------------

struct DeclaresCase {
  // Suffix for the test's name, supplied through the generator passed to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  const char* code;
  // Names asked about; declared holds the expected answer for each, in the same order.
  std::vector<std::string> procedures;
  std::vector<bool> declared;
};

class DeclaresTest : public testing::TestWithParam<DeclaresCase> {};

TEST_P(DeclaresTest, FindsTopLevelFunctionsWithoutRunningTheCode) {
  const DeclaresCase& c = GetParam();
  auto sc = NewControl();
  // DeclaresProcedures answers with one bool per name, in the order asked.
  EXPECT_EQ(sc->DeclaresProcedures(c.code, c.procedures), c.declared);
  // The control's own code is untouched: nothing was added to it.
  Error e = ErrorOf([&] { sc->Run(c.procedures.front()); });
  EXPECT_EQ(e.number(), err::kProcedureNotFound);
}

// The empty prefix leaves the suite name plus the case name from the generator. JScript names are
// case-sensitive, so "main" does not find Main, and the throw and endless loop ahead of Main would
// fail or hang if they were run.
INSTANTIATE_TEST_SUITE_P(
    , DeclaresTest,
    testing::Values(
        DeclaresCase{"Declared",
                     "function Main() { return true; }\nfunction Other() {}",
                     {"Main", "Missing", "Other"},
                     {true, false, true}},
        DeclaresCase{"CaseCounts", "function Main() {}", {"main"}, {false}},
        // Top-level code that would fail (or do anything) is never run.
        DeclaresCase{"TopLevelCodeNotRun",
                     "throw new Error('ran');\nwhile (true) {}\nfunction Main() {}",
                     {"Main"},
                     {true}},
        // A function made only while the code runs is not seen.
        DeclaresCase{"AssignedAtRunTime", "var Main = function () {};", {"Main"}, {false}},
        DeclaresCase{"NestedIsNotGlobal",
                     "function Outer() { function Inner() {} }",
                     {"Inner", "Outer"},
                     {false, true}},
        // Names that are not plain identifiers never reach the probe's code.
        DeclaresCase{"NotAnIdentifier",
                     "function Main() {}",
                     {"Main() || (function(){throw 1})", "if", "Main"},
                     {false, false, true}},
        DeclaresCase{"TrailingCommentAtTheEnd", "function Main() {} // the end", {"Main"}, {true}}),
    [](const testing::TestParamInfo<DeclaresCase>& p) { return std::string(p.param.name); });

TEST(ScriptControlTest, DeclaresProceduresRaisesWhatAddCodeWould) {
  auto sc = NewControl();
  // An unclosed parameter list makes the probe raise the same syntax error, with its line, that
  // AddCode would.
  Error e = ErrorOf([&] { sc->DeclaresProcedures("function Main( {\n", {"Main"}); });
  EXPECT_EQ(e.number(), err::kSyntax);
  EXPECT_THAT(e.description(), HasSubstr("(line 1"));
  // Code that is a function body but not a program is refused as AddCode does.
  e = ErrorOf([&] { sc->DeclaresProcedures("return 1;\nfunction Main() {}", {"Main"}); });
  EXPECT_EQ(e.number(), err::kSyntax);
}

// VBScript: Subs and Functions at global level count, without regard to
// case; class members and code that would only run do not, and none runs.
TEST(ScriptControlTest, DeclaresProceduresReadsVBScriptWithoutRunningIt) {
  auto sc = MakeRef<ScriptControl>();  // VBScript, the default
  const std::string code =
      "Err.Raise 5\n"
      "Function Main()\n  Main = True\nEnd Function\n"
      "Sub helper : End Sub\n"
      "Class Box\n  Function Inner() : End Function\nEnd Class\n";
  // Names match without regard to case, so MAIN finds Main and Helper finds helper; Inner lives
  // inside a class and Box is the class itself, so both are false. The Err.Raise at the top would
  // raise if the code ran.
  EXPECT_EQ(sc->DeclaresProcedures(code, {"MAIN", "Helper", "Inner", "Box", "Missing"}),
            (std::vector<bool>{true, true, false, false, false}));
  Error e = ErrorOf([&] { sc->DeclaresProcedures("Function Main(\n", {"Main"}); });
  EXPECT_EQ(e.number(), err::kSyntax);
  EXPECT_THAT(e.description(), HasSubstr("(line 1"));
}

TEST(ScriptControlTest, ErrorsOfCodeRunningAtGlobalLevelReachAddCode) {
  auto sc = NewControl();
  Error e = ErrorOf([&] { sc->AddCode("var a = 1;\nnothing.here = 2;\n"); });
  EXPECT_EQ(e.number(), err::kRuntime);
  EXPECT_THAT(e.description(), AllOf(HasSubstr("ReferenceError"), HasSubstr("(line 2)")));
}

TEST(ScriptControlTest, RunOfAMissingProcedureNamesIt) {
  auto sc = NewControl();
  sc->AddCode("var notAProcedure = 3;");
  Error missing = ErrorOf([&] { sc->Run("Nowhere"); });
  EXPECT_EQ(missing.number(), err::kProcedureNotFound);
  EXPECT_THAT(missing.description(), HasSubstr("'Nowhere'"));
  // A global that holds a number is not a procedure either; the description names it and says it
  // is a number.
  Error number = ErrorOf([&] { sc->Run("notAProcedure"); });
  EXPECT_EQ(number.number(), err::kProcedureNotFound);
  EXPECT_THAT(number.description(), AllOf(HasSubstr("'notAProcedure'"), HasSubstr("a number")));
}

// ---- guards ----------------------------------------------------------------------

TEST(ScriptControlTest, TimeoutStopsAScriptAndTheNextRunWorks) {
  auto sc = NewControl();
  // The time-out is in milliseconds, as the "50 ms" expected in the description shows.
  sc->SetTimeout(50);
  sc->AddCode(
      "function spin() { while (true) {} }\n"
      "function stubborn() {\n"
      "  for (;;) { try { while (true) {} } catch (e) {} finally { continue; } }\n"
      "}\n"
      "function quick() { return 'done'; }\n");
  // stubborn catches whatever the inner loop raises and restarts from finally, so this checks that
  // script code cannot catch or outlast the time-out. After each one, quick must still run, so a
  // time-out leaves the control ready for the next call.
  for (const char* procedure : {"spin", "stubborn"}) {
    Error e = ErrorOf([&] { sc->Run(procedure); });
    EXPECT_EQ(e.number(), err::kTimeout) << procedure;
    EXPECT_THAT(e.description(),
                AllOf(HasSubstr(std::string("'") + procedure + "'"), HasSubstr("50 ms")));
    EXPECT_EQ(sc->Run("quick"), Variant::Text("done"));
  }
}

TEST(ScriptControlTest, TimeoutStopsCodeAtGlobalLevel) {
  auto sc = NewControl();
  sc->SetTimeout(50);
  // Top-level code run by AddCode falls under the same time-out.
  EXPECT_EQ(ErrorOf([&] { sc->AddCode("for (;;) {}"); }).number(), err::kTimeout);
}

TEST(ScriptControlTest, RecursionWithoutEndIsARangeError) {
  auto sc = NewControl();
  sc->AddCode("function down(n) { return down(n + 1) + 1; }\nfunction up() { return 1; }");
  // down never stops calling itself; the depth limit shows as a RangeError with kRuntime, and the
  // control still runs up afterwards.
  Error e = ErrorOf([&] { sc->Run("down", {Variant::I4(0)}); });
  EXPECT_EQ(e.number(), err::kRuntime);
  EXPECT_THAT(e.description(), HasSubstr("RangeError"));
  EXPECT_EQ(sc->Run("up"), Variant::I4(1));
}

TEST(ScriptControlTest, AHundredMegabyteTextIsReturned) {
  auto sc = NewControl();
  // s doubles from one character. 2^26 = 67108864 is still below 100 * 1024 * 1024 = 104857600, so
  // the loop stops at 2^27 = 134217728, which is 128 MiB, the length checked below.
  sc->AddCode(
      "function big() { var s = 'x'; while (s.length < 100 * 1024 * 1024) s += s; return s; }");
  Variant v = sc->Run("big");
  ASSERT_TRUE(v.IsText());
  EXPECT_EQ(zep_string_len(v.raw().bstrVal), 128u * 1024 * 1024);
}

TEST(ScriptControlTest, MemoryLimitTurnsRunawayUseIntoAnError) {
  auto sc = NewControl();
  // 32u << 20 is 33554432 bytes, 32 MB, which the error description must repeat.
  sc->SetMemoryLimit(32u << 20);
  sc->AddCode(
      "function big() { var s = 'x'; while (true) s += s; }\n"
      "function hoard() { var a = []; while (true) a.push({n: a.length}); }\n"
      "function small() { return 'fits'; }\n");
  // big grows one string and hoard grows many small objects, so both kinds of use meet the limit;
  // after each, small must still run under the same limit.
  for (const char* procedure : {"big", "hoard"}) {
    Error e = ErrorOf([&] { sc->Run(procedure); });
    EXPECT_EQ(e.number(), zep::err::kOutOfMemory) << procedure << ": " << e.description();
    EXPECT_THAT(e.description(), HasSubstr("32 MB"));
    EXPECT_EQ(sc->Run("small"), Variant::Text("fits"));
  }
}

TEST(ScriptControlTest, AFatalEngineErrorIsReportedAndTheControlRecovers) {
  // The probe makes __zepFatal available to scripts; it is switched off right after the one call
  // that needs it, so the tests that follow run without it.
  EnableFatalProbeForTesting(true);
  auto sc = NewControl();
  auto gadget = MakeRef<test::Gadget>();
  sc->AddObject("G", gadget.AsDispatch());
  // The script touches the host object G before the engine dies; the LiveWrappers check below then
  // expects no wrappers left.
  sc->AddCode("function boom() { var d = G.Description; __zepFatal('simulated'); }");
  Error e = ErrorOf([&] { sc->Run("boom"); });
  EnableFatalProbeForTesting(false);
  EXPECT_EQ(e.number(), err::kEngineFailure);
  // The description carries the script's own message and tells the user to add the code again.
  EXPECT_THAT(e.description(), AllOf(HasSubstr("simulated"), HasSubstr("add it again")));
  EXPECT_EQ(sc->LiveWrappers(), 0u);
  EXPECT_EQ(ErrorOf([&] { sc->Run("boom"); }).number(), err::kProcedureNotFound)
      << "the code is gone";
  // After recovery the code is gone, but objects added with AddObject remain, so new code can use
  // G at once.
  sc->AddCode("function again() { return G.Description; }");
  EXPECT_EQ(sc->Run("again"), Variant::Text("A gadget")) << "added objects stay";
}

// ---- the control through late binding and from its own scripts --------------------

TEST(ScriptControlTest, LateBoundMembers) {
  auto sc = MakeRef<ScriptControl>();
  // Every member is reached by name through the control's dispatch interface, as a late-bound
  // client would reach it.
  DispatchPtr d = sc.AsDispatch();
  d.Put("Language", Variant::Text("javascript"));
  d.Put("Timeout", Variant::I4(5000));
  d.Put("AllowUI", Variant::Bool(false));
  d.Put("UseSafeSubset", Variant::Bool(true));
  d.Put("SitehWnd", Variant::I4(77));
  // Language reads back under its fixed name, JavaScript, not as it was written; the other
  // settings read back unchanged.
  EXPECT_EQ(d.Get("Language"), Variant::Text("JavaScript"));
  EXPECT_EQ(d.Get("Timeout"), Variant::I4(5000));
  EXPECT_EQ(d.Get("AllowUI"), Variant::Bool(false));
  EXPECT_EQ(d.Get("UseSafeSubset"), Variant::Bool(true));
  EXPECT_EQ(d.Get("SitehWnd"), Variant::I4(77));

  auto gadget = MakeRef<test::Gadget>();
  d.Call("AddObject", {Variant::Text("G"), Variant::Object(gadget.AsDispatch())});
  d.Call("AddCode", {Variant::Text("function sum(a, b, c) { return a + b + (c || 0); }\n"
                                   "function count() { return arguments.length; }\n"
                                   "function desc() { return G.Description; }")});
  // Run takes the procedure name first and its arguments after: sum gets 1 and 2, c is undefined
  // and c || 0 is 0, so the result is 1 + 2 + 0 = 3; count gets no arguments and returns 0.
  EXPECT_EQ(d.Call("Run", {Variant::Text("sum"), Variant::I4(1), Variant::I4(2)}), Variant::I4(3));
  EXPECT_EQ(d.Call("Run", {Variant::Text("count")}), Variant::I4(0));
  EXPECT_EQ(d.Call("Run", {Variant::Text("desc")}), Variant::Text("A gadget"));
  // Reset through late binding drops the code, as the direct call does.
  d.Call("Reset");
  EXPECT_EQ(ErrorOf([&] { d.Call("Run", {Variant::Text("sum")}); }).number(),
            err::kProcedureNotFound);
  // A refused language set through Put raises the same kInvalidArgument as SetLanguage.
  EXPECT_EQ(ErrorOf([&] { d.Put("Language", Variant::Text("Perl")); }).number(),
            zep::err::kInvalidArgument);
}

TEST(ScriptControlTest, ScriptsCanRunScriptsOfTheSameControl) {
  auto sc = NewControl();
  // Adds the control to its own scripts as Self, so a script can call Run and Reset on the control
  // that is running it.
  sc->AddObject("Self", sc.AsDispatch());
  sc->AddCode(
      "function outer(n) { return 'outer:' + Self.Run('inner', n + 1); }\n"
      "function inner(n) { return 'inner:' + n; }\n"
      "function endless(n) { return Self.Run('endless', n + 1); }\n"
      "function resetInside() { Self.Reset(); }\n"
      "function fine() { return 'fine'; }\n");
  // outer(1) calls inner with 2 through Self.Run, which gives "inner:2", then puts "outer:" in
  // front.
  EXPECT_EQ(sc->Run("outer", {Variant::I4(1)}), Variant::Text("outer:inner:2"));
  Error deep = ErrorOf([&] { sc->Run("endless", {Variant::I4(0)}); });
  // Unbounded nesting of Run through Self reports kOutOfStack, not the RangeError of plain
  // recursion.
  EXPECT_EQ(deep.number(), err::kOutOfStack);
  Error reset = ErrorOf([&] { sc->Run("resetInside"); });
  // Reset is refused while a script of the same control is running, and the description names
  // Reset.
  EXPECT_EQ(reset.number(), zep::err::kInvalidArgument);
  EXPECT_THAT(reset.description(), HasSubstr("Reset"));
  // After both failures, the control still runs code.
  EXPECT_EQ(sc->Run("fine"), Variant::Text("fine"));
  sc->Reset();  // the control held itself through Self
}

TEST(ScriptControlTest, ResetDropsCodeAndObjects) {
  auto sc = NewControl();
  auto gadget = MakeRef<test::Gadget>();
  sc->AddObject("G", gadget.AsDispatch());
  sc->AddCode("function f() { return typeof G; }");
  // An object added with AddObject is seen by scripts with typeof "object".
  EXPECT_EQ(sc->Run("f"), Variant::Text("object"));
  sc->Reset();
  EXPECT_EQ(ErrorOf([&] { sc->Run("f"); }).number(), err::kProcedureNotFound);
  sc->AddCode("function f() { return typeof G; }");
  // After Reset the same code sees no G: added objects are dropped along with the code.
  EXPECT_EQ(sc->Run("f"), Variant::Text("undefined"));
  sc->AddObject("G", gadget.AsDispatch());  // the name is free again
}

struct AddObjectCase {
  // The name to add; each case also expects it quoted in the description.
  const char* name;
  // When true, an empty DispatchPtr is passed instead of the gadget.
  bool null_object;
  // Third argument of AddObject; the one case that sets it expects kInvalidArgument.
  bool add_members;
  // Expected error number.
  int32_t number;
};

class AddObjectTest : public testing::TestWithParam<AddObjectCase> {};

TEST_P(AddObjectTest, RefusesWhatScriptsCannotUse) {
  auto sc = NewControl();
  auto gadget = MakeRef<test::Gadget>();
  // Takes the name Taken first, so the duplicate case has something to collide with.
  sc->AddObject("Taken", gadget.AsDispatch());
  const AddObjectCase& c = GetParam();
  Error e = ErrorOf([&] {
    sc->AddObject(c.name, c.null_object ? DispatchPtr() : gadget.AsDispatch(), c.add_members);
  });
  EXPECT_EQ(e.number(), c.number);
  EXPECT_THAT(e.description(), HasSubstr(std::string("'") + c.name + "'"));
}

// A duplicate name gives kAlreadyAdded; names that start with a digit, contain a space or are
// empty give kInvalidArgument; a null object gives kObjectNotSet; asking for members with a valid
// name and object also gives kInvalidArgument. The empty name still shows as '' in the
// description.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddObjectTest,
    testing::Values(AddObjectCase{"Taken", false, false, err::kAlreadyAdded},
                    AddObjectCase{"1st", false, false, zep::err::kInvalidArgument},
                    AddObjectCase{"a b", false, false, zep::err::kInvalidArgument},
                    AddObjectCase{"", false, false, zep::err::kInvalidArgument},
                    AddObjectCase{"Fresh", true, false, zep::err::kObjectNotSet},
                    AddObjectCase{"Fresh", false, true, zep::err::kInvalidArgument}));

}  // namespace
}  // namespace zep::script
