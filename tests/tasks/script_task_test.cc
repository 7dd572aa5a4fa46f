// Script tasks: the control of a list set up from the settings and the
// script file, the run's objects reachable from scripts, and the success
// test of a procedure's value. The tests of a script's behaviour run once
// for each language: VBScript (the default, which the definition file does
// not name) and JScript.
#include <gtest/gtest.h>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "run_fixture.h"
#include "tasks/script_setup.h"
#include "tasks/tasks.h"

namespace zep::test {
namespace {

// The parameter of every TEST_P below; the suite instantiation at the end of this block turns each
// value into the suffix "VBScript" or "JScript" of the test's name.
enum class Lang { kVBScript, kJScript };

// Each helper writes its files in the language of the parameter, so one test body checks both
// languages.
class ScriptTask : public RunFixture, public testing::WithParamInterface<Lang> {
 protected:
  bool Vb() const { return GetParam() == Lang::kVBScript; }
  // The language's setting: VBScript is the default, left unnamed.
  std::string LanguageLine() const { return Vb() ? "" : "ScriptLanguage=JScript\n"; }
  // The run's definition file "run.ini" in the language and the given sections.
  std::string Ini(const std::string& sections, const std::string& define_more = "") {
    // The language line goes ahead of any extra definitions, and the task sections follow the
    // definition block.
    return WriteIni(Define(LanguageLine() + define_more) + sections);
  }
  // The script file of the language ("run.vbs" or "run.js") with the code
  // for the language of the test.
  void Script(const std::string& vb, const std::string& js) {
    // Only one script file is written per call, so the text given for the other language is never
    // seen by the run.
    WriteFile(dir_.File(Vb() ? "run.vbs" : "run.js"), Vb() ? vb : js);
  }
  // The v column of every row of t, joined with commas (for example "0,0,7"); the tests compare it
  // before and after a list to see whether the list's writes were committed or rolled back.
  std::string Values() { return Query(db_, "SELECT group_concat(v, ',') FROM t"); }
};

INSTANTIATE_TEST_SUITE_P(Languages, ScriptTask, testing::Values(Lang::kVBScript, Lang::kJScript),
                         [](const testing::TestParamInfo<Lang>& i) {
                           return i.param == Lang::kVBScript ? "VBScript" : "JScript";
                         });

// The tests that do not depend on the language.
class ScriptSetup : public RunFixture {
 protected:
  // Takes the extension explicitly, so a test can place several script files of different kinds
  // side by side.
  void Script(const std::string& ext, const std::string& code) {
    WriteFile(dir_.File("run." + ext), code);
  }
};

// The extension of the definition file gives way to a script extension: an existing .scr wins over
// an existing .vbs, and .js is returned whether or not such a file exists.
TEST(ScriptFile, TheLastThreeCharactersAreReplaced) {
  TempDir dir;
  std::string ini = dir.File("Daily.ini");
  EXPECT_EQ(tasks::ScriptFileFor(ini), dir.File("Daily.js")) << "js is taken unchecked";
  WriteFile(dir.File("Daily.vbs"), "");
  EXPECT_EQ(tasks::ScriptFileFor(ini), dir.File("Daily.vbs"));
  WriteFile(dir.File("Daily.scr"), "");
  EXPECT_EQ(tasks::ScriptFileFor(ini), dir.File("Daily.scr"));
  // A two-character name throws an Error.
  EXPECT_THROW(tasks::ScriptFileFor("ab"), Error);
}

// With both run.scr and run.vbs present, only the .scr is compiled, and in the JScript of the
// settings; the broken run.vbs must not be read or the Start would fail.
TEST_F(ScriptSetup, TheScrFileWinsAndAJsFileIsCompiledInTheConfiguredLanguage) {
  Script("scr", "function p() { return true; }");
  Script("vbs", "this is not JScript at all");
  auto app = NewApp(WriteIni(Define("ScriptLanguage=JScript\n") + "[Task_1]\nScriptName=p\n"));
  EXPECT_TRUE(app->Start("Task", false));

  // Once the two files are removed, the same application finds run.js on its next Start.
  std::filesystem::remove(dir_.File("run.scr"));
  std::filesystem::remove(dir_.File("run.vbs"));
  Script("js", "function p() { return true; }");
  EXPECT_TRUE(app->Start("Task", false));
  // The default language is VBScript: the same file is a VBScript syntax
  // error, which names the line and column.
  auto vb = NewApp(WriteIni(Define() + "[Task_1]\nScriptName=p\n"));
  try {
    vb->Start("Task", false);
    FAIL() << "JScript text is no VBScript";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("line 1, column"), std::string::npos) << e.description();
    // The error also names the file that was compiled, run.js, although the language is VBScript.
    EXPECT_NE(e.description().find(dir_.File("run.js")), std::string::npos) << e.description();
  }
  // VBScript text in run.js now succeeds: the language comes from the settings, not from the
  // extension.
  Script("js", "Function p()\n  p = True\nEnd Function\n");
  EXPECT_TRUE(vb->Start("Task", false));
}

TEST_P(ScriptTask, TheSuccessOfAProcedureIsTrueOrNull) {
  struct Case {
    const char* vb;
    const char* js;
    bool passes;
  };
  // Only True and Null pass; Empty or undefined, False, 0 and even a non-zero 1 count as failure.
  const Case cases[] = {
      {"True", "true", true},    {"Null", "null", true}, {"Empty", "undefined", false},
      {"False", "false", false}, {"0", "0", false},      {"1", "1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Vb() ? c.vb : c.js);
    Script(std::string("Function p()\n  p = ") + c.vb + "\nEnd Function\n",
           std::string("function p() { return ") + c.js + "; }");
    // Task_1 runs this query on row 1, so a committed list changes Values and a rolled-back one
    // leaves it as before.
    AddQuery(db_, "one", "UPDATE t SET v = v + 1 WHERE id = 1");
    auto app = NewApp(Ini("[Task_1]\nName=one\n[Task_2]\nScriptName=p\n"));
    // Process is driven directly here rather than through Start, so the settings, the log file and
    // the database are opened by hand first.
    app->ReadSettings();
    app->OpenLogFile();
    ASSERT_TRUE(app->OpenDatabase());
    std::string before = Values();
    bool ok = app->Tasks()->Process("Task", nullptr, nullptr);
    EXPECT_EQ(ok, c.passes);
    // On failure the update made by Task_1 must be undone as well.
    EXPECT_EQ(Values() != before, c.passes) << "a failed list is rolled back";
    auto lines = LogMessages();
    if (c.passes) {
      EXPECT_EQ(lines.back(), "End : Tasks Process");
    } else {
      // The last three log lines on failure are the start of task 2, its failure with the reason,
      // and the rollback of the whole list.
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                (std::vector<std::string>{
                    "Start Task 2: p", "Task 2 failed : p : the task answered false",
                    "Rolled back : the tasks of 'Task', none of them was committed"}));
    }
    // Each case builds a new application over the same database, so this one closes it first.
    app->CloseDatabase();
  }
}

TEST_P(ScriptTask, ASubReturnsEmptyAndFails) {
  // A VBScript Sub gives back Empty, which fails like the Empty case above.
  if (!Vb()) GTEST_SKIP() << "JScript has no Subs";
  Script("Sub p()\nEnd Sub\n", "");
  auto app = NewApp(Ini("[Task_1]\nScriptName=p\n"));
  app->ReadSettings();
  app->OpenLogFile();
  ASSERT_TRUE(app->OpenDatabase());
  EXPECT_FALSE(app->Tasks()->Process("Task", nullptr, nullptr));
  app->CloseDatabase();
}

// Application, Tasks and the owner set through SetOwnerObject are exposed to the script; AddIn and
// Component are never set, so their names stay undeclared: Empty in VBScript without Option
// Explicit, and typeof 'undefined' in JScript.
TEST_P(ScriptTask, OnlyTheObjectsThatAreSetAreAdded) {
  Script(
      "Function p()\n  p = IsObject(Application) And IsObject(Tasks) And IsEmpty(AddIn) And _\n"
      "      IsObject(OwnerObject) And IsEmpty(Component)\nEnd Function\n",
      "function p() { return typeof Application == 'object' && typeof Tasks == 'object' &&"
      " typeof AddIn == 'undefined' && typeof OwnerObject == 'object' &&"
      " typeof Component == 'undefined'; }");
  auto app = NewApp(Ini("[Task_1]\nScriptName=p\n"));
  // A task object serves here merely as some dispatch object to hand over as the owner.
  auto owner = MakeRef<tasks::TaskImpl>();
  app->SetOwnerObject(owner.AsDispatch());
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_FALSE(app->Tasks()->ScriptControl()) << "dropped at the commit";
}

// Only the third task is a script, yet the script control must exist before the first task is
// processed.
TEST_P(ScriptTask, TheControlIsReadyBeforeTheFirstTaskEvenWhenTheScriptTaskIsThird) {
  Script("Function p()\n  p = True\nEnd Function\n", "function p() { return true; }");
  AddQuery(db_, "one", "UPDATE t SET v = v + 1 WHERE id = 1");
  auto app = NewApp(Ini("[Task_1]\nName=one\n[Task_2]\nName=one\n[Task_3]\nScriptName=p\n"));
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  bool ready_at_first = false;
  sink.SetHook([&](int32_t id, zep_variant* a, uint32_t) {
    // The event of processing a task whose argument at index 1 is 1 marks the first task of the
    // list.
    if (id == event::kProcessTask && a[1].lVal == 1) {
      ready_at_first = static_cast<bool>(tasks->ScriptControl());
    }
  });
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_TRUE(ready_at_first);
}

// Start with true also runs the AfterCommitTask list; the file first lacks q, so q can only be
// found if the second list compiles the file again after the first list ends.
TEST_P(ScriptTask, EachListReadsTheScriptFileAfresh) {
  Script("Function p()\n  p = True\nEnd Function\n", "function p() { return true; }");
  auto app = NewApp(Ini("[Task_1]\nScriptName=p\n[AfterCommitTask_1]\nScriptName=q\n"));
  auto tasks = app->Tasks();
  EventSink sink(tasks.get(), "tasks");
  sink.SetHook([&](int32_t id, zep_variant*, uint32_t) {
    // Between the lists, the file gains the after-commit procedure.
    if (id == event::kEndTasks) {
      Script("Function q()\n  q = True\nEnd Function\n", "function q() { return true; }");
    }
  });
  EXPECT_TRUE(app->Start("Task", true));
  auto lines = LogMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "End Task 1: q"), lines.end());
}

