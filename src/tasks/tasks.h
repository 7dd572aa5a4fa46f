// Tasks and Task: the numbered task lists of a definition file, the run of
// one list inside a transaction, and the execution of one task.
//
// A list is the run of sections "<name>_1", "<name>_2", ... up to the first
// section that names no task. The list is built when the collection is
// enumerated and kept until the section name, the definition file's path or
// its content on disk changes, so values a host sets on its tasks survive
// between enumerations of one list.
#ifndef ZEPPROC_TASKS_TASKS_H_
#define ZEPPROC_TASKS_TASKS_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "object_model/classes.h"
#include "object_model/elements.h"
#include "object_model/run_notes.h"
#include "platform/automation/class_info.h"

namespace zep::profile {
class ProfileFile;
}

namespace zep::tasks {

// What a build read for one task. Most tasks of a long list are never read
// or written by field name, so the field record is made from this only when
// someone does (Value, SetValue); until then the run reads it directly.
struct TaskReading {
  // The texts below point into these: the definition file as the build read
  // it, and the Application's script settings as text.
  struct Source {
    std::shared_ptr<const profile::ProfileFile> file;
    std::string time_out, language;
  };
  std::shared_ptr<const Source> source;
  int32_t number = 0;
  int32_t type = 0;
  std::string_view name, description, time_out, language;
  bool continue_on_error = false;
  bool allow_ui = false;
};

// The keys a task section may hold, the four type keys first.
std::span<const std::string_view> TaskKeys();

// Where a program task looks for its program: the folder of the module
// that holds zepproc's code.
std::filesystem::path ProgramFolder();

// The program file that the EXEName command line `command_line` names, as
// the run starts it: an absolute program as it is, a relative one under
// ProgramFolder(). Throws zep::Error (5) for a line with an open quote or no
// program.
std::filesystem::path ProgramOf(const std::string& command_line);

class TaskImpl : public WithFields<Task> {
 public:
  TaskImpl() = default;
  explicit TaskImpl(TaskReading reading) : reading_(std::move(reading)) {}
  const ClassInfo& class_info() const noexcept override { return classes::TaskClass(); }

  Variant Value(const std::string& field_name) override;
  void SetValue(const std::string& field_name, const Variant& value) override;
  bool Process() override;
  Variant RunScript() override;
  void SetParent(const Ref<zep::Tasks>& value) override { parent_.Reset(value); }
  Ref<zep::Tasks> Parent() override { return parent_.Lock(); }

  // Process, for the run loop: `app` is the run's Application when it is
  // the task's own (null: look it up). The caller keeps the task alive.
  // With `app` given, the caller also rolls that Application's transaction
  // back when the task fails and its ContinueOnError does not excuse it, so
  // a SQL task needs no savepoint of its own (dao::FailureUndo).
  // `result`, when given, receives the value handed to AfterProcess.
  bool Process(zep::Application* app, Variant* result = nullptr);

  // Number, type, name and description, as the run report names the task.
  TaskIdentity Identity() const;

  // The Description field as text, as the ProcessTask event passes it.
  std::string DescriptionText() const;

 private:
  // Makes the field record from the build's reading, once.
  void Materialize();
  // The fields the run reads, from the record once there is one.
  int32_t TypeField() const;
  std::string TextField(const char* field, std::string_view unmade) const;
  bool ContinuesOnError() const;

  // The work of one task by its type; sets `result` and answers the value
  // Process returns (false only for a script that did not return true).
  bool DoWork(zep::Application& app, int32_t type, const std::string& name, bool in_run_loop,
              Variant* result);

  std::optional<TaskReading> reading_;  // until the record is made
  WeakRef<zep::Tasks> parent_;
};

// How the last call of TasksImpl::Process ended: committed in full, rolled
// back at task `at`, or cancelled at task `at` of `of` (0: before the first).
struct ListEnd {
  PhaseOutcome outcome = PhaseOutcome::kCommitted;
  int32_t at = 0;
  int32_t of = 0;
};

class TasksImpl : public WithApplication<Tasks> {
 public:
  TasksImpl();
  ~TasksImpl() override;
  const ClassInfo& class_info() const noexcept override { return classes::TasksClass(); }

  DispatchPtr NewEnum() override;
  // Looks nothing up: tasks are reached by enumeration.
  Ref<Task> Item(const Variant&) override { return {}; }
  bool Process(const std::string& task_section_name, DateTime* start_time,
               DateTime* finish_time) override;
  int32_t Count() override;
  DispatchPtr ScriptControl() override;
  bool HasScripts() override { return has_scripts_; }

  // The list for the current section name, built when needed.
  const std::vector<Ref<Task>>& List();
  // The list of `section_name`, as Process would build it before running
  // it; for inspection. Makes `section_name` the current section name.
  const std::vector<Ref<Task>>& ListFor(const std::string& section_name) {
    section_name_ = section_name;
    return List();
  }
  const ListEnd& last_end() const { return last_end_; }

 private:
  struct ScriptState;
  bool ListIsCurrent(const std::shared_ptr<const profile::ProfileFile>& file) const;
  void Build(const std::shared_ptr<const profile::ProfileFile>& file);
  void SetUpScripts();
  void ReleaseScripts();

  std::string section_name_;
  ListEnd last_end_;
  std::vector<Ref<Task>> list_;
  // What the list was built from: section name, file path, file content.
  bool built_ = false;
  std::string built_section_;
  std::string built_path_;
  std::shared_ptr<const profile::ProfileFile> built_file_;
  bool has_scripts_ = false;
  std::unique_ptr<ScriptState> scripts_;
};

}  // namespace zep::tasks

#endif  // ZEPPROC_TASKS_TASKS_H_
