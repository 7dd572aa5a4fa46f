// Tests of host objects as scripts see them: members of our own objects and
// of foreign ones reached late-bound, values both ways, errors both ways,
// collections walked with Enumerator, objects created with ActiveXObject,
// the message boxes of alert/confirm/prompt, and the lifetime of the
// references scripts hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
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
using testing::ElementsAre;
using testing::HasSubstr;

// A control with a Gadget named G.
class HostObjectTest : public testing::Test {
 protected:
  HostObjectTest() {
    // Every test of this fixture and of DialogTest sees gadget_ as the global G.
    sc_->SetLanguage("JScript");
    sc_->AddObject("G", gadget_.AsDispatch());
  }
  ~HostObjectTest() override {
    // Reset must let go of every wrapper, so each test also checks that no reference a script held
    // outlives the control.
    sc_->Reset();
    EXPECT_EQ(sc_->LiveWrappers(), 0u);
  }

  // Runs `body` as the body of a procedure without parameters.
  Variant Eval(const std::string& body) {
    // Each call defines __test again and the latest definition is the one run, so one test can
    // evaluate many bodies.
    sc_->AddCode("function __test() {\n" + body + "\n}");
    return sc_->Run("__test");
  }

  // Declared before sc_, so gadget_ is destroyed after it.
  Ref<Gadget> gadget_ = MakeRef<Gadget>();
  Ref<ScriptControl> sc_ = MakeRef<ScriptControl>();
};

TEST_F(HostObjectTest, PropertiesAreReadAndWritten) {
  EXPECT_EQ(Eval("return G.Description;"), Variant::Text("A gadget"));
  Eval("G.Description = 'Renamed'; G.Secret = 42;");
  EXPECT_EQ(gadget_->description, "Renamed");
  // Secret can be written but not read, and the number 42 arrives as the text '42'.
  EXPECT_EQ(gadget_->secret, "42");
  EXPECT_EQ(Eval("return G.description;"), Variant::Text("Renamed")) << "names in any case";
}

TEST_F(HostObjectTest, ObjectsAreAssignedByReferenceAndComeBackAsThemselves) {
  auto other = MakeRef<Gadget>();
  other->description = "Other";
  sc_->AddObject("O", other.AsDispatch());
  Eval("G.Child = O;");
  EXPECT_EQ(gadget_->child.get(), other->dispatch());
  EXPECT_EQ(Eval("return G.Child.Description;"), Variant::Text("Other"));
  sc_->AddCode("function same(x) { return x; }");
  // An object passed into Run and returned unchanged comes back as the same dispatch pointer.
  Variant back = sc_->Run("same", {Variant::Object(other.AsDispatch())});
  EXPECT_EQ(back.raw().pdispVal, other->dispatch());
  Eval("G.Child = null;");
  EXPECT_FALSE(gadget_->child);
  gadget_->child = DispatchPtr();
}

TEST_F(HostObjectTest, DatesCrossBothWays) {
  gadget_->stamp = date::FromCivil(2023, 6, 30, 8, 15, 0);
  // getMonth counts from 0, so June is 5, and the +1 gives 202306.
  EXPECT_EQ(Eval("var d = G.Stamp; return d.getFullYear() * 100 + d.getMonth() + 1;"),
            Variant::I4(202306));
  // Month 1 of a script Date is February, hence FromCivil(2001, 2, ...).
  Eval("G.Stamp = new Date(2001, 1, 3, 4, 5, 6);");
  EXPECT_EQ(gadget_->stamp, date::FromCivil(2001, 2, 3, 4, 5, 6));
}

