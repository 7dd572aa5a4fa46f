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
#include "platform/dao/engine_error.h"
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
  if (!db) throw NoDatabaseError(app, "Application.Database");
  return db;
}

Ref<dao::Workspace> RunWorkspace(Application& app) {
  Ref<dao::Workspace> ws = RefFrom<dao::Workspace>(app.Workspace());
  if (!ws) throw NoDatabaseError(app, "Application.Workspace");
  return ws;
}

// The task whose turn it is, as the log and the report name it: ours from
// what the build read, a host's from its fields. `position` stands in for a
// Number that cannot be read.
TaskIdentity IdentityOf(const DispatchPtr& task, int32_t position) {
  if (auto* ours = dynamic_cast<TaskImpl*>(Object::Unwrap(task.get()))) return ours->Identity();
  TaskIdentity id;
  id.number = position;
  if (!task) return id;
  auto field = [&task](const char* name) { return task.Get("Value", {Variant::Text(name)}); };
  try {
    Variant number = field("Number");
    if (!number.IsEmpty()) id.number = number.ToI4();
    id.name = field("Name").ToText();
    id.description = field("Description").ToText();
    id.type = field("TaskType").ToI4();
  } catch (const Error&) {
    // A field that cannot be read leaves what was read before.
  }
  return id;
}

// "Task <number> <what> : <name> : <detail>".
void LogTask(Application& app, const TaskIdentity& id, std::string_view what,
             std::string_view detail) {
  LogStep(app, {"Task ", std::to_string(id.number), " ", what, " : ", id.name, " : ", detail});
}

constexpr std::string_view kAnsweredFalse = "the task answered false";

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

std::filesystem::path ProgramFolder() { return shell::ModuleFolder(); }

std::filesystem::path ProgramOf(const std::string& command_line) {
  std::vector<std::string> parts =
      shell::SplitCommandLine(command_line, shell::kStartProgramSource);
  return shell::ProgramPath(ProgramFolder(), parts.front());
}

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

