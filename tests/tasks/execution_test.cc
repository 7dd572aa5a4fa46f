// Carrying out one task of each kind: log lines, events, results, and the
// error that names the task.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "platform/shell/module_info.h"
#include "platform/shell/process.h"
#include "run_fixture.h"
#include "tasks/tasks.h"

namespace zep::test {
namespace {

// Runs a single task directly. SetUp stores three queries and opens a real application over a
// definition with no task sections, and each test builds one TaskImpl against it.
class Execution : public RunFixture {
 protected:
  void SetUp() override {
    AddQuery(db_, "one", "UPDATE t SET v = v + 1 WHERE id = 1");
    AddQuery(db_, "none", "UPDATE t SET v = v + 1 WHERE id = 99");
    // Row 1 clashes on the UNIQUE column s; rows 2 and 3 go in.
    AddQuery(db_, "partly",
             "INSERT INTO t(id, v, s) SELECT id + 10, 0, CASE WHEN id = 1 THEN 'a' ELSE 'n' || "
             "id END FROM t WHERE id <= 3");
    // TaskLines relies on these set-up steps leaving exactly two lines in the log before any task
    // runs.
    app_ = NewApp(WriteIni(Define()));
    app_->ReadSettings();
    app_->OpenLogFile();
    ASSERT_TRUE(app_->OpenDatabase());
  }
  Ref<tasks::TaskImpl> NewTask(int32_t type, const std::string& name) {
    auto t = MakeRef<tasks::TaskImpl>();
    // Number 1 is the "Task 1" seen in log lines; tests that need another number set it again.
    t->SetValue("Number", Variant::I4(1));
    t->SetValue("TaskType", Variant::I4(type));
    t->SetValue("Name", Variant::Text(name));
    // The task is tied to the fixture's open application before Process is called.
    t->SetApplication(Ref<Application>(app_.get()));
    return t;
  }
  // Process with a sink: the events it raised, and the error if any.
  std::vector<ReceivedEvent> Run(const Ref<tasks::TaskImpl>& t, bool* result,
                                 std::optional<Error>* error = nullptr) {
    // The sink listens on the task itself, so it records just BeforeProcess and AfterProcess of
    // this one call.
    EventSink sink(t.get(), "task");
    try {
      *result = t->Process();
    } catch (const Error& e) {
      // With no error slot the caller expected success, so the error fails the test instead of
      // escaping the case loop.
      if (error)
        *error = e;
      else
        ADD_FAILURE() << e.description();
    }
    return sink.events();
  }
  // The log lines written after the set-up.
  std::vector<std::string> TaskLines() {
    auto all = LogMessages();
    // Precondition: the log holds at least the two set-up lines.
    return std::vector<std::string>(all.begin() + 2, all.end());
  }
  // A path to `file` relative to the folder that programs are started from.
  static std::string FromModuleFolder(const std::string& file) {
    // EXE task names are read relative to the module folder. For example, a module folder /a/b and
    // a script /tmp/x/slow.sh give ../../tmp/x/slow.sh.
    return std::filesystem::relative(file, shell::ModuleFolder()).string();
  }
  Ref<core::ApplicationImpl> app_;
};

TEST_F(Execution, SqlTaskPassesRecordsAffectedToAfterProcess) {
  struct Case {
    const char* query;
    bool continue_on_error;
    int32_t affected;
  };
  // All cases share the working database, so the rows that 'partly' inserts stay for the final
  // count: 3 original rows plus 2 inserted gives 5.
  for (Case c : {Case{"one", false, 1}, Case{"none", false, 0}, Case{"partly", true, 2}}) {
    SCOPED_TRACE(c.query);
    auto t = NewTask(zepProcessSQL, c.query);
    // Only 'partly' sets ContinueOnError. Its clash on row 1 is skipped and the task still
    // succeeds with 2 affected rows.
    t->SetValue("ContinueOnError", Variant::Bool(c.continue_on_error));
    bool result = false;
    auto events = Run(t, &result);
    EXPECT_TRUE(result);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, event::kBeforeProcess);
    EXPECT_EQ(events[1].id, event::kAfterProcess);
    // For SQL tasks, AfterProcess's first argument carries the number of records affected.
    EXPECT_EQ(events[1].args[0], Variant::I4(c.affected));
  }
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM t"), "5")
      << "without fail-on-error the clash is skipped";
}

TEST_F(Execution, FailOnErrorAppliesNoRowOfAFailingQuery) {
  auto t = NewTask(zepProcessSQL, "partly");
  bool result = false;
  std::optional<Error> error;
  auto events = Run(t, &result, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), zepProcessErrTask);
  EXPECT_EQ(error->source(), "ZEPPROC.Task.Process");
  // Without ContinueOnError the whole statement is undone: t keeps its 3 rows, not 5.
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM t"), "3");
  EXPECT_EQ(events.size(), 1u) << "no AfterProcess after an error";
  // Only the start line is written; a failing task logs no end line.
  EXPECT_EQ(TaskLines(), std::vector<std::string>{"Start Task 1: partly"});
}