// spin never returns; the ScriptTimeOut of Task_1 stops it, ContinueOnError lets the list go on,
// and Task_2 runs without that time-out.
TEST_P(ScriptTask, EachTaskRunsWithItsOwnTimeOut) {
  Script(
      "Function spin()\n  Do\n  Loop\nEnd Function\nFunction quick()\n  quick = True\nEnd "
      "Function\n",
      "function spin() { while (true) {} }\nfunction quick() { return true; }");
  auto app =
      NewApp(Ini("[Task_1]\nScriptName=spin\nScriptTimeOut=200\nContinueOnError=True\n"
                 "[Task_2]\nScriptName=quick\n"));
  EXPECT_TRUE(app->Start("Task", false)) << "the endless task is stopped and excused";
  auto lines = LogMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "End Task 2: quick"), lines.end());
  // The stopped task never logs its end.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "End Task 1: spin"), lines.end());
}

TEST_P(ScriptTask, ScriptErrorsReachTheHostThroughTheTaskError) {
  struct Case {
    const char* vb;
    const char* js;
    const char* expect;  // part of the description
    bool task_error;     // raised by the task, or by the set-up of the list
  };
  // The cases are an undeclared name (VBScript needs Option Explicit to make it an error), a
  // raised error, a missing procedure p whose name the description carries, and a syntax error.
  const Case cases[] = {
      {"Option Explicit\nFunction p()\n  p = undefinedThing + 1\nEnd Function\n",
       "function p() { return undefinedThing + 1; }", "undefinedThing", true},
      {"Function p()\n  Err.Raise 1000, , \"bad row\"\nEnd Function\n",
       "function p() { throw new Error('bad row'); }", "bad row", true},
      {"Function other()\nEnd Function\n", "function other() {}", "p", true},
      {"Function p()\n  p = (\nEnd Function\n", "function p() { return (; }", "line", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Vb() ? c.vb : c.js);
    Script(c.vb, c.js);
    auto app = NewApp(Ini("[Task_1]\nScriptName=p\n"));
    try {
      app->Start("Task", false);
      FAIL() << "no error";
    } catch (const Error& e) {
      // The syntax error is found while the list is set up, so it lacks the task's error number
      // and the task's source; the other three are raised while the task runs.
      EXPECT_EQ(e.number() == zepProcessErrTask, c.task_error) << e.description();
      EXPECT_EQ(e.source().find("ZEPPROC.Task.Process") != std::string::npos, c.task_error);
      EXPECT_NE(e.description().find(c.expect), std::string::npos) << e.description();
    }
  }
}

