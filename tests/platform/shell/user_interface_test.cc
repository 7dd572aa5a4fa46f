/*
 * Tests the user interface layer. The console version writes each message box as one line on
 * stderr, answers with the default button without reading input, keeps the pointer state and runs
 * an optional yield hook. DefaultButton chooses the answer from the button-set and default-button
 * bits of a style. CurrentUserInterface falls back to the console, and ScopedUserInterface
 * installs one for a scope. RecordingUserInterface logs every call in order and answers as told.
 */
#include "platform/shell/user_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "recording_user_interface.h"

namespace zep::shell {
namespace {

using testing::ElementsAre;

struct LineCase {
  const char* name;
  std::string text;
  std::string title;
  std::string expected;
};

class ConsoleLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLineTest, WritesOneReadableLineToStderr) {
  ConsoleUserInterface console;
  testing::internal::CaptureStderr();
  int answer = console.MessageBox(GetParam().text, box::kCritical, GetParam().title);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().expected + "\n");
  EXPECT_EQ(answer, box::kOk);
}

// The title leads, followed by ": ", only when it is not empty. Each run of line breaks, whether
// \r\n, \n or \r, becomes one blank, in the title too. A tab becomes a blank, while other control
// characters such as bell and escape become ?. UTF-8 bytes, %, braces and backslashes pass
// unchanged, and empty text and title give an empty line.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleLineTest,
    testing::Values(LineCase{"TitleThenText", "Load problem: Could not open /x/y.db", "zepproc",
                             "zepproc: Load problem: Could not open /x/y.db"},
                    LineCase{"NoTitle", "Could not open /x/y.db", "", "Could not open /x/y.db"},
                    LineCase{"LineBreaksBecomeOneBlank", "first\r\nsecond\n\nthird\rfourth",
                             "multi\nline", "multi line: first second third fourth"},
                    LineCase{"ControlCharactersDefused", "bell\a tab\tescape\x1b[2J", "",
                             "bell? tab escape?[2J"},
                    LineCase{"TextKeptAsIs", "100% done: {0} \\n 'quoted' \xc3\xa9t\xc3\xa9", "t",
                             "t: 100% done: {0} \\n 'quoted' \xc3\xa9t\xc3\xa9"},
                    LineCase{"Empty", "", "", ""}),
    [](const testing::TestParamInfo<LineCase>& p) { return p.param.name; });

TEST(DefaultButtonTest, IsTheButtonEnterWouldPress) {
  struct Case {
    int style;
    int expected;
  };
  // A default-button bit pointing past the last button falls back to the first, and an unknown
  // button set answers kOk.
  const Case cases[] = {
      {box::kOkOnly, box::kOk},
      {box::kCritical, box::kOk},
      {box::kOkCancel | box::kDefaultButton2, box::kCancel},
      {box::kAbortRetryIgnore, box::kAbort},
      {box::kAbortRetryIgnore | box::kDefaultButton3, box::kIgnore},
      {box::kYesNoCancel | box::kDefaultButton3, box::kCancel},
      {box::kYesNo | box::kQuestion, box::kYes},
      {box::kYesNo | box::kDefaultButton2, box::kNo},
      {box::kYesNo | box::kDefaultButton3, box::kYes},  // no third button: the first
      {box::kRetryCancel | box::kDefaultButton2, box::kCancel},
      {6, box::kOk},  // a button set we do not know
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultButton(c.style), c.expected) << c.style;
}

TEST(ConsoleUserInterfaceTest, AnswersTheDefaultButtonAndRemembersThePointer) {
  ConsoleUserInterface console;
  testing::internal::CaptureStderr();
  EXPECT_EQ(console.MessageBox("Continue?", box::kYesNo | box::kDefaultButton2, "zepproc"),
            box::kNo);
  // The captured text is fetched only to end the capture.
  testing::internal::GetCapturedStderr();

  // The pointer starts as kDefault and afterwards keeps whatever was set last.
  EXPECT_EQ(console.GetPointer(), Pointer::kDefault);
  console.SetPointer(Pointer::kBusy);
  EXPECT_EQ(console.GetPointer(), Pointer::kBusy);
}