TEST_F(Execution, TheErrorNamesTheTaskAndCarriesTheCause) {
  struct Case {
    int32_t type;
    const char* name;
    const char* cause;  // ", <number>" that ends the description
  };
  // Each case fails in a different way: a query name not in the catalog, a program that does not
  // exist, and a class that is not registered. The trailing number differs per case.
  const Case cases[] = {
      {zepProcessSQL, "missing", ", 3265"},
      {zepProcessEXE, "no-such-program", ", 53"},
      {zepProcessDLL, "No.Such.Class", ", 429"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool result = false;
    std::optional<Error> error;
    Run(NewTask(c.type, c.name), &result, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), zepProcessErrTask);
    const std::string& d = error->description();
    // rfind at position 0 is a prefix test: it returns 0 only when d starts with the text.
    EXPECT_EQ(d.rfind("Task '" + std::string(c.name) + "' cannot be processed.\r", 0), 0u) << d;
    EXPECT_EQ(d.find('\n'), std::string::npos) << "a carriage return alone separates the parts";
    EXPECT_EQ(d.substr(d.size() - std::string(c.cause).size()), c.cause) << d;
    // Differing first and last positions prove the name occurs at least twice, once in the heading
    // and once in the cause.
    EXPECT_NE(d.find(c.name), d.rfind(c.name)) << "the cause names the culprit too: " << d;
  }
}

TEST_F(Execution, ATaskTypeThatIsNoNumberFailsBeforeTheNameIsRead) {
  auto t = NewTask(zepProcessSQL, "one");
  t->SetValue("TaskType", Variant::Text("abc"));
  bool result = false;
  std::optional<Error> error;
  Run(t, &result, &error);
  ASSERT_TRUE(error);
  // The name is empty because converting the type fails before Name is read.
  EXPECT_EQ(error->description().rfind("Task '' cannot be processed.\r", 0), 0u);
  EXPECT_EQ(error->description().substr(error->description().size() - 4), ", 13");
}

TEST_F(Execution, AnyOtherTypeDoesNoWork) {
  // 9 matches none of the SQL, EXE or DLL types, so Process succeeds. AfterProcess carries an
  // empty value and the log still gets start and end lines.
  auto t = NewTask(9, "whatever");
  bool result = false;
  auto events = Run(t, &result);
  EXPECT_TRUE(result);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[1].args[0].IsEmpty());
  EXPECT_EQ(TaskLines(),
            (std::vector<std::string>{"Start Task 1: whatever", "End Task 1: whatever"}));
}

TEST_F(Execution, AProgramIsStartedFromTheModuleFolderAndNotWaitedFor) {
  std::string marker = dir_.File("marker");
  std::string script = dir_.File("slow.sh");
  // The script blocks on read, sleeps two seconds, then writes its first argument and what it
  // read. "[]" proves stdin gave no input, and "two words" arriving as one argument proves the
  // quotes were honoured.
  WriteFile(script, "#!/bin/sh\nread line\nsleep 2\necho \"$1 [$line]\" > \"$2\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  auto t = NewTask(zepProcessEXE, FromModuleFolder(script) + " \"two words\" " + marker);
  bool result = false;
  auto events = Run(t, &result);
  EXPECT_TRUE(result);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].args[0], Variant::Bool(true));
  // Checked right after Process returns: the two-second sleep keeps the marker absent unless the
  // task waited.
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the task does not wait for the program";
  // Polls up to 200 × 50 ms, about ten seconds, for the program to finish.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A further pause lets echo finish writing after the file first appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(marker), "two words []\n") << "arguments split without a shell; no input";
}

TEST_F(Execution, AnAbsoluteProgramIsTakenAsItIs) {
  std::string marker = dir_.File("marker");
  std::string script = dir_.File("abs.sh");
  WriteFile(script, "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // ProgramOf keeps an absolute path as it is and joins a relative one onto ProgramFolder.
  ASSERT_EQ(tasks::ProgramOf(script + " x"), std::filesystem::path(script));
  ASSERT_EQ(tasks::ProgramOf("rel/prog.sh x"), tasks::ProgramFolder() / "rel/prog.sh");
  auto t = NewTask(zepProcessEXE, script + " ok " + marker);
  bool result = false;
  Run(t, &result);
  EXPECT_TRUE(result);
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(marker), "ok\n") << "an absolute EXEName is not joined to the module folder";
}