TEST_F(HostObjectTest, MethodsTakeTheirOptionalArgumentsOrTheDefaults) {
  // Describe falls back to 'Task' and on. An explicit undefined counts as an omitted argument, a
  // method read into a variable still calls on G, and Cell(4) is a property read with an argument
  // that gives 40.
  EXPECT_EQ(Eval("return G.Describe(3);"), Variant::Text("3/Task/on"));
  EXPECT_EQ(Eval("return G.Describe(3, 'Load');"), Variant::Text("3/Load/on"));
  EXPECT_EQ(Eval("return G.Describe(3, undefined, false);"), Variant::Text("3/Task/off"));
  EXPECT_EQ(Eval("var m = G.Describe; return m(4);"), Variant::Text("4/Task/on"));
  EXPECT_EQ(Eval("return G.Cell(4);"), Variant::I4(40)) << "a property read with an argument";
  EXPECT_EQ(Eval("return typeof G.Items().NewEnum;"), Variant::Text("object"));
}

TEST_F(HostObjectTest, MisusedMembersAreNamedInTheError) {
  sc_->AddCode(
      "function unknown() { return G.Nope; }\n"
      "function setUnknown() { G.Nope = 1; }\n"
      "function writeOnly() { return G.Secret; }\n"
      "function tooFew() { return G.Describe(); }\n");
  // Reading or writing an unknown member, reading a write-only one and calling with too few
  // arguments each fail with the member named. The reading error also gives the script line.
  Error unknown = ErrorOf([&] { sc_->Run("unknown"); });
  EXPECT_EQ(unknown.number(), zep::err::kNotSupported);
  EXPECT_THAT(unknown.description(), AllOf(HasSubstr("Gadget.Nope"), HasSubstr("(line 1)")));
  EXPECT_THAT(ErrorOf([&] { sc_->Run("setUnknown"); }).description(), HasSubstr("Gadget.Nope"));
  EXPECT_THAT(ErrorOf([&] { sc_->Run("writeOnly"); }).description(), HasSubstr("Gadget.Secret"));
  Error few = ErrorOf([&] { sc_->Run("tooFew"); });
  EXPECT_EQ(few.number(), zep::err::kWrongArgCount);
  EXPECT_THAT(few.description(), HasSubstr("Describe"));
}

TEST_F(HostObjectTest, ErrorsOfTheBuiltinsNameTheScriptLine) {
  for (const char* call : {"ActiveXObject(5)", "Enumerator(G.Items())", "throw G"}) {
    sc_->AddCode(std::string("function f() {\n  var a = 1;\n  ") + call + ";\n}");
    Error e = ErrorOf([&] { sc_->Run("f"); });
    if (std::string(call) == "throw G") {
      EXPECT_EQ(e.description(), "Exception thrown and not caught: a Gadget object");
    } else {
      EXPECT_THAT(e.description(), AllOf(HasSubstr("TypeError"), HasSubstr("(line 3)"))) << call;
    }
  }
  // No global named Duktape is visible to scripts.
  EXPECT_EQ(Eval("return typeof Duktape;"), Variant::Text("undefined"));
}

TEST_F(HostObjectTest, ScriptConversionsOfWrappersAnswerLikePlainObjects) {
  // The wrapper has no enumerable properties of its own, so JSON gives {} for it.
  EXPECT_EQ(Eval("return String(G) + '|' + JSON.stringify({g: G}) + '|' + typeof G;"),
            Variant::Text("[object Object]|{\"g\":{}}|object"));
}

TEST_F(HostObjectTest, MemberErrorsReachTheScriptAsErrors) {
  // Fail(number, text) reaches a catch block as an Error whose description and message are both
  // the text and whose source is the Gadget's.
  EXPECT_EQ(Eval("try { G.Fail(1234, 'broken'); } catch (e) {\n"
                 "  return [e instanceof Error, e.number, e.description, e.message, e.source]\n"
                 "      .join('|');\n"
                 "}"),
            Variant::Text("true|1234|broken|broken|ZepTest.Gadget"));
}

TEST_F(HostObjectTest, UncaughtMemberErrorsReachTheHostWithTheirNumber) {
  sc_->AddCode("function f() {\n  var a = 1;\n  G.Fail(-2147221502, 'no such task');\n}");
  Error e = ErrorOf([&] { sc_->Run("f"); });
  EXPECT_EQ(e.number(), static_cast<int32_t>(0x80040002u));
  EXPECT_EQ(e.source(), "ZepTest.Gadget");
  EXPECT_EQ(e.description(), "no such task (line 3)");
}