TEST(ConsoleUserInterfaceTest, YieldRunsTheHookUntilRemoved) {
  ConsoleUserInterface console;
  console.Yield();  // no hook: nothing happens
  int runs = 0;
  console.SetYieldHook([&] {
    ++runs;
    // The hook calls back into the same interface while Yield is running it.
    console.SetPointer(Pointer::kBusy);  // the hook may use the interface
  });
  console.Yield();
  console.Yield();
  console.SetYieldHook(nullptr);
  console.Yield();
  // There are two runs: the first Yield came before any hook was set, and the last came after it
  // was removed.
  EXPECT_EQ(runs, 2);
}

TEST(CurrentUserInterfaceTest, IsTheConsoleUntilOneIsInstalled) {
  UserInterface* console = &CurrentUserInterface();
  EXPECT_EQ(console, &DefaultConsoleUserInterface());

  auto outer = std::make_shared<RecordingUserInterface>();
  auto inner = std::make_shared<RecordingUserInterface>();
  {
    ScopedUserInterface install_outer(outer);
    EXPECT_EQ(&CurrentUserInterface(), outer.get());
    {
      ScopedUserInterface install_inner(inner);
      EXPECT_EQ(&CurrentUserInterface(), inner.get());
    }
    EXPECT_EQ(&CurrentUserInterface(), outer.get());
    // SetUserInterface(nullptr) drops the installed interface back to the console, even inside a
    // scope.
    SetUserInterface(nullptr);
    EXPECT_EQ(&CurrentUserInterface(), console);
  }
  // When the outer scope ends, the console, which was current before it, is current again.
  EXPECT_EQ(&CurrentUserInterface(), console);
}

TEST(RecordingUserInterfaceTest, RecordsEveryCallInOrder) {
  RecordingUserInterface ui;
  int on_yield = 0;
  // The operator's part may call back into the interface.
  ui.OnYield([&] {
    ++on_yield;
    ui.SetPointer(Pointer::kDefault);
  });
  ui.SetPointer(Pointer::kBusy);
  ui.Yield();
  EXPECT_EQ(ui.MessageBox("Done", box::kInformation, "zepproc"), box::kOk);
  ui.SetPointer(Pointer::kBusy);

  auto set_pointer = [](Pointer p) {
    UiCall call;
    call.kind = UiCall::Kind::kSetPointer;
    call.pointer = p;
    return call;
  };
  UiCall message;
  message.kind = UiCall::Kind::kMessageBox;
  message.box = MessageBoxCall{"Done", box::kInformation, "zepproc"};
  EXPECT_THAT(ui.calls(),
              ElementsAre(set_pointer(Pointer::kBusy), UiCall{}, set_pointer(Pointer::kDefault),
                          message, set_pointer(Pointer::kBusy)));
  // The numeric 64 here stands for box::kInformation, the style passed above, so the two must be
  // equal.
  EXPECT_THAT(ui.message_boxes(), ElementsAre(MessageBoxCall{"Done", 64, "zepproc"}));
  EXPECT_THAT(ui.pointer_changes(), ElementsAre(Pointer::kBusy, Pointer::kDefault, Pointer::kBusy));
  EXPECT_EQ(ui.GetPointer(), Pointer::kBusy);
  EXPECT_EQ(ui.yield_count(), 1);
  EXPECT_EQ(on_yield, 1);

  ui.ClearCalls();
  EXPECT_THAT(ui.calls(), testing::IsEmpty());
  // ClearCalls also sets the yield count back to zero.
  EXPECT_EQ(ui.yield_count(), 0);
}

TEST(RecordingUserInterfaceTest, AnswersAsToldOrWithTheDefaultButton) {
  RecordingUserInterface ui;
  // With no answer set, the default button answers, here the first one, kYes.
  EXPECT_EQ(ui.MessageBox("Go on?", box::kYesNo, ""), box::kYes);
  ui.SetAnswer(box::kNo);
  EXPECT_EQ(ui.MessageBox("Go on?", box::kYesNo, ""), box::kNo);
  // A set answer is returned for every later box, even one whose buttons do not include it.
  EXPECT_EQ(ui.MessageBox("Failed", box::kCritical, ""), box::kNo);
  ui.SetAnswer(std::nullopt);
  EXPECT_EQ(ui.MessageBox("Retry?", box::kRetryCancel | box::kDefaultButton2, ""), box::kCancel);
}

}  // namespace
}  // namespace zep::shell
