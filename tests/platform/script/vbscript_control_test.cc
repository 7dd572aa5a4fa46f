// VBScript behind ScriptControl: the host's objects reached late-bound,
// the control's settings (UseSafeSubset, AllowUI, Timeout, Reset), how
// errors reach the caller, and bad input that must end in a clear error
// with the control still usable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/automation/registry.h"
#include "platform/script/script_control.h"
#include "recording_user_interface.h"
#include "script_test_objects.h"

namespace zep::script {
namespace {

using test::ErrorOf;
using test::Gadget;
using testing::AllOf;
using testing::HasSubstr;

// Each test gets a fresh control with gadget_ added as G; gadget_ is built by its member
// initializer before SetUp uses it.
class VbControl : public testing::Test {
 protected:
  void SetUp() override {
    sc_ = MakeRef<ScriptControl>();
    sc_->AddObject("G", gadget_.AsDispatch());
  }
  // Runs Function Main with `body` inside.
  Variant Main(const std::string& body) {
    // Tests call Main several times with different bodies, so each call defines Function Main
    // again and Run uses the latest body; the wrapper line makes body line n become script line n
    // + 1.
    sc_->AddCode("Function Main()\n" + body + "\nEnd Function\n");
    return sc_->Run("Main");
  }
  Ref<ScriptControl> sc_;
  // The test keeps its own reference so it can read fields the script set; one test drops it to
  // count live gadgets.
  Ref<Gadget> gadget_ = MakeRef<Gadget>();
};

// ---- host objects --------------------------------------------------------------------

TEST_F(VbControl, PropertiesMethodsAndOptionalArguments) {
  EXPECT_EQ(Main("G.Description = \"set by script\"\nMain = G.Description"),
            Variant::Text("set by script"));
  // The script's assignment reaches the C++ field itself.
  EXPECT_EQ(gadget_->description, "set by script");
  EXPECT_EQ(Main("Main = G.Cell(4)"), Variant::I4(40)) << "a property with an argument";
  EXPECT_EQ(Main("Main = G.Describe(3)"), Variant::Text("3/Task/on"));
  // The empty middle argument is left out and the callee uses its default, so the text keeps
  // "Task" as in the one-argument call while False turns "on" into "off".
  EXPECT_EQ(Main("Main = G.Describe(3, , False)"), Variant::Text("3/Task/off"));
  EXPECT_EQ(Main("G.Secret = \"x\"\nMain = 1"), Variant::I2(1));
  EXPECT_EQ(gadget_->secret, "x");
  EXPECT_EQ(Main("Set G.Child = G\nMain = G.Child.Child.Description"),
            Variant::Text("set by script"));
  // Set G.Child = G made the gadget refer to itself, and clearing child here ends that.
  gadget_->child = DispatchPtr();
  EXPECT_EQ(Main("G.Stamp = #2024-05-06#\nMain = Year(G.Stamp)"), Variant::I2(2024));
}

TEST_F(VbControl, UnknownMembersAndHostErrorsNameTheLine) {
  Error unknown = ErrorOf([&] { Main("Dim x\nx = G.Nope"); });
  EXPECT_EQ(unknown.number(), zep::err::kNotSupported);
  EXPECT_THAT(unknown.description(), HasSubstr("(line 3)"));
  Error raised = ErrorOf([&] { Main("\n\nG.Fail 1234, \"no rows\""); });
  EXPECT_EQ(raised.number(), 1234);
  EXPECT_EQ(raised.source(), "ZepTest.Gadget");
  EXPECT_THAT(raised.description(), AllOf(HasSubstr("no rows"), HasSubstr("(line 4)")));
}

TEST_F(VbControl, ErrRaiseReachesTheCallerWithNumberSourceAndDescription) {
  sc_->AddCode(
      "Sub Check(v)\n  If v < 0 Then Err.Raise vbObjectError + 7, \"Nightly\", \"negative: \" & "
      "v\nEnd Sub\n");
  Error e = ErrorOf([&] { sc_->Run("Check", {Variant::I4(-2)}); });
  EXPECT_EQ(e.number(), static_cast<int32_t>(0x80040007u));
  EXPECT_EQ(e.source(), "Nightly");
  EXPECT_EQ(e.description(), "negative: -2 (line 2)");
  // A Sub returns Empty, and the control still works after the raised error.
  EXPECT_EQ(sc_->Run("Check", {Variant::I4(1)}), Variant());
}

TEST_F(VbControl, RunErrors) {
  sc_->AddCode("Function Two(a, b)\n  Two = a + b\nEnd Function\n");
  // Procedure names match in any letter case; a trailing Missing argument is not counted as an
  // extra one, while too few arguments are an error.
  EXPECT_EQ(sc_->Run("two", {Variant::I4(1), Variant::I4(2)}), Variant::I4(3)) << "any letter case";
  EXPECT_EQ(sc_->Run("Two", {Variant::I4(1), Variant::I4(2), Variant::Missing()}), Variant::I4(3));
  EXPECT_EQ(ErrorOf([&] { sc_->Run("Three"); }).number(), err::kProcedureNotFound);
  EXPECT_EQ(ErrorOf([&] { sc_->Run("Two", {Variant::I4(1)}); }).number(), zep::err::kWrongArgCount);
}

TEST_F(VbControl, SyntaxErrorsNameLineColumnAndWhatWasExpected) {
  struct Case {
    const char* code;
    const char* says;
  };
  // In "x = 1 +* 2", column 8 (counting from 1) is the '*'.
  const Case cases[] = {
      {"Sub A()\n  If x Then\n  End Sub\n", "line 3"},
      {"Function F()\n  F = (1 + \nEnd Function\n", "Expected an expression"},
      {"Dim x\nx = 1 +* 2\n", "line 2, column 8"},
      {"Sub A()\n  For i = 1 To\nEnd Sub\n", "line 2"},
      {"x = \"open\n", "'\"' to close the text"},
      {"Sub A()\nEnd Function\n", "Expected 'End Sub'"},
      {"Class C\n  Sub X\nEnd Class\n", "'End Sub'"},
      {"Select Case 1\nx = 1\nEnd Select\n", "'Case'"},
  };
  for (const Case& c : cases) {
    Error e = ErrorOf([&] { sc_->AddCode(c.code); });
    EXPECT_EQ(e.number(), err::kSyntax) << c.code;
    EXPECT_THAT(e.source(), HasSubstr("VBScript compilation error"));
    EXPECT_THAT(e.description(), HasSubstr(c.says)) << c.code;
  }
  // Failed AddCode calls leave the control able to compile and run new code.
  EXPECT_EQ(Main("Main = 1"), Variant::I2(1)) << "the control stays usable";
}

TEST_F(VbControl, ForEachWalksTheHostsCollectionThroughItsEnumerator) {
  // Main starts Empty and Empty + 1 takes the type of the Long items, so the sum 1 + 2 + 3 is the
  // Long 6.
  gadget_->items = {Variant::I4(1), Variant::I4(2), Variant::I4(3)};
  EXPECT_EQ(Main("Dim x\nFor Each x In G.Items\n  Main = Main + x\nNext"), Variant::I4(6));
  // G itself is no collection, so For Each over it raises 451.
  EXPECT_EQ(ErrorOf([&] { Main("Dim x\nFor Each x In G\nNext"); }).number(), 451);
}

// ---- settings ------------------------------------------------------------------------

void RegisterTestClass() {
  // The static initializer runs once per process, so calling this from several tests registers the
  // class only once.
  static const bool done = [] {
    registry::RegisterBuiltin({"ZepTest.VbGadget", "{2B9E7C1D-4A6F-4E8B-9D3C-5F1A2E4B6C8D}",
                               []() -> Ref<Object> { return MakeRef<Gadget>(); }});
    return true;
  }();
  ASSERT_TRUE(done);
}

TEST_F(VbControl, CreateObjectUsesTheRegistryUnlessSafeSubset) {
  RegisterTestClass();
  sc_->AddCode(
      "Function Make()\n  Dim g: Set g = CreateObject(\"ZepTest.VbGadget\")\n"
      "  g.Description = \"made\"\n  Make = g.Description & TypeName(g)\nEnd Function\n"
      "Function Unknown()\n  Set Unknown = CreateObject(\"ZepTest.NoSuchClass\")\nEnd Function\n");
  // TypeName reports the class name Gadget, not the name it was created under.
  EXPECT_EQ(sc_->Run("Make"), Variant::Text("madeGadget"));
  Error unknown = ErrorOf([&] { sc_->Run("Unknown"); });
  EXPECT_EQ(unknown.number(), zep::err::kCannotCreateObject);
  EXPECT_THAT(unknown.description(), HasSubstr("ZepTest.NoSuchClass"));
  // The safe subset applies to code added before it was set: the same Make now fails and names the
  // class and the setting.
  sc_->SetUseSafeSubset(true);
  Error safe = ErrorOf([&] { sc_->Run("Make"); });
  EXPECT_EQ(safe.number(), zep::err::kCannotCreateObject);
  EXPECT_THAT(safe.description(),
              AllOf(HasSubstr("'ZepTest.VbGadget'"), HasSubstr("UseSafeSubset")));
}

TEST_F(VbControl, MsgBoxAndInputBoxGoThroughTheUserInterfaceUnlessAllowUIIsFalse) {
  auto ui = std::make_shared<shell::RecordingUserInterface>();
  // Installs the recording UI until the end of the test, so MsgBox and InputBox reach it and not a
  // real screen.
  shell::ScopedUserInterface installed(ui);
  ui->SetAnswer(shell::box::kYes);
  EXPECT_EQ(Main("Main = MsgBox(\"Go on?\", vbYesNo + vbQuestion, \"Nightly\")"),
            Variant::I2(shell::box::kYes));
  ASSERT_EQ(ui->message_boxes().size(), 1u);
  // 36 is vbYesNo (4) plus vbQuestion (32).
  EXPECT_EQ(ui->message_boxes()[0], (shell::MessageBoxCall{"Go on?", 36, "Nightly"}));
  ui->SetAnswer(shell::box::kOk);
  EXPECT_EQ(Main("Main = InputBox(\"Name?\", \"T\", \"Anne\")"), Variant::Text("Anne"));
  ui->SetAnswer(shell::box::kCancel);
  // Cancel gives empty text, not the default "Anne".
  EXPECT_EQ(Main("Main = InputBox(\"Name?\", \"T\", \"Anne\")"), Variant::Text(""));

  sc_->SetAllowUI(false);
  ui->ClearCalls();
  // With AllowUI off both calls fail with permission denied, and the recorder shows no box was
  // opened.
  for (const char* call : {"MsgBox \"x\"", "Main = InputBox(\"x\")"}) {
    Error e = ErrorOf([&] { Main(call); });
    EXPECT_EQ(e.number(), zep::err::kPermissionDenied) << call;
    EXPECT_THAT(e.description(), HasSubstr("AllowUI"));
  }
  EXPECT_TRUE(ui->message_boxes().empty());
}

TEST_F(VbControl, ResetDropsCodeAndObjects) {
  // Global code runs at AddCode, so kept already holds the Integer 5 when K runs.
  sc_->AddCode("Dim kept\nkept = 5\nFunction K()\n  K = kept\nEnd Function\n");
  EXPECT_EQ(sc_->Run("K"), Variant::I2(5));
  sc_->Reset();
  EXPECT_EQ(ErrorOf([&] { sc_->Run("K"); }).number(), err::kProcedureNotFound);
  // Reset drops G too, so using it raises 424 until AddObject adds it again.
  EXPECT_EQ(ErrorOf([&] { Main("Main = G.Description"); }).number(), 424) << "G went with Reset";
  sc_->AddObject("G", gadget_.AsDispatch());
  EXPECT_EQ(Main("Main = G.Description"), Variant::Text("A gadget"));
}

TEST_F(VbControl, ResetReleasesObjectsHeldInCyclesOfScriptClasses) {
  // Two Node objects refer to each other and one holds G, so counting references alone would never
  // free them or the gadget.
  sc_->AddCode(
      "Class Node\n  Public Other, Host\nEnd Class\n"
      "Sub Main()\n  Dim a, b\n  Set a = New Node: Set b = New Node\n"
      "  Set a.Other = b: Set b.Other = a\n  Set a.Host = G\nEnd Sub\n");
  sc_->Run("Main");
  int before = Gadget::Live();
  // After this only the script's Node objects hold the gadget, so Live() drops by one only if
  // Reset breaks the cycle.
  gadget_ = Ref<Gadget>();
  sc_->Reset();
  EXPECT_EQ(Gadget::Live(), before - 1) << "Reset broke the cycle that held the gadget";
}

TEST_F(VbControl, LanguagesKeepTheirOwnCode) {
  sc_->AddCode("Function V()\n  V = \"vb\"\nEnd Function\n");
  // Each language keeps its own code, so after switching back V is still there; the language name
  // is accepted in lower case.
  sc_->SetLanguage("JScript");
  sc_->AddCode("function J() { return 'js'; }");
  EXPECT_EQ(sc_->Run("J"), Variant::Text("js"));
  sc_->SetLanguage("vbscript");
  EXPECT_EQ(sc_->Run("V"), Variant::Text("vb"));
}

TEST_F(VbControl, DatesBecomeTextInTheUsersLocaleAndNumbersKeepTheirPoint) {
  // A locale compiled into a temporary folder, so that the test needs only
  // the locale sources on the machine.
  zep::test::TempDir dir;
  std::string locales = dir.File("locales");
  std::filesystem::create_directory(locales);
  std::string cmd = "localedef -i en_GB -f UTF-8 " + locales + "/en_GB.UTF-8 >/dev/null 2>&1";
  // LOCPATH makes the C library look for locales in the temporary folder; the test is skipped
  // where en_GB cannot be built.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build en_GB here";
  // LC_ALL is saved and put back afterwards so that later tests keep the locale they had.
  std::string old_all = getenv("LC_ALL") ? getenv("LC_ALL") : "";
  setenv("LOCPATH", locales.c_str(), 1);
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  Variant gb = Main(
      "Main = CStr(#2024-03-01 14:05:00#) & \"|\" & CStr(1.5) & \"|\" & "
      "Year(CDate(\"2024-03-01\")) & \"|\" & Month(CDate(\"3/1/2024\"))");
  setenv("LC_ALL", "C", 1);
  Variant c = Main("Main = CStr(#2024-03-01 14:05:00#)");
  unsetenv("LOCPATH");
  if (old_all.empty())
    unsetenv("LC_ALL");
  else
    setenv("LC_ALL", old_all.c_str(), 1);
  // en_GB writes the date day first, 1.5 keeps its point, and "3/1/2024" is still read month
  // first, giving month 3.
  EXPECT_EQ(gb, Variant::Text("01/03/2024 14:05:00|1.5|2024|3"))
      << "the date as the locale writes it; text in m/d/yyyy is read the same everywhere";
  EXPECT_EQ(c, Variant::Text("03/01/2024 14:05:00"));
}

// ---- bad input -------------------------------------------------------------------------

TEST_F(VbControl, EndlessLoopStopsAtTheTimeOutAndTheControlGoesOn) {
  // A 100 ms limit: Spin loops forever even under On Error Resume Next, and Deep keeps setting i
  // back to 1 so its For never ends; Quick afterwards shows the control still runs.
  sc_->SetTimeout(100);
  sc_->AddCode(
      "Sub Spin()\n  On Error Resume Next\n  Do\n  Loop\nEnd Sub\n"
      "Sub Deep()\n  Dim i\n  For i = 1 To 2\n    i = 1\n  Next\nEnd Sub\n"
      "Function Quick()\n  Quick = True\nEnd Function\n");
  for (const char* p : {"Spin", "Deep"}) {
    Error e = ErrorOf([&] { sc_->Run(p); });
    EXPECT_EQ(e.number(), err::kTimeout) << p;
    EXPECT_THAT(e.description(), AllOf(HasSubstr(p), HasSubstr("100 ms")));
  }
  EXPECT_EQ(sc_->Run("Quick"), Variant::Bool(true));
  // Global code run by AddCode is bound by the same timeout.
  EXPECT_EQ(ErrorOf([&] { sc_->AddCode("While True\nWend\n"); }).number(), err::kTimeout);
}

TEST_F(VbControl, DeepRecursionIsOutOfStackSpace) {
  // R calls itself without end; Caught shows that On Error Resume Next catches the out-of-stack
  // error, with Err.Number as a Long.
  sc_->AddCode(
      "Function R(n)\n  R = R(n + 1)\nEnd Function\n"
      "Function Caught()\n  On Error Resume Next\n  Dim x: x = R(1)\n  Caught = Err.Number\nEnd "
      "Function\n");
  Error e = ErrorOf([&] { sc_->Run("R", {Variant::I4(1)}); });
  EXPECT_EQ(e.number(), err::kOutOfStack);
  EXPECT_THAT(e.description(), HasSubstr("Out of stack space"));
  EXPECT_EQ(sc_->Run("Caught"), Variant::I4(err::kOutOfStack));
}

TEST_F(VbControl, HugeTextsAreAClearError) {
  // 100 MB is allowed; doubling past the limit is out of memory, not a crash.
  EXPECT_EQ(Main("Main = Len(String(100000000, \"x\"))"), Variant::I4(100000000));
  // Doubling a 1,000,000-character text keeps growing it until the 256 MB limit named in the
  // description is passed.
  Error e = ErrorOf([&] { Main("Dim s: s = Space(1000000)\nDo\n  s = s & s\nLoop"); });
  EXPECT_EQ(e.number(), zep::err::kOutOfMemory);
  EXPECT_THAT(e.description(), HasSubstr("256 MB"));
  // A 100001 by 100001 array is refused as out of memory too, and the final Main shows the control
  // still works.
  EXPECT_EQ(ErrorOf([&] { Main("Dim a: ReDim a(100000, 100000)"); }).number(),
            zep::err::kOutOfMemory);
  EXPECT_EQ(Main("Main = 2"), Variant::I2(2));
}

TEST_F(VbControl, LargeScriptFilesAndDeepNesting) {
  std::string big = "Function Main()\n";
  while (big.size() < 10u << 20) big += "  Main = Main + 1 ' a line of a large generated script\n";
  big += "End Function\n";
  sc_->AddCode(big);
  EXPECT_GT(sc_->Run("Main").ToI4(), 100000);

  // 5000 nested parentheses must end in a syntax error that asks for less deep nesting.
  std::string deep = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + "\n";
  Error e = ErrorOf([&] { sc_->AddCode(deep); });
  EXPECT_EQ(e.number(), err::kSyntax);
  EXPECT_THAT(e.description(), HasSubstr("nested less deeply"));
  std::string ifs;
  // 5000 nested If lines that are never closed must also end in a syntax error.
  for (int i = 0; i < 5000; ++i) ifs += "If True Then\n";
  EXPECT_EQ(ErrorOf([&] { sc_->AddCode(ifs); }).number(), err::kSyntax);
}

}  // namespace
}  // namespace zep::script