TEST_F(HostObjectTest, EnumeratorWalksACollection) {
  // After the last item, item() gives undefined, and moveFirst goes back to 'a'.
  EXPECT_EQ(Eval("var e = new Enumerator(G.Items()), out = [];\n"
                 "for (; !e.atEnd(); e.moveNext()) out.push(e.item());\n"
                 "out.push(e.item() === undefined);\n"
                 "e.moveFirst();\n"
                 "out.push(e.item());\n"
                 "return out.join(',');"),
            Variant::Text("a,b,c,true,a"));
}

TEST_F(HostObjectTest, EnumeratorOfEmptyAndWrongThings) {
  gadget_->items.clear();
  // An empty collection and an Enumerator made with no argument are both at their end at once.
  EXPECT_EQ(Eval("var e = new Enumerator(G.Items()); return e.atEnd();"), Variant::Bool(true));
  EXPECT_EQ(Eval("return new Enumerator().atEnd();"), Variant::Bool(true));
  sc_->AddCode(
      "function number() { return new Enumerator(42); }\n"
      "function noNew() { return Enumerator(G.Items()); }\n"
      "function notCollection() { return new Enumerator(G); }\n");
  // A number, a call without new and an object with no NewEnum are each refused with a message
  // naming what was wrong.
  EXPECT_THAT(ErrorOf([&] { sc_->Run("number"); }).description(), HasSubstr("collection"));
  EXPECT_THAT(ErrorOf([&] { sc_->Run("noNew"); }).description(), HasSubstr("new Enumerator"));
  EXPECT_THAT(ErrorOf([&] { sc_->Run("notCollection"); }).description(), HasSubstr("NewEnum"));
}

TEST_F(HostObjectTest, ForeignObjectsAreReadFirstAndCalledWhenNotProperties) {
  DispatchPtr foreign(test::NewForeign(), false);
  sc_->AddObject("F", foreign);
  // A member of a foreign object is read as a property first and called as a method only when it
  // is not one. Value reads 7 and Add(2, 3) gives 5.
  EXPECT_EQ(Eval("return F.Value;"), Variant::I4(7));
  EXPECT_EQ(Eval("return F.Add(2, 3);"), Variant::I4(5));
  EXPECT_EQ(Eval("return F.Join('a', 'b');"), Variant::Text("a+b"));
  Eval("F.Value = 11;");
  EXPECT_EQ(test::ForeignValue(foreign.get()), 11);
  EXPECT_EQ(ErrorOf([&] { Eval("return F.Missing;"); }).number(), zep::err::kNotSupported);
}

TEST_F(HostObjectTest, ReferencesAreReleasedWhenScriptsDropThem) {
  DispatchPtr foreign(test::NewForeign(), false);
  sc_->AddObject("F", foreign);
  int gadgets = Gadget::Live();
  // Fifty collections with an Enumerator each, then fifty kept in an array local to __test; both
  // sets go when the body returns.
  Eval("for (var i = 0; i < 50; i++) { var c = G.Items(); var e = new Enumerator(c); }");
  Eval("var keep = []; for (var i = 0; i < 50; i++) keep.push(G.Items());");
  EXPECT_EQ(sc_->LiveWrappers(), 2u) << "G and F; the collections were dropped";
  EXPECT_EQ(Gadget::Live(), gadgets);
  sc_->Reset();
  EXPECT_EQ(sc_->LiveWrappers(), 0u);
  // Once the control and the test drop their references, no foreign object is left, so the scripts
  // kept none.
  foreign = DispatchPtr();
  EXPECT_EQ(test::ForeignLive(), 0);
}

// ---- ActiveXObject -------------------------------------------------------------------

void RegisterTestClass() {
  // A static local is initialized once per process, so the class is registered only on the first
  // call, whichever test makes it.
  static const bool done = [] {
    registry::RegisterBuiltin({"ZepTest.ScriptGadget", "{8E2D4C6A-1B3F-4E5D-A7C9-0F1E2D3C4B5A}",
                               []() -> Ref<Object> { return MakeRef<Gadget>(); }});
    return true;
  }();
  ASSERT_TRUE(done);
}

