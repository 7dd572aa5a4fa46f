// Task lists built from the numbered sections of the definition file.
#include <gtest/gtest.h>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "platform/automation/enumerator.h"
#include "run_fixture.h"
#include "tasks/tasks.h"

namespace zep::test {
namespace {

// Builds lists over definition files without running any task, using a Process cancelled at its
// start.
class TaskList : public RunFixture {
 protected:
  // "[Define]" without a run log.
  std::string Plain(const std::string& more = "") const {
    // Extra settings follow the Database line, so they land in the [Define] section.
    return "[Define]\nDatabase=" + db_ + "\n" + more;
  }
  // The tasks that enumerating the collection yields.
  static std::vector<Ref<Task>> Enumerate(const Ref<zep::Tasks>& tasks) {
    // The tasks in enumeration order, so out[0] is the task of section _1.
    std::vector<Ref<Task>> out;
    ForEach(tasks->NewEnum(),
            [&](const Variant& v) { out.push_back(RefFrom<Task>(v.ToObject())); });
    return out;
  }
  // The collection of an application over `ini`, with its section name set
  // the way Process sets it.
  Ref<tasks::TasksImpl> TasksOf(const Ref<core::ApplicationImpl>& app, const char* section) {
    // The event sink lives only for this call, so later enumerations are not cancelled.
    auto t = RefFrom<tasks::TasksImpl>(app->Tasks().AsDispatch());
    // A cancelled Process sets the section name and builds nothing.
    EventSink cancel(t.get(), "cancel");
    cancel.SetHook([](int32_t id, zep_variant* args, uint32_t) {
      // Setting the by-reference argument at index 1 to true cancels the Process.
      if (id == event::kStartTasks) SetBoolRef(args[1], true);
    });
    EXPECT_FALSE(t->Process(section, nullptr, nullptr));
    return t;
  }
};

TEST_F(TaskList, CountStopsAtTheFirstOrdinalWithoutATask) {
  struct Case {
    const char* sections;
    int32_t count;
  };
  // A gap at _3 stops at 2; a section with only a Description is no task; empty EXEName and Name
  // give no task; "Task_01" is not "Task_1"; no sections give 0.
  const Case cases[] = {
      {"[Task_1]\nName=a\n[Task_2]\nName=b\n[Task_4]\nName=d\n", 2},
      {"[Task_1]\nName=a\n[Task_2]\nDescription=only a description\n[Task_3]\nName=c\n", 1},
      {"[Task_1]\nEXEName=\nName=\n[Task_2]\nName=b\n", 0},
      {"[Task_01]\nName=a\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sections);
    auto app = NewApp(WriteIni(Plain() + c.sections));
    EXPECT_EQ(TasksOf(app, "Task")->Count(), c.count);
  }
}

TEST_F(TaskList, TheTypeIsDecidedByTheFirstNonEmptyKeyInOrder) {
  struct Case {
    const char* keys;
    int32_t type;
    const char* name;
  };
  // The keys are checked in the order EXEName, DLLName, ScriptName, Name; blank or whitespace-only
  // values are skipped, and the chosen key's value becomes the Name field.
  const Case cases[] = {
      {"EXEName=prog\nName=q\n", zepProcessEXE, "prog"},
      {"DLLName=Lib.Class\nScriptName=proc\n", zepProcessDLL, "Lib.Class"},
      {"ScriptName=proc\nName=q\n", zepProcessScript, "proc"},
      {"Name=q\n", zepProcessSQL, "q"},
      {"EXEName=\nDLLName=  \nName=q\n", zepProcessSQL, "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto app = NewApp(WriteIni(Plain() + "[Task_1]\n" + c.keys));
    auto list = Enumerate(TasksOf(app, "Task"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Value("TaskType"), Variant::I4(c.type));
    EXPECT_EQ(list[0]->Value("Name"), Variant::Text(c.name));
  }
}

TEST_F(TaskList, FieldsHaveTheirTypesAndDefaultsFromTheApplication) {
  auto app = NewApp(WriteIni(Plain("ScriptTimeOut=60\nScriptLanguage=JScript\n"
                                   "ScriptAllowUI=False\n") +
                             "[Task_1]\nName=q\nDescription=First\nContinueOnError=Yes\n"
                             "[Task_2]\nScriptName=p\nScriptTimeOut=5\nScriptAllowUI=True\n"));
  // The script defaults of [Define] come from the settings read here, and a task's own keys
  // override them.
  app->ReadSettings();
  auto list = Enumerate(TasksOf(app, "Task"));
  ASSERT_EQ(list.size(), 2u);
  auto& t1 = list[0];
  EXPECT_EQ(t1->Value("Number"), Variant::I4(1));
  EXPECT_EQ(t1->Value("description"), Variant::Text("First"));
  EXPECT_EQ(t1->Value("ContinueOnError"), Variant::Bool(true));
  // Field names are matched without regard to case, as "description" shows; an unknown field is
  // Empty.
  EXPECT_EQ(t1->Value("ScriptTimeOut"), Variant::Text("60")) << "text, not a number";
  EXPECT_EQ(t1->Value("ScriptLanguage"), Variant::Text("JScript"));
  EXPECT_EQ(t1->Value("ScriptAllowUI"), Variant::Bool(false));
  EXPECT_EQ(list[1]->Value("ScriptTimeOut"), Variant::Text("5"));
  EXPECT_EQ(list[1]->Value("ScriptAllowUI"), Variant::Bool(true));
  EXPECT_EQ(list[1]->Value("ContinueOnError"), Variant::Bool(false));
  EXPECT_TRUE(list[1]->Value("NeverSet").IsEmpty());
  EXPECT_EQ(t1->Parent().get(), app->Tasks().get());
  EXPECT_EQ(t1->Application().get(), static_cast<Application*>(app.get()));
}

// Enumerating twice builds the list once: one kTasksBuilt event with a count of 2, the same task
// objects, and a value set on a task survives.
TEST_F(TaskList, TheListIsBuiltOnceAndKeptWhileNothingChanged) {
  std::string ini = WriteIni(Plain() + "[Task_1]\nName=a\n[Task_2]\nName=b\n");
  auto app = NewApp(ini);
  auto tasks = TasksOf(app, "Task");
  EventSink sink(tasks.get(), "tasks");
  auto first = Enumerate(tasks);
  first[0]->SetValue("Mine", Variant::I4(42));
  auto second = Enumerate(tasks);
  EXPECT_EQ(sink.Of(event::kTasksBuilt).size(), 1u);
  ASSERT_EQ(sink.Of(event::kTasksBuilt)[0].args[0], Variant::I4(2));
  EXPECT_EQ(first[0].get(), second[0].get());
  EXPECT_EQ(second[0]->Value("Mine"), Variant::I4(42));
}

TEST_F(TaskList, AChangedSectionNameFileOrContentBuildsAgain) {
  std::string ini = WriteIni(Plain() + "[Task_1]\nName=a\n[Other_1]\nName=o\n");
  auto app = NewApp(ini);
  auto tasks = TasksOf(app, "Task");
  auto before = Enumerate(tasks);
  ASSERT_EQ(before.size(), 1u);

  // Same name, edited file: the list follows the file.
  WriteIni(Plain() + "[Task_1]\nName=a\n[Task_2]\nName=b\n[Other_1]\nName=o\n");
  // The same section name over an edited file builds again.
  EXPECT_EQ(Enumerate(tasks).size(), 2u);

  // Another definition file with the same section name.
  std::string other =
      WriteIni(Plain() + "[Task_1]\nName=x\n[Task_2]\nName=y\n[Task_3]\nName=z\n", "other.ini");
  app->SetDefinitionFileName(other);
  EXPECT_EQ(Enumerate(tasks).size(), 3u);

  app->SetDefinitionFileName(ini);
  // Changing the section name back on the first file builds that section's list.
  TasksOf(app, "Other");
  auto o = Enumerate(tasks);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0]->Value("Name"), Variant::Text("o"));
}

// A conversion failure raises error 13 naming the value; the failed list is not kept, so each
// enumeration builds again until the file is corrected.
TEST_F(TaskList, AFailedBuildIsNotHandedOutAsWhole) {
  std::string ini =
      WriteIni(Plain() + "[Task_1]\nName=a\n[Task_2]\nName=b\nContinueOnError=maybe\n");
  auto app = NewApp(ini);
  auto tasks = TasksOf(app, "Task");
  try {
    Enumerate(tasks);
    FAIL() << "the conversion of ContinueOnError fails";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 13);
    EXPECT_NE(e.description().find("'maybe'"), std::string::npos);
  }
  EXPECT_THROW(Enumerate(tasks), Error) << "built again, and failing again";
  WriteIni(Plain() + "[Task_1]\nName=a\n[Task_2]\nName=b\nContinueOnError=no\n");
  EXPECT_EQ(Enumerate(tasks).size(), 2u);
}

// Both_1 is a DLL task because DLLName precedes ScriptName; once the Task list with a script was
// built, HasScripts stays true even for the Plain list.
TEST_F(TaskList, HasScriptsStaysOnceAScriptTaskWasBuilt) {
  auto app = NewApp(WriteIni(Plain() + "[Task_1]\nScriptName=p\n[Plain_1]\nName=q\n"
                                       "[Both_1]\nDLLName=X.Y\nScriptName=p\n"));
  auto tasks = TasksOf(app, "Both");
  Enumerate(tasks);
  EXPECT_FALSE(tasks->HasScripts()) << "a DLL task with a ScriptName is no script task";
  TasksOf(app, "Task");
  Enumerate(tasks);
  EXPECT_TRUE(tasks->HasScripts());
  TasksOf(app, "Plain");
  Enumerate(tasks);
  EXPECT_TRUE(tasks->HasScripts());
}

// Before any Process has set a section name, nothing is built: no events fire, Count is 0, and
// Item finds nothing by number or by name.
TEST_F(TaskList, BeforeAnySectionNameTheEnumerationIsEmpty) {
  auto app = NewApp(WriteIni(Plain() + "[Task_1]\nName=a\n"));
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  EXPECT_TRUE(Enumerate(tasks).empty());
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(tasks->Count(), 0) << "sections named _1, _2, ... are asked for";
  EXPECT_FALSE(tasks->Item(Variant::I4(1)));
  EXPECT_FALSE(tasks->Item(Variant::Text("Task_1")));
}

}  // namespace
}  // namespace zep::test
