// The run report as any host reaches it: created by its programmatic
// identifier, attached to an Application, read after Start; what it records
// when a host's handlers cancel or excuse; and every document it writes
// checked against the shape that docs/run-report.md documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "run_fixture.h"
#include "zepproc/zepproc.h"

namespace zep::test {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// The documented shape: for every path of the example in docs/run-report.md
// (array elements as "[]"), the JSON types seen there and, for objects, the
// members.
class DocumentedShape {
 public:
  DocumentedShape() {
    std::string doc = ReadFile(SourceDir() / "docs" / "run-report.md");
    size_t begin = doc.find("```json\n");
    size_t end = doc.find("\n```", begin + 8);
    EXPECT_NE(begin, std::string::npos) << "run-report.md has no JSON example";
    Learn(json::parse(doc.substr(begin + 8, end - begin - 8)), "");
  }

  // Every member of `report` is documented at its path with a type the
  // example shows there (null standing in for an object, and the reverse,
  // where the example shows both).
  void Check(const json& report) const { Check(report, ""); }

 private:
  // Errors have one shape wherever they appear.
  static std::string PathOf(const std::string& parent, const std::string& key) {
    return key == "error" ? "error" : parent + "." + key;
  }
  static std::string TypeOf(const json& v) {
    if (v.is_number()) return "number";
    return v.type_name();
  }
  void Learn(const json& v, const std::string& path) {
    types_[path].insert(TypeOf(v));
    if (v.is_object()) {
      for (const auto& [key, value] : v.items()) {
        members_[path].insert(key);
        Learn(value, PathOf(path, key));
      }
    } else if (v.is_array()) {
      for (const json& e : v) Learn(e, path + "[]");
    }
  }
  void Check(const json& v, const std::string& path) const {
    auto types = types_.find(path);
    ASSERT_NE(types, types_.end()) << "undocumented member " << path;
    std::string type = TypeOf(v);
    bool nullable = types->second.count("null") || types->second.count("object");
    EXPECT_TRUE(types->second.count(type) || (nullable && (type == "null" || type == "object")))
        << path << " is " << type;
    if (v.is_object()) {
      for (const auto& [key, value] : v.items()) {
        EXPECT_TRUE(members_.count(path) && members_.at(path).count(key))
            << "undocumented member " << path << "." << key;
        Check(value, PathOf(path, key));
      }
    } else if (v.is_array()) {
      for (const json& e : v) Check(e, path + "[]");
    }
  }
  std::map<std::string, std::set<std::string>> types_;
  std::map<std::string, std::set<std::string>> members_;
};

// The values the documentation lists for the outcome members.
void CheckOutcomes(const json& r) {
  const std::set<std::string> run{"committed", "rolled back", "cancelled", "stopped by links",
                                  "error"};
  const std::set<std::string> phase{"done",      "committed", "rolled back",
                                    "cancelled", "failed",    "error"};
  const std::set<std::string> task{"done", "failed", "excused", "skipped", "cancelled", "not run"};
  const std::set<std::string> kinds{"SQL", "EXE", "DLL", "Script", "none"};
  EXPECT_TRUE(run.count(r["outcome"])) << r["outcome"];
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(r["started"].get<std::string>(), stamp)) << r["started"];
  for (const json& p : r["phases"]) {
    EXPECT_TRUE(phase.count(p["outcome"])) << p["outcome"];
    EXPECT_TRUE(std::regex_match(p["ended"].get<std::string>(), stamp));
    for (const json& t : p.value("tasks", json::array())) {
      EXPECT_TRUE(task.count(t["outcome"])) << t["outcome"];
      EXPECT_TRUE(kinds.count(t["kind"])) << t["kind"];
    }
  }
}

class RunReport : public RunFixture {
 protected:
  RunReport() {
    AddQuery(db_, "one", "UPDATE t SET v = v + 1 WHERE id = 1");
    AddQuery(db_, "two", "UPDATE t SET v = v + 1 WHERE id = 2");
  }
  // A report attached to `app` through the C interface, as any host does.
  DispatchPtr AttachedReport(Application& app) {
    zep_dispatch* raw = nullptr;
    EXPECT_EQ(zep_create_object("ZEPPROC.RunReport", &raw), 0);
    DispatchPtr report(raw, /*add_ref=*/false);
    EXPECT_EQ(report.Get("Outcome").ToText(), "") << "no run has ended";
    report.Call("Attach", {Variant::Object(app.dispatch())});
    return report;
  }
  json Checked(const DispatchPtr& report) {
    json r = json::parse(report.Get("Json").ToText());
    shape_.Check(r);
    CheckOutcomes(r);
    EXPECT_EQ(r["outcome"], report.Get("Outcome").ToText());
    return r;
  }
  DocumentedShape shape_;
};