TaskIdentity TaskImpl::Identity() const {
  TaskIdentity id;
  if (reading_) {
    id.number = reading_->number;
    id.type = reading_->type;
    id.name = reading_->name;
    id.description = reading_->description;
    return id;
  }
  const Variant* number = fields_.Find("Number");
  id.number = number ? number->ToI4() : 0;
  id.type = TypeField();
  id.name = fields_.Text("Name");
  id.description = fields_.Text("Description");
  return id;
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

bool TaskImpl::DoWork(zep::Application& app, int32_t type, const std::string& name,
                      bool in_run_loop, Variant* result) {
  switch (type) {
    case zepProcessSQL: {
      // Unexcused in the run loop, a failure makes the loop roll the list back.
      const bool excused = ContinuesOnError();
      *result = Variant::I4(RunDatabase(app)->ExecuteQuery(
          name, excused ? 0 : kFailOnError,
          excused || !in_run_loop ? dao::FailureUndo::kStatement
                                  : dao::FailureUndo::kCallerRollsBack));
      return true;
    }
    case zepProcessEXE: {
      int pid = shell::CurrentProcessStarter().Start(name, ProgramFolder());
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
  return Process(nullptr);
}

bool TaskImpl::Process(zep::Application* run_app, Variant* result_out) {
  const bool in_run_loop = run_app != nullptr;
  std::string name;
  try {
    if (HasSinks()) RaiseEvent(event::kBeforeProcess, nullptr, 0);
    int32_t type = TypeField();
    name = TextField("Name", reading_ ? reading_->name : std::string_view());
    // The run loop lends its Application: the task's own one is the same.
    Ref<zep::Application> own;
    if (run_app == nullptr) own = RequireApplication("Task");
    zep::Application* app = run_app != nullptr ? run_app : own.get();
    std::string number = reading_ ? std::to_string(reading_->number) : fields_.Text("Number");
    LogStep(*app, {"Start Task ", number, ": ", name});
    Variant result;
    if (!DoWork(*app, type, name, in_run_loop, &result)) return false;
    LogStep(*app, {"End Task ", number, ": ", name});
    if (HasSinks()) {
      EventArgs args;
      args.Value(result);
      RaiseEvent(event::kAfterProcess, args.data(), args.size());
    }
    if (result_out) *result_out = std::move(result);
    return true;
  } catch (const Error& e) {
    // A statement the person cancelled stays a cancel, for the run loop.
    if (e.number() == dao::errnum::kCanceled) throw;
    throw Error(zepProcessErrTask, "ZEPPROC.Task.Process",
                "Task '" + Shortened(name) + "' cannot be processed.\r" + e.description() + ", " +
                    std::to_string(e.number()));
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
  // The recorder, asked again at each use once there is one: a handler may
  // detach it during the run. (The Application is held, so its context is.)
  RunContext* const context = RunContextOf(*app);
  const bool observed = context != nullptr && context->run_observer() != nullptr;
  auto observer = [&]() { return observed ? context->run_observer() : nullptr; };
  if (RunObserver* o = observer()) o->PhaseStarted("tasks", task_section_name);
  last_end_ = ListEnd{};
  bool in_transaction = false;
  Ref<dao::Workspace> workspace;
  DispatchPtr current;  // the task whose turn it is, after any replacement
  std::vector<Ref<Task>> list;
  size_t next = 0;  // the first task of the list not yet given its turn
  int32_t task_count = 0;
  int32_t task_number = 0;
  // The tasks from `next` on, for the report.
  auto note_not_run = [&](RunObserver* o) {
    for (size_t i = next; i < list.size(); ++i) {
      o->TaskNotRun(IdentityOf(list[i].AsDispatch(), static_cast<int32_t>(i + 1)));
    }
  };
  try {
    section_name_ = task_section_name;
    LogStep(*app, "Start : Process Tasks...");
    task_count = Count();
    int16_t cancel = 0, skip = 0;
    if (HasSinks()) {
      EventArgs args;
      args.I4(task_count).BoolRef(&cancel);
      RaiseEvent(event::kStartTasks, args.data(), args.size());
    }
    if (cancel) {
      LogStep(*app, {"Cancelled before the tasks of '", section_name_, "' : no task was run"});
      last_end_ = ListEnd{PhaseOutcome::kCancelled, 0, task_count};
      if (RunObserver* o = observer())
        o->PhaseEnded(PhaseOutcome::kCancelled, nullptr, 0, task_count);
      return false;
    }
    // A cancel left from before this list is not for it.
    shell::ClearCancelRequest();

    workspace = RunWorkspace(*app);
    workspace->BeginTrans();
    in_transaction = true;

    // The list is copied: a handler may rebuild it while we walk.
    list = List();
    if (RunObserver* o = observer()) o->TasksListed(list.size());
    bool scripts_ready = false;
    bool failed = false;
    bool cancelled = false;
    bool cancelled_task_started = false;  // cancelled while it ran (a statement on a server)
    while (next < list.size()) {
      current = list[next++].AsDispatch();
      bool started = false;
      try {
        if (has_scripts_ && !scripts_ready) {
          SetUpScripts();
          scripts_ready = true;
        }
        ++task_number;
        // A list kept from before may hold more tasks than the file now
        // counts; the fraction then runs against the larger of the two.
        double denominator = std::max<double>(task_count, static_cast<double>(list.size()));
        float percent = static_cast<float>(task_number / denominator);
        if (HasSinks()) {
          zep_dispatch* slot = current.get();
          slot->vtbl->AddRef(slot);
          EventArgs args;
          args.ObjectRef(&slot)
              .I4(task_number)
              .Text(Description(*list[next - 1]))
              .R4(percent)
              .BoolRef(&cancel)
              .BoolRef(&skip);
          RaiseEvent(event::kProcessTask, args.data(), args.size());
          current = DispatchPtr(slot, /*add_ref=*/false);
        }
        if (cancel) {
          shell::TakeCancelRequest();
          cancelled = true;
          break;
        }
        auto* ours = dynamic_cast<TaskImpl*>(Object::Unwrap(current.get()));
        // An observer that records failures only hears of a task's start
        // when it does not end as done (below).
        RunObserver* o = observer();
        if (o && o->WantsEveryTaskStart()) {
          o->TaskStarted(ours ? ours->Identity() : IdentityOf(current, task_number));
          started = true;
        }
        Variant result;
        bool ok;
        if (ours) {
          ok = ours->Process(ours->BelongsTo(app.get()) ? app.get() : nullptr,
                             o ? &result : nullptr);
        } else if (Ref<Task> theirs = RefFrom<Task>(current)) {
          ok = theirs->Process();
        } else {
          if (!current) throw Error::ObjectNotSet("the task of the ProcessTask event");
          std::vector<Variant> none;
          ok = current.Invoke(current.IdOf("Process"), kMethod, none, "Process").ToBool();
        }
        if (!ok) {
          TaskIdentity id = IdentityOf(current, task_number);
          LogTask(*app, id, skip ? "failure excused by Skip" : "failed", kAnsweredFalse);
          if ((o = observer())) {
            if (!started) o->TaskStarted(id);
            o->TaskEnded(skip ? TaskOutcome::kSkipped : TaskOutcome::kFailed, nullptr, nullptr);
          }
          if (!skip) {
            failed = true;
            break;
          }
        } else if ((o = observer())) {
          o->TaskEnded(TaskOutcome::kDone, &result, nullptr);
        }
      } catch (const Error& e) {
        // The person cancelled while the task ran (the engine stopped its
        // statement and undid it): the list ends as a cancel before the task
        // does, whatever ContinueOnError says.
        if (e.number() == dao::errnum::kCanceled && shell::TakeCancelRequest()) {
          cancelled = true;
          cancelled_task_started = started;
          break;
        }
        const bool excused = ContinuesOnError(current);
        TaskIdentity id = IdentityOf(current, task_number);
        try {
          LogTask(*app, id, excused ? "error excused by ContinueOnError" : "failed", ErrorText(e));
        } catch (const Error&) {
          // The log may be what failed; the task's error is the one to report.
        }
        if (RunObserver* o = observer()) {
          if (!started) o->TaskStarted(id);
          o->TaskEnded(excused ? TaskOutcome::kExcused : TaskOutcome::kFailed, nullptr, &e);
        }
        if (!excused) throw;
        // Excused: the list goes on with the next task.
      }
      shell::UserInterface& ui = shell::CurrentUserInterface();
      if (!ui.YieldIsIdle()) ui.Yield();
    }

    if (failed) {
      in_transaction = false;
      workspace->Rollback();
      LogStep(*app,
              {"Rolled back : the tasks of '", section_name_, "', none of them was committed"});
      last_end_ = ListEnd{PhaseOutcome::kRolledBack, task_number, task_count};
      if (RunObserver* o = observer()) {
        note_not_run(o);
        o->PhaseEnded(PhaseOutcome::kRolledBack, nullptr, task_number, task_count);
      }
      return false;
    }
    workspace->CommitTrans(kForceOSFlush);
    in_transaction = false;
    Ref<dao::DBEngine> engine = dao::DBEngine::Instance();
    engine->Idle(kFreeLocks);
    engine->Idle(kRefreshCache);
    if (cancelled) {
      LogStep(*app, {"Cancelled at task ", std::to_string(task_number), " of ",
                     std::to_string(task_count), " of '", section_name_,
                     "' : the tasks before it were committed"});
      last_end_ = ListEnd{PhaseOutcome::kCancelled, task_number, task_count};
    } else {
      last_end_ = ListEnd{PhaseOutcome::kCommitted, 0, task_count};
    }
    LogStep(*app, "End : Tasks Process");
    ReleaseScripts();
    if (RunObserver* o = observer()) {
      if (cancelled) {
        if (!cancelled_task_started) o->TaskStarted(IdentityOf(current, task_number));
        o->TaskEnded(TaskOutcome::kCancelled, nullptr, nullptr);
      }
      note_not_run(o);
      o->PhaseEnded(last_end_.outcome, nullptr, last_end_.at, task_count);
    }
    if (HasSinks()) {
      EventArgs args;
      args.I4(task_count);
      RaiseEvent(event::kEndTasks, args.data(), args.size());
    }
    if (finish_time) *finish_time = date::Now();
    return true;
  } catch (const Error& e) {
    if (in_transaction && workspace) {
      try {
        workspace->Rollback();
        LogStep(*app,
                {"Rolled back : the tasks of '", section_name_, "', none of them was committed"});
      } catch (...) {
        // The error that brought us here is the one to report.
      }
    }
    Error raised = e.WithSourceAppended("ZEPPROC.Tasks.Process");
    last_end_ = ListEnd{in_transaction ? PhaseOutcome::kRolledBack : PhaseOutcome::kError,
                        task_number, task_count};
    if (RunObserver* o = observer()) {
      note_not_run(o);
      o->PhaseEnded(last_end_.outcome, &raised, task_number, task_count);
    }
    throw raised;
  }
}

}  // namespace zep::tasks