TEST_F(HostObjectTest, ActiveXObjectCreatesRegisteredClassesUnlessSafeSubset) {
  RegisterTestClass();
  sc_->AddCode(
      "function make() { var g = new ActiveXObject('ZepTest.ScriptGadget');\n"
      "  g.Description = 'made'; return g.Description; }\n"
      "function unknown() { return new ActiveXObject('ZepTest.NoSuchClass'); }\n");
  EXPECT_EQ(sc_->Run("make"), Variant::Text("made"));
  Error unknown = ErrorOf([&] { sc_->Run("unknown"); });
  EXPECT_EQ(unknown.number(), zep::err::kCannotCreateObject);
  EXPECT_THAT(unknown.description(), HasSubstr("ZepTest.NoSuchClass"));

  // With the subset on, the same make fails, and the error names both the class and the setting.
  sc_->SetUseSafeSubset(true);
  Error safe = ErrorOf([&] { sc_->Run("make"); });
  EXPECT_EQ(safe.number(), zep::err::kCannotCreateObject);
  EXPECT_THAT(safe.description(),
              AllOf(HasSubstr("'ZepTest.ScriptGadget'"), HasSubstr("UseSafeSubset")));
}

// ---- alert, confirm, prompt ------------------------------------------------------------

class DialogTest : public HostObjectTest {
 protected:
  // ui_ is declared before installed_, so it exists when installed_ puts it in place and is still
  // there when installed_ is destroyed.
  std::shared_ptr<shell::RecordingUserInterface> ui_ =
      std::make_shared<shell::RecordingUserInterface>();
  shell::ScopedUserInterface installed_{ui_};
};

TEST_F(DialogTest, DialogsAreRefusedWithoutAllowUI) {
  sc_->SetAllowUI(false);
  for (const char* call : {"alert('x')", "confirm('x')", "prompt('x')"}) {
    Error e = ErrorOf([&] { Eval(std::string("return ") + call + ";"); });
    EXPECT_EQ(e.number(), zep::err::kPermissionDenied) << call;
    // std::string(call, 5) keeps the first five characters: 'alert', 'confi' or 'promp'.
    EXPECT_THAT(e.description(), AllOf(HasSubstr("AllowUI"), HasSubstr(std::string(call, 5))));
  }
  EXPECT_TRUE(ui_->message_boxes().empty());
}

TEST_F(DialogTest, DialogsGoThroughTheUserInterface) {
  // alert returns an empty Variant. Under OK, confirm gives true and prompt gives its default, or
  // the empty text when it has none. Under Cancel, confirm gives false and prompt gives Null.
  EXPECT_EQ(Eval("return alert('Hello ' + 42);"), Variant());
  ui_->SetAnswer(shell::box::kOk);
  EXPECT_EQ(Eval("return confirm('Go on?');"), Variant::Bool(true));
  EXPECT_EQ(Eval("return prompt('Name?', 'Anne');"), Variant::Text("Anne"));
  EXPECT_EQ(Eval("return prompt('Name?');"), Variant::Text(""));
  ui_->SetAnswer(shell::box::kCancel);
  EXPECT_EQ(Eval("return confirm('Go on?');"), Variant::Bool(false));
  EXPECT_EQ(Eval("return prompt('Name?', 'Anne');"), Variant::Null());
  using shell::MessageBoxCall;
  // Every call showed exactly one box titled 'Script', and alert's box differs from the others
  // only in its second field.
  EXPECT_THAT(
      ui_->message_boxes(),
      ElementsAre(MessageBoxCall{"Hello 42", 0, "Script"}, MessageBoxCall{"Go on?", 1, "Script"},
                  MessageBoxCall{"Name?", 1, "Script"}, MessageBoxCall{"Name?", 1, "Script"},
                  MessageBoxCall{"Go on?", 1, "Script"}, MessageBoxCall{"Name?", 1, "Script"}));
}

}  // namespace
}  // namespace zep::script
