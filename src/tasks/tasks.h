// Tasks and Task: the numbered task lists of a definition file, the run of one
// list inside a transaction, and the execution of one task.
#ifndef ZEPPROC_TASKS_TASKS_H_
#define ZEPPROC_TASKS_TASKS_H_

#include <string>
#include <vector>

#include "object_model/classes.h"
#include "object_model/elements.h"

namespace zep::tasks {

class TaskImpl : public WithFields<Task> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::TaskClass(); }

  bool Process() override;
  Variant RunScript() override;
  void SetParent(const Ref<zep::Tasks>& value) override { parent_.Reset(value); }
  Ref<zep::Tasks> Parent() override { return parent_.Lock(); }

 private:
  WeakRef<zep::Tasks> parent_;
};

class TasksImpl : public WithApplication<Tasks> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::TasksClass(); }

  DispatchPtr NewEnum() override;
  // Looks nothing up: tasks are reached by enumeration.
  Ref<Task> Item(const Variant&) override { return {}; }
  bool Process(const std::string& task_section_name, DateTime* start_time,
               DateTime* finish_time) override;
  int32_t Count() override;
  DispatchPtr ScriptControl() override { return script_control_; }
  bool HasScripts() override { return has_scripts_; }

 private:
  std::vector<Ref<Task>> list_;
  bool has_scripts_ = false;
  DispatchPtr script_control_;
};

}  // namespace zep::tasks

#endif  // ZEPPROC_TASKS_TASKS_H_