// Returns 0 for every start, which the task treats as no process having been started.
class NeverStarts : public shell::ProcessStarter {
 public:
  int Start(const std::string&, const std::filesystem::path&) override { return 0; }
};

TEST_F(Execution, AProgramThatReportsNoProcessShowsAMessageAndGoesOn) {
  // The previous starter is restored before any assertion, so a failing ASSERT cannot leave later
  // tests without real program starts.
  auto previous = shell::SetProcessStarter(std::make_shared<NeverStarts>());
  auto t = NewTask(zepProcessEXE, "prog");
  // Number 4 appears in the message text checked below.
  t->SetValue("Number", Variant::I4(4));
  bool result = false;
  auto events = Run(t, &result);
  shell::SetProcessStarter(previous);
  EXPECT_TRUE(result) << "the list goes on";
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].args[0], Variant::Bool(false));
  ASSERT_EQ(ui_->message_boxes().size(), 1u);
  EXPECT_EQ(ui_->message_boxes()[0].text, "Task 4 could not be started.");
  EXPECT_EQ(ui_->message_boxes()[0].style, 16);
  EXPECT_EQ(ui_->message_boxes()[0].title, "");
}

// Adds a class folder. Each registration is an ini file named after its progid, and
// ZEPPROC_CLASS_PATH points lookups there. ZEP_EXAMPLE_LOG gives the example plugin the file where
// it writes its calls.
class PluginTask : public Execution {
 protected:
  void SetUp() override {
    Execution::SetUp();
    classes_ = dir_.File("classes");
    std::filesystem::create_directory(classes_);
    setenv("ZEPPROC_CLASS_PATH", classes_.c_str(), 1);
    setenv("ZEP_EXAMPLE_LOG", dir_.File("plugin.log").c_str(), 1);
    plugin_ = (BinaryDir() / "libzep_example_plugin.so").string();
    Register("ZepExample.Recorder", "{6A1D3E52-0F6B-4C8E-9D2B-5E4B3A2C1D01}", plugin_);
    Register("ZepExample.NoStart", "{6A1D3E52-0F6B-4C8E-9D2B-5E4B3A2C1D02}", plugin_);
    // Gone reuses Recorder's CLSID but names a library that does not exist, so only loading the
    // library can fail.
    Register("ZepExample.Gone", "{6A1D3E52-0F6B-4C8E-9D2B-5E4B3A2C1D01}", dir_.File("gone.so"));
  }
  void TearDown() override {
    // Both variables are process-wide, so they are removed to keep later tests from seeing this
    // folder.
    unsetenv("ZEPPROC_CLASS_PATH");
    unsetenv("ZEP_EXAMPLE_LOG");
  }
  void Register(const std::string& progid, const std::string& clsid, const std::string& lib) {
    WriteFile(classes_ + "/" + progid + ".ini",
              "[Class]\nCLSID=" + clsid + "\nLibrary=" + lib + "\nThreadingModel=Apartment\n");
  }
  std::string classes_, plugin_;
};

TEST_F(PluginTask, AnObjectIsCreatedAndStarted) {
  ASSERT_TRUE(std::filesystem::exists(plugin_)) << plugin_;
  bool result = false;
  auto events = Run(NewTask(zepProcessDLL, "ZepExample.Recorder"), &result);
  EXPECT_TRUE(result);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[1].args[0].IsEmpty());
  EXPECT_EQ(ReadFile(dir_.File("plugin.log")), "Start\n");
}

TEST_F(PluginTask, FailuresOfCreationAndStartNameWhatFailed) {
  struct Case {
    const char* progid;
    const char* cause;
    const char* named;
  };
  const Case cases[] = {
      {"ZepExample.NoStart", ", 438", "Start"},
      {"ZepExample.Gone", ", 429", "gone.so"},
      {"ZepExample.Unregistered", ", 429", "ZepExample.Unregistered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progid);
    bool result = false;
    std::optional<Error> error;
    Run(NewTask(zepProcessDLL, c.progid), &result, &error);
    ASSERT_TRUE(error);
    const std::string& d = error->description();
    // The last five characters hold the cause, for example ", 438".
    EXPECT_EQ(d.substr(d.size() - 5), c.cause) << d;
    // The search starts after the carriage return, so the culprit must be named in the cause, not
    // just in the heading.
    EXPECT_NE(d.find(c.named, d.find('\r')), std::string::npos) << d;
  }
}

}  // namespace
}  // namespace zep::test