TEST_F(ScriptSetup, AMissingScriptFileIsAnErrorNamingIt) {
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nScriptName=p\n"));
  try {
    app->Start("Task", false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(dir_.File("run.js")), std::string::npos) << e.description();
  }
}

TEST_P(ScriptTask, ScriptsReadAndWriteTheDatabaseInsideTheListsTransaction) {
  Script(
      "Function p()\n"
      "  Dim db\n"
      "  Set db = Application.Database\n"
      "  db.Execute \"UPDATE t SET v = 7 WHERE id = 3\"\n"
      "  p = (db.RecordsAffected = 1)\n"
      "End Function\n"
      "Function fail()\n"
      "  fail = False\n"
      "End Function\n",
      "function p() {\n"
      "  var db = Application.Database;\n"
      "  db.Execute('UPDATE t SET v = 7 WHERE id = 3');\n"
      "  return db.RecordsAffected == 1;\n"
      "}\n"
      "function fail() { return false; }\n");
  // Task_1 writes row 3 through the run's database and Task_2 answers false, so the write is
  // rolled back with the rest of the list.
  auto app = NewApp(Ini("[Task_1]\nScriptName=p\n[Task_2]\nScriptName=fail\n"));
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_EQ(Values(), "0,0,0") << "the failing second task rolled back the script's write";
  // The definition file is rewritten without the failing task; the same application reads it on
  // its next Start and the write to row 3 is kept.
  WriteIni(Define(LanguageLine()) + "[Task_1]\nScriptName=p\n");
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_EQ(Values(), "0,0,7");
}

