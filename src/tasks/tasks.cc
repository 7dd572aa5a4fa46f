// Running a task list inside one transaction, and carrying out one task.
#include "tasks/tasks.h"

#include "object_model/dispids.h"
#include "object_model/log_line.h"
#include "object_model/run_guard.h"
#include "platform/automation/dates.h"
#include "platform/automation/event_args.h"
#include "platform/automation/registry.h"
#include "platform/automation/shortened.h"
#include "platform/dao/database.h"
#include "platform/dao/db_engine.h"
#include "platform/dao/query_def.h"
#include "platform/dao/workspace.h"
#include "platform/shell/module_info.h"
#include "platform/shell/process.h"
#include "platform/shell/user_interface.h"
#include "tasks/script_setup.h"

namespace zep::tasks {

namespace {

constexpr int32_t kFailOnError = 128;
constexpr int32_t kForceOSFlush = 1;
constexpr int32_t kFreeLocks = 1;
constexpr int32_t kRefreshCache = 8;

Ref<dao::Database> RunDatabase(Application& app) {
  Ref<dao::Database> db = RefFrom<dao::Database>(app.Database());
  if (!db) throw Error::ObjectNotSet("no database is open (Application.Database)");
  return db;
}

Ref<dao::Workspace> RunWorkspace(Application& app) {
  Ref<dao::Workspace> ws = RefFrom<dao::Workspace>(app.Workspace());
  if (!ws) throw Error::ObjectNotSet("no database is open (Application.Workspace)");
  return ws;
}

// Whether a task's field excuses its errors; an empty field does not.
bool ContinuesOnError(const DispatchPtr& task) {
  if (!task) return false;
  try {
    if (Ref<Task> ours = RefFrom<Task>(task)) return ours->Value("ContinueOnError").ToBool();
    return task.Get("Value", {Variant::Text("ContinueOnError")}).ToBool();
  } catch (const Error&) {
    return false;
  }
}

// The Description field as text, without making a task of ours build its
// field record.
std::string Description(Task& task) {
  if (auto* ours = dynamic_cast<TaskImpl*>(&task)) return ours->DescriptionText();
  return task.Value("Description").ToText();
}

}  // namespace

// ---- one task ------------------------------------------------------------------

void TaskImpl::Materialize() {
  if (!reading_) return;
  TaskReading reading = std::move(*reading_);
  reading_.reset();
  fields_.Add("Number", Variant::I4(reading.number));
  fields_.Add("TaskType", Variant::I4(reading.type));
  fields_.Add("Name", Variant::Text(reading.name));
  fields_.Add("Description", Variant::Text(reading.description));
  fields_.Add("ContinueOnError", Variant::Bool(reading.continue_on_error));
  fields_.Add("ScriptTimeOut", Variant::Text(reading.time_out));
  fields_.Add("ScriptLanguage", Variant::Text(reading.language));
  fields_.Add("ScriptAllowUI", Variant::Bool(reading.allow_ui));
}

Variant TaskImpl::Value(const std::string& field_name) {
  Materialize();
  return fields_.Value(field_name);
}

void TaskImpl::SetValue(const std::string& field_name, const Variant& value) {
  Materialize();
  fields_.SetValue(field_name, value);
}

int32_t TaskImpl::TypeField() const {
  if (reading_) return reading_->type;
  const Variant* v = fields_.Find("TaskType");
  return v ? v->ToI4() : 0;
}

std::string TaskImpl::TextField(const char* field, std::string_view unmade) const {
  return reading_ ? std::string(unmade) : fields_.Text(field);
}

bool TaskImpl::ContinuesOnError() const {
  if (reading_) return reading_->continue_on_error;
  const Variant* v = fields_.Find("ContinueOnError");
  return v && v->ToBool();
}

std::string TaskImpl::DescriptionText() const {
  return TextField("Description", reading_ ? reading_->description : std::string_view());
}

bool TaskImpl::DoWork(zep::Application& app, int32_t type, const std::string& name, Variant* result) {
  switch (type) {
    case zepProcessSQL: {
      Ref<dao::QueryDef> query = RunDatabase(app)->QueryDefs(name);
      query->Execute(ContinuesOnError() ? 0 : kFailOnError);
      *result = Variant::I4(query->RecordsAffected());
      return true;
    }
    case zepProcessEXE: {
      int pid = shell::CurrentProcessStarter().Start(name, shell::ModuleFolder());
      if (pid == 0) {
        shell::CurrentUserInterface().MessageBox(
            "Task " + Value("Number").ToText() + " could not be started.", 16, "");
        *result = Variant::Bool(false);
      } else {
        *result = Variant::Bool(true);
      }
      return true;
    }
    case zepProcessDLL: {
      DispatchPtr object = registry::CreateObject(name);
      std::vector<Variant> none;
      object.Invoke(object.IdOf("Start"), kMethod, none, "Start");
      return true;
    }
    case zepProcessScript: {
      Variant r = RunScript();
      // Success is true (-1) or Null: the complement of the value as an
      // integer must be zero.
      if (!r.IsNull() && r.ToI4() != -1) return false;
      *result = Variant::Bool(true);
      return true;
    }
    default:
      return true;
  }
}

bool TaskImpl::Process() {
  Ref<Task> keep(this);
  return Process(nullptr, /*hold_end_line=*/false);
}

bool TaskImpl::Process(zep::Application* run_app, bool hold_end_line) {
  std::string name;
  try {
    if (HasSinks()) {
      if (Ref<zep::Application> a = Application()) FlushLog(*a);
      RaiseEvent(event::kBeforeProcess, nullptr, 0);
    }
    int32_t type = TypeField();
    name = TextField("Name", reading_ ? reading_->name : std::string_view());
    // The run loop lends its Application: the task's own one is the same.
    Ref<zep::Application> own;
    if (run_app == nullptr) own = RequireApplication("Task");
    zep::Application* app = run_app != nullptr ? run_app : own.get();
    std::string number =
        reading_ ? std::to_string(reading_->number) : fields_.Text("Number");
    LogStep(*app, {"Start Task ", number, ": ", name});
    Variant result;
    if (!DoWork(*app, type, name, &result)) return false;
    // The end line of a SQL task run by the loop may wait for the next
    // task's start line (core/run_log.h).
    if (hold_end_line && type == zepProcessSQL && !HasSinks()) {
      LogStepHeld(*app, {"End Task ", number, ": ", name});
    } else {
      LogStep(*app, {"End Task ", number, ": ", name});
    }
    if (HasSinks()) {
      EventArgs args;
      args.Value(result);
      RaiseEvent(event::kAfterProcess, args.data(), args.size());
    }
    return true;
  } catch (const Error& e) {
    throw Error(zepProcessErrTask, "ZEPPROC.Task.Process",
                "Task '" + Shortened(name) + "' cannot be processed.\r" + e.description() +
                    ", " + std::to_string(e.number()));
  } catch (const std::exception& e) {
    throw Error(zepProcessErrTask, "ZEPPROC.Task.Process",
                "Task '" + Shortened(name) + "' cannot be processed.\r" + e.what() + ", " +
                    std::to_string(err::kFail));
  }
}

Variant TaskImpl::RunScript() {
  Ref<zep::Tasks> parent = Parent();
  if (!parent) throw Error::ObjectNotSet("the task has no Parent to run its script on");
  auto* tasks = dynamic_cast<TasksImpl*>(parent.get());
  if (tasks == nullptr) throw Error::TypeMismatch("the task's Parent is not a zepproc Tasks");
  return RunScriptOn(*tasks, *this);
}

// ---- the list ------------------------------------------------------------------



bool TasksImpl::Process(const std::string& task_section_name, DateTime* /*start_time*/,
                        DateTime* finish_time) {
  Ref<zep::Tasks> keep(this);
  Ref<zep::Application> app = RequireApplication("Tasks");
  RunGuard guard(app.get(), "Tasks.Process");
  bool in_transaction = false;
  bool inside_loop = false;
  Ref<dao::Workspace> workspace;
  DispatchPtr current;  // the task whose turn it is, after any replacement
  try {
    section_name_ = task_section_name;
    LogStep(*app, "Start : Process Tasks...");
    int32_t task_count = Count();
    int16_t cancel = 0, skip = 0;
    if (HasSinks()) {
      EventArgs args;
      args.I4(task_count).BoolRef(&cancel);
      RaiseEvent(event::kStartTasks, args.data(), args.size());
    }
    if (cancel) return false;

    workspace = RunWorkspace(*app);
    workspace->BeginTrans();
    in_transaction = true;

    // The list is copied: a handler may rebuild it while we walk.
    std::vector<Ref<Task>> list = List();
    bool scripts_ready = false;
    bool failed = false;
    int32_t task_number = 0;
    for (const Ref<Task>& task : list) {
      inside_loop = true;
      current = task.AsDispatch();
      try {
        if (has_scripts_ && !scripts_ready) {
          FlushLog(*app);
          SetUpScripts();
          scripts_ready = true;
        }
        ++task_number;
        // A list kept from before may hold more tasks than the file now
        // counts; the fraction then runs against the larger of the two.
        double denominator = std::max<double>(task_count, static_cast<double>(list.size()));
        float percent = static_cast<float>(task_number / denominator);
        if (HasSinks()) {
          FlushLog(*app);
          zep_dispatch* slot = current.get();
          slot->vtbl->AddRef(slot);
          EventArgs args;
          args.ObjectRef(&slot)
              .I4(task_number)
              .Text(Description(*task))
              .R4(percent)
              .BoolRef(&cancel)
              .BoolRef(&skip);
          RaiseEvent(event::kProcessTask, args.data(), args.size());
          current = DispatchPtr(slot, /*add_ref=*/false);
        }
        if (cancel) break;
        bool ok;
        if (auto* ours = dynamic_cast<TaskImpl*>(Object::Unwrap(current.get()))) {
          ok = ours->Process(ours->BelongsTo(app.get()) ? app.get() : nullptr,
                             /*hold_end_line=*/true);
        } else if (Ref<Task> theirs = RefFrom<Task>(current)) {
          FlushLog(*app);
          ok = theirs->Process();
        } else {
          FlushLog(*app);
          if (!current) throw Error::ObjectNotSet("the task of the ProcessTask event");
          std::vector<Variant> none;
          ok = current.Invoke(current.IdOf("Process"), kMethod, none, "Process").ToBool();
        }
        if (!ok && !skip) {
          failed = true;
          break;
        }
      } catch (const Error&) {
        FlushLog(*app);
        if (!ContinuesOnError(current)) throw;
        // Excused: the list goes on with the next task.
      }
      shell::UserInterface& ui = shell::CurrentUserInterface();
      if (!ui.YieldIsIdle()) {
        FlushLog(*app);
        ui.Yield();
      }
    }
    inside_loop = false;
    FlushLog(*app);

    if (failed) {
      in_transaction = false;
      workspace->Rollback();
      return false;
    }
    workspace->CommitTrans(kForceOSFlush);
    in_transaction = false;
    Ref<dao::DBEngine> engine = dao::DBEngine::Instance();
    engine->Idle(kFreeLocks);
    engine->Idle(kRefreshCache);
    LogStep(*app, "End : Tasks Process");
    ReleaseScripts();
    if (HasSinks()) {
      EventArgs args;
      args.I4(task_count);
      RaiseEvent(event::kEndTasks, args.data(), args.size());
    }
    if (finish_time) *finish_time = date::Now();
    return true;
  } catch (const Error& e) {
    (void)inside_loop;
    if (in_transaction && workspace) {
      try {
        workspace->Rollback();
      } catch (...) {
        // The error that brought us here is the one to report.
      }
    }
    throw e.WithSourceAppended("ZEPPROC.Tasks.Process");
  }
}

}  // namespace zep::tasks