TEST_F(RunReport, ACommittedRunThroughTheCInterface) {
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=one\nDescription=first\n"
                                        "[AfterCommitTask_1]\nName=two\n"));
  DispatchPtr report = AttachedReport(*app);
  EXPECT_TRUE(app.AsDispatch().Call("Start").ToBool());
  json r = Checked(report);
  EXPECT_EQ(r["outcome"], "committed");
  EXPECT_EQ(r["summary"], "");
  EXPECT_EQ(r["database"], db_);
  EXPECT_EQ(r["log_file"], log_);
  ASSERT_EQ(r["phases"].size(), 4u);
  EXPECT_EQ(r["phases"][0]["phase"], "open database");
  EXPECT_EQ(r["phases"][1]["phase"], "links");
  EXPECT_EQ(r["phases"][2]["list"], "Task");
  EXPECT_EQ(r["phases"][3]["list"], "AfterCommitTask");
  const json& task = r["phases"][2]["tasks"][0];
  EXPECT_EQ(task["name"], "one");
  EXPECT_EQ(task["description"], "first");
  EXPECT_EQ(task["kind"], "SQL");
  EXPECT_EQ(task["records_affected"], 1);
  EXPECT_GE(task["duration_ms"].get<double>(), 0);
}

// What a host's handlers do reaches the report: a cancel at any point, and
// a false answer excused by Skip.
TEST_F(RunReport, CancelsAndSkipsOfAHostAreRecorded) {
  struct Case {
    const char* what;
    bool on_links;         // the handler listens to ExternalLinks, else to Tasks
    int32_t source_event;  // the event whose handler acts (ids are per source)
    int32_t at;            // the link or task number it acts at; 0 for a start event
    uint32_t flag_arg;     // the argument it sets: Cancel, or Skip
    bool started;          // what Start answers
    const char* outcome;
    std::vector<const char*> task_outcomes;  // of the main list
    const char* values;                      // sum(v) after the run
  };
  // Task 2 answers false: only Skip excuses it.
  const Case cases[] = {
      {"cancel in StartLinks", true, event::kStartLinks, 0, 1, false, "cancelled", {}, "0"},
      {"cancel at link 2",
       true,
       event::kChangeLink,
       2,
       3,
       true,
       "cancelled",
       {"done", "failed", "not run"},
       "0"},
      {"cancel in StartTasks", false, event::kStartTasks, 0, 1, true, "cancelled", {}, "0"},
      {"cancel at task 2",
       false,
       event::kProcessTask,
       2,
       4,
       true,
       "cancelled",
       {"done", "cancelled", "not run"},
       "1"},
      {"skip from task 2 on",
       false,
       event::kProcessTask,
       2,
       5,
       true,
       "committed",
       {"done", "skipped", "done"},
       "2"},
  };
  WriteFile(dir_.File("run.js"), "function No() { return false; }\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Query(db_, "UPDATE t SET v = 0");
    // Two local tables as links: looked at, never re-pointed.
    auto app =
        NewApp(WriteIni(Define("ScriptLanguage=JScript\n") +
                        "[NonDSNLink_1]\nTableName=t\nConnect=\n"
                        "[NonDSNLink_2]\nTableName=zep_querydefs\nConnect=\n"
                        "[Task_1]\nName=one\n[Task_2]\nScriptName=No\n[Task_3]\nName=two\n"));
    DispatchPtr report = AttachedReport(*app);
    Object* source =
        c.on_links ? static_cast<Object*>(app->ExternalLinks().get()) : app->Tasks().get();
    EventSink sink(source, "source");
    bool acted = false;
    sink.SetHook([&](int32_t id, zep_variant* args, uint32_t) {
      if (id != c.source_event || acted) return;
      // ChangeLink passes its number first, ProcessTask second.
      int32_t number = c.at == 0 ? 0 : args[c.on_links ? 0 : 1].lVal;
      if (number != c.at) return;
      acted = true;
      SetBoolRef(args[c.flag_arg], true);
    });
    EXPECT_EQ(app->Start("Task", false), c.started);
    EXPECT_TRUE(acted);
    json r = Checked(report);
    EXPECT_EQ(r["outcome"], c.outcome);
    std::vector<std::string> outcomes;
    for (const json& p : r["phases"]) {
      if (p["phase"] == "tasks") {
        for (const json& t : p["tasks"]) outcomes.push_back(t["outcome"]);
      }
    }
    EXPECT_EQ(outcomes, std::vector<std::string>(c.task_outcomes.begin(), c.task_outcomes.end()));
    EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), c.values);
    auto lines = LogMessages();
    EXPECT_EQ(lines.back() == "Finished !", std::string(c.outcome) == "committed") << lines.back();
    app->CloseDatabase();
  }
}

