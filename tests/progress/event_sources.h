// Stand-ins for a run's event sources, for testing the progress window
// without a run: an Application whose Tasks and ExternalLinks are plain lists
// given by the test, each able to raise its events directly, as the run
// would, and to report what the sinks left in the by-reference arguments.
//
//   auto app = MakeRef<EventApp>();
//   app->links()->Set({"Customers", "Orders"});
//   window.SetApplication(app);
//   bool cancel = app->links()->StartLinks(2);
#ifndef ZEPPROC_TESTS_PROGRESS_EVENT_SOURCES_H_
#define ZEPPROC_TESTS_PROGRESS_EVENT_SOURCES_H_

#include <string>
#include <utility>
#include <vector>

#include "core/application.h"
#include "object_model/dispids.h"
#include "object_model/elements.h"
#include "platform/automation/class_info.h"
#include "platform/automation/event_args.h"

namespace zep::test {

class FakeTask : public WithFields<Task> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::TaskClass(); }
  bool Process() override { return true; }
  Variant RunScript() override { return {}; }
  void SetParent(const Ref<zep::Tasks>&) override {}
  Ref<zep::Tasks> Parent() override { return {}; }
};

class FakeLink : public WithFields<ExternalLink> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::ExternalLinkClass(); }
  bool Update() override { return true; }
  bool Changed() override { return false; }
};

// What the sinks left in the by-reference Booleans of one event.
struct Refs {
  bool cancel = false;
  bool skip = false;
};

class FakeTasks : public WithApplication<Tasks> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::TasksClass(); }

  // Replaces the list with tasks of these names and descriptions and, like a
  // fresh build, announces it (TasksBuilt).
  void Build(const std::vector<std::pair<std::string, Variant>>& tasks) {
    list_.clear();
    for (const auto& [name, description] : tasks) {
      auto t = MakeRef<FakeTask>();
      t->SetValue("Name", Variant::Text(name));
      t->SetValue("Description", description);
      list_.push_back(Ref<Task>(t.get()));
    }
    EventArgs args;
    args.I4(static_cast<int32_t>(list_.size()));
    RaiseEvent(event::kTasksBuilt, args.data(), args.size());
  }
  // Each enumeration announces the list again, as a collection that
  // rebuilds when enumerated may.
  void set_announce_on_enumeration(bool v) { announce_on_enumeration_ = v; }

  Refs StartTasks(int32_t count, bool cancel_in = false) {
    int16_t cancel = cancel_in ? -1 : 0;
    EventArgs args;
    args.I4(count).BoolRef(&cancel);
    RaiseEvent(event::kStartTasks, args.data(), args.size());
    return Refs{cancel != 0, false};
  }
  Refs ProcessTask(int32_t number, bool cancel_in = false, bool skip_in = false) {
    int16_t cancel = cancel_in ? -1 : 0, skip = skip_in ? -1 : 0;
    zep_dispatch* task = nullptr;
    if (number >= 1 && static_cast<size_t>(number) <= list_.size()) {
      task = list_[static_cast<size_t>(number - 1)]->dispatch();
      task->vtbl->AddRef(task);
    }
    EventArgs args;
    args.ObjectRef(&task).I4(number).Text("").R4(0.5f).BoolRef(&cancel).BoolRef(&skip);
    RaiseEvent(event::kProcessTask, args.data(), args.size());
    if (task != nullptr) task->vtbl->Release(task);
    return Refs{cancel != 0, skip != 0};
  }
  void EndTasks(int32_t count) {
    EventArgs args;
    args.I4(count);
    RaiseEvent(event::kEndTasks, args.data(), args.size());
  }

  DispatchPtr NewEnum() override {
    DispatchPtr e = EnumeratorOver(list_);
    if (announce_on_enumeration_) {
      EventArgs args;
      args.I4(static_cast<int32_t>(list_.size()));
      RaiseEvent(event::kTasksBuilt, args.data(), args.size());
    }
    return e;
  }
  Ref<Task> Item(const Variant&) override { return {}; }
  bool Process(const std::string&, DateTime*, DateTime*) override { return true; }
  int32_t Count() override { return static_cast<int32_t>(list_.size()); }
  DispatchPtr ScriptControl() override { return {}; }
  bool HasScripts() override { return false; }

 private:
  std::vector<Ref<Task>> list_;
  bool announce_on_enumeration_ = false;
};

class FakeLinks : public WithApplication<ExternalLinks> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::ExternalLinksClass(); }

  // The links, by table name; a Null name makes the link unreadable.
  void Set(const std::vector<Variant>& table_names) {
    list_.clear();
    for (const Variant& name : table_names) {
      auto l = MakeRef<FakeLink>();
      l->SetValue("TableName", name);
      list_.push_back(Ref<ExternalLink>(l.get()));
    }
  }

  Refs StartLinks(int32_t count, bool cancel_in = false) {
    int16_t cancel = cancel_in ? -1 : 0;
    EventArgs args;
    args.I4(count).BoolRef(&cancel);
    RaiseEvent(event::kStartLinks, args.data(), args.size());
    return Refs{cancel != 0, false};
  }
  Refs ChangeLink(int32_t number, const std::string& table, bool cancel_in = false) {
    int16_t cancel = cancel_in ? -1 : 0;
    EventArgs args;
    args.I4(number).Text(table).R4(0.5f).BoolRef(&cancel);
    RaiseEvent(event::kChangeLink, args.data(), args.size());
    return Refs{cancel != 0, false};
  }
  void EndLinks(int32_t count) {
    EventArgs args;
    args.I4(count);
    RaiseEvent(event::kEndLinks, args.data(), args.size());
  }

  DispatchPtr NewEnum() override { return EnumeratorOver(list_); }
  Ref<ExternalLink> Item(const Variant&) override { return {}; }
  bool Update(DateTime*, DateTime*) override { return true; }
  int32_t Count() override { return static_cast<int32_t>(list_.size()); }

 private:
  std::vector<Ref<ExternalLink>> list_;
};

// An Application whose collections are the fakes above.
class EventApp : public core::ApplicationImpl {
 public:
  EventApp() : tasks_(MakeRef<FakeTasks>()), links_(MakeRef<FakeLinks>()) {}

  Ref<zep::Tasks> Tasks() override {
    if (fail_tasks_) throw Error(err::kFail, "EventApp", "no Tasks today");
    return Ref<zep::Tasks>(tasks_.get());
  }
  Ref<zep::ExternalLinks> ExternalLinks() override { return Ref<zep::ExternalLinks>(links_.get()); }
  std::string Description() override { return description_; }

  void OpeningDatabase() { RaiseEvent(event::kOpeningDatabase, nullptr, 0); }

  FakeTasks* tasks() { return tasks_.get(); }
  FakeLinks* links() { return links_.get(); }
  void set_description(std::string d) { description_ = std::move(d); }
  void set_fail_tasks(bool v) { fail_tasks_ = v; }

 private:
  Ref<FakeTasks> tasks_;
  Ref<FakeLinks> links_;
  std::string description_ = "Nightly load";
  bool fail_tasks_ = false;
};

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_PROGRESS_EVENT_SOURCES_H_
