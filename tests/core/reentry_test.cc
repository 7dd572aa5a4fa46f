// A run, a task list, a link phase and a compaction each keep their
// Application to themselves: an event handler that calls one of them again
// is refused (17) and changes nothing, the operation in progress goes on, and
// once it ends -- also by an error -- the Application runs again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_sink.h"
#include "object_model/dispids.h"
#include "run_fixture.h"

namespace zep::test {
namespace {

using Reentry = RunFixture;

// Calls `member` of `app` late-bound, as a host's handler would, and returns
// the number of the error it raised (0 for none).
int32_t CallFromHandler(const Ref<core::ApplicationImpl>& app, const char* member) {
  try {
    DispatchPtr d = app.AsDispatch();
    if (std::string(member) == "Start") {
      d.Call("Start", {Variant::Text("Task"), Variant::Bool(false)});
    } else if (std::string(member) == "Tasks.Process") {
      d.Get("Tasks").ToObject().Call("Process", {Variant::Text("Task")});
    } else if (std::string(member) == "ExternalLinks.Update") {
      d.Get("ExternalLinks").ToObject().Call("Update");
    } else {
      d.Get("AutoCompacts").ToObject().Call("Process");
    }
    return 0;
  } catch (const Error& e) {
    return e.number();
  }
}

TEST_F(Reentry, EveryLongOperationIsRefusedFromAnyPhaseOfARun) {
  AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  const char* const members[] = {"Start", "Tasks.Process", "ExternalLinks.Update",
                                 "AutoCompacts.Process"};
  for (const char* member : members) {
    SCOPED_TRACE(member);
    auto app =
        NewApp(WriteIni(Define() + "[Task_1]\nName=bump\n[AutoCompact_1]\nFile=" + db_ + "\n"));
    std::vector<int32_t> refused;
    EventSink links(app->ExternalLinks().get(), "links");
    EventSink tasks(app->Tasks().get(), "tasks");
    links.SetHook([&](int32_t id, zep_variant*, uint32_t) {
      if (id == event::kStartLinks) refused.push_back(CallFromHandler(app, member));
    });
    tasks.SetHook([&](int32_t id, zep_variant*, uint32_t) {
      if (id == event::kStartTasks || id == event::kProcessTask) {
        refused.push_back(CallFromHandler(app, member));
      }
    });
    std::string before = Query(db_, "SELECT sum(v) FROM t");
    EXPECT_TRUE(app->Start("Task", false));
    EXPECT_EQ(refused, (std::vector<int32_t>{17, 17, 17}));
    EXPECT_EQ(std::stoi(Query(db_, "SELECT sum(v) FROM t")), std::stoi(before) + 3)
        << "the run went on, once";
  }
}

TEST_F(Reentry, ACompactionIsRefusedARunAndTheApplicationRunsAgainAfterwards) {
  AddQuery(db_, "bump", "UPDATE t SET v = v + 1");
  auto app =
      NewApp(WriteIni(Define() + "[Task_1]\nName=bump\n[AutoCompact_1]\nFile=" + db_ + "\n"));
  EventSink compacts(app->AutoCompacts().get(), "compacts");
  int32_t refused = 0;
  compacts.SetHook([&](int32_t id, zep_variant*, uint32_t) {
    if (id == event::kAutoCompact) refused = CallFromHandler(app, "Start");
  });
  EXPECT_TRUE(app->AutoCompacts()->Process(nullptr, nullptr));
  EXPECT_EQ(refused, 17);
  EXPECT_EQ(Query(db_, "SELECT sum(v) FROM t"), "0") << "no run happened inside";
  // Free again once the compaction is over, and after a run ended by an error.
  EXPECT_TRUE(app->Start("Task", false));
  auto failing = NewApp(WriteIni(Define() + "[Task_1]\nName=missing\n", "bad.ini"));
  EXPECT_THROW(failing->Start("Task", false), Error);
  failing->SetDefinitionFileName(WriteIni(Define() + "[Task_1]\nName=bump\n", "good.ini"));
  EXPECT_TRUE(failing->Start("Task", false));
}

}  // namespace
}  // namespace zep::test