TEST_F(RunReport, AnErrorOutsideTheListsIsAnErrorWithItsSourceChain) {
  auto app = NewApp(WriteIni(Define("ScriptTimeOut=soon\n") + "[Task_1]\nName=one\n"));
  DispatchPtr report = AttachedReport(*app);
  EXPECT_THROW(app->Start("Task", true), Error);
  json r = Checked(report);
  EXPECT_EQ(r["outcome"], "error");
  EXPECT_EQ(r["error"]["number"], 13);
  EXPECT_THAT(r["error"]["source"].get<std::string>(), HasSubstr("\r\nZEPPROC.Application.Start"));
  EXPECT_TRUE(r["phases"].empty());
  EXPECT_THAT(r["summary"].get<std::string>(), HasSubstr("the run ended with an error (error 13"));
}

TEST_F(RunReport, EachRunReplacesTheRecordAndDetachStopsRecording) {
  auto app = NewApp(WriteIni(Define() + "[Task_1]\nName=one\n"));
  DispatchPtr report = AttachedReport(*app);
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_TRUE(app->Start("Task", false));
  EXPECT_EQ(Checked(report)["phases"].size(), 3u) << "the second run's phases only";
  report.Call("Detach");
  WriteIni(Define() + "[Task_1]\nName=nothing\n");
  EXPECT_THROW(app->Start("Task", false), Error);
  EXPECT_EQ(report.Get("Outcome").ToText(), "committed") << "the run after Detach is not seen";
  // A second report takes the Application over from the first.
  DispatchPtr second = AttachedReport(*app);
  DispatchPtr third = AttachedReport(*app);
  EXPECT_THROW(app->Start("Task", false), Error);
  EXPECT_EQ(second.Get("Outcome").ToText(), "");
  EXPECT_EQ(third.Get("Outcome").ToText(), "rolled back");
}

TEST_F(RunReport, AttachWantsAnApplication) {
  zep_dispatch* raw = nullptr;
  ASSERT_EQ(zep_create_object("ZEPPROC.RunReport", &raw), 0);
  DispatchPtr report(raw, false);
  auto tasks = NewApp(WriteIni(Define()))->Tasks();
  Error not_app = ErrorOf([&] { report.Call("Attach", {Variant::Object(tasks.AsDispatch())}); });
  EXPECT_EQ(not_app.number(), 13);
  Error null = ErrorOf([&] { report.Call("Attach", {Variant::Object(DispatchPtr())}); });
  EXPECT_EQ(null.number(), 91);
}

// Either may go first; neither keeps the other alive for ever.
class RunReportLifetime : public LiveObjectCheck {};

TEST_F(RunReportLifetime, TheApplicationOrTheReportMayGoFirst) {
  for (bool app_first : {true, false}) {
    Ref<Application> app = CreateApplication();
    zep_dispatch* raw = nullptr;
    ASSERT_EQ(zep_create_object("ZEPPROC.RunReport", &raw), 0);
    DispatchPtr report(raw, false);
    report.Call("Attach", {Variant::Object(app.AsDispatch())});
    if (app_first) {
      app = nullptr;
      EXPECT_EQ(report.Get("Outcome").ToText(), "");
      report = DispatchPtr();
    } else {
      report = DispatchPtr();
      app = nullptr;
    }
  }
}

}  // namespace
}  // namespace zep::test