// A task that has a parent but runs outside a list has no script control, so RunScript raises
// error 91 naming the script control.
TEST_F(ScriptSetup, RunScriptWithoutAControlSaysSo) {
  auto task = MakeRef<tasks::TaskImpl>();
  auto app = NewApp(WriteIni(Define()));
  task->SetParent(app->Tasks());
  try {
    task->RunScript();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 91);
    EXPECT_NE(e.description().find("script control"), std::string::npos);
  }
}

// The rows are walked in id order, appending s and then id, giving "a1b2c3" for the rows (1, a),
// (2, b), (3, c); the result is written back to row 1 and committed with the list.
TEST_P(ScriptTask, ScriptsWalkRecordsets) {
  Script(
      "Function p()\n"
      "  Dim rs, seen\n"
      "  Set rs = Application.Database.OpenRecordset(\"SELECT id, s FROM t ORDER BY id\")\n"
      "  Do While Not rs.EOF\n"
      "    seen = seen & rs.Fields(\"s\").Value & rs.Fields(0).Value\n"
      "    rs.MoveNext\n"
      "  Loop\n"
      "  rs.Close\n"
      "  Application.Database.Execute \"UPDATE t SET s = '\" & seen & \"' WHERE id = 1\"\n"
      "  p = True\n"
      "End Function\n",
      "function p() {\n"
      "  var rs = Application.Database.OpenRecordset('SELECT id, s FROM t ORDER BY id');\n"
      "  var seen = '';\n"
      "  while (!rs.EOF) { seen += rs.Fields('s').Value + rs.Fields(0).Value; rs.MoveNext(); }\n"
      "  rs.Close();\n"
      "  Application.Database.Execute(\"UPDATE t SET s = '\" + seen + \"' WHERE id = 1\");\n"
      "  return true;\n"
      "}\n");
  auto app = NewApp(Ini("[Task_1]\nScriptName=p\n"));
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_EQ(Query(db_, "SELECT s FROM t WHERE id = 1"), "a1b2c3");
}

TEST_P(ScriptTask, TheRunsObjectsCanBeHandedBackToTheRun) {
  // Scripts hold the Application through a reference that does not keep it
  // alive; handing it to a member that wants an Application still works.
  Script(
      "Function p()\n"
      "  Dim t\n"
      "  Set t = CreateObject(\"ZEPPROC.Task\")\n"
      "  Set t.Application = Application\n"
      "  Set t.Parent = Tasks\n"
      "  p = (t.Application.Description = Application.Description)\n"
      "End Function\n",
      "function p() {\n"
      "  var t = new ActiveXObject('ZEPPROC.Task');\n"
      "  t.Application = Application;\n"
      "  t.Parent = Tasks;\n"
      "  return t.Application.Description == Application.Description;\n"
      "}\n");
  // Success is shown both by Start and by the end line of task 1 in the log.
  auto app = NewApp(Ini("[Task_1]\nScriptName=p\n"));
  EXPECT_TRUE(app->Start("Task", false));
  auto lines = LogMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "End Task 1: p"), lines.end());
}

TEST_P(ScriptTask, ScriptsCreateTheHelperLibrarysUtilityObject) {
  // TextToBoolean must read "Yes" as true and "off" as false.
  Script(
      "Function p()\n"
      "  Dim u: Set u = CreateObject(\"ZEPCPT.Utility\")\n"
      "  p = u.TextToBoolean(\"Yes\") And Not u.TextToBoolean(\"off\")\n"
      "End Function\n",
      "function p() {\n"
      "  var u = new ActiveXObject('ZEPCPT.Utility');\n"
      "  return u.TextToBoolean('Yes') && !u.TextToBoolean('off');\n"
      "}\n");
  auto app = NewApp(Ini("[Task_1]\nScriptName=p\n"));
  EXPECT_TRUE(app->Start("Task", false));
  auto lines = LogMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "End Task 1: p"), lines.end());
}

}  // namespace
}  // namespace zep::test
