// The script control of a task list: set up from the run's settings and the
// script file beside the definition file, used by every script task of the
// list, and reset when the list commits.
#include "tasks/script_setup.h"

#include <sys/stat.h>

#include <optional>

#include "platform/automation/regular_file.h"
#include "platform/automation/weak_proxy.h"
#include "platform/script/script_control.h"

namespace zep::tasks {

struct TasksImpl::ScriptState {
  Ref<script::ScriptControl> control;
};

TasksImpl::TasksImpl() = default;
TasksImpl::~TasksImpl() = default;

std::string ScriptFileFor(const std::string& definition_file) {
  if (definition_file.size() < 3) {
    throw Error(err::kInvalidArgument, "ZEPPROC.Tasks.Process",
                "Invalid procedure call or argument: no script file name can be made from the "
                "definition file name '" +
                    definition_file + "'");
  }
  std::string stem = definition_file.substr(0, definition_file.size() - 3);
  for (const char* ext : {"scr", "vbs"}) {
    struct stat st {};
    std::string candidate = stem + ext;
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return stem + "js";
}

void TasksImpl::SetUpScripts() {
  Ref<zep::Application> app = RequireApplication("Tasks");
  // A new control replaces (and releases) any earlier one.
  scripts_ = std::make_unique<ScriptState>();
  auto control = MakeRef<script::ScriptControl>();
  scripts_->control = control;
  control->SetLanguage(app->ScriptLanguage());
  control->SetUseSafeSubset(app->ScriptUseSafeSubset());
  control->SetTimeout(app->ScriptTimeOut());
  control->SetAllowUI(app->ScriptAllowUI());
  control->SetSitehWnd(app->ScriptSiteHwnd() ? -1 : 0);

  std::string file = ScriptFileFor(app->DefinitionFileName());
  std::string problem;
  std::optional<std::string> code = files::ReadRegular(file, &problem);
  if (!code) {
    throw Error(err::kFileNotFound, "ZEPPROC.Tasks.Process",
                "File not found: the script file '" + file + "' cannot be opened: " + problem);
  }
  // The control lives as long as this collection, which the Application
  // owns: it reaches both through references that do not keep them alive.
  control->AddObject("Application", MakeWeakProxy(*app), false);
  control->AddObject("Tasks", MakeWeakProxy(*this), false);
  if (DispatchPtr o = app->AddIn()) control->AddObject("AddIn", o, false);
  if (DispatchPtr o = app->OwnerObject()) control->AddObject("OwnerObject", o, false);
  if (DispatchPtr o = app->Component()) control->AddObject("Component", o, false);
  control->AddCode(*code, file);
}

void TasksImpl::ReleaseScripts() {
  if (scripts_ && scripts_->control) scripts_->control->Reset();
  scripts_.reset();
}

DispatchPtr TasksImpl::ScriptControl() {
  return scripts_ ? scripts_->control.AsDispatch() : DispatchPtr();
}

Variant RunScriptOn(TasksImpl& tasks, Task& task) {
  Ref<script::ScriptControl> control = RefFrom<script::ScriptControl>(tasks.ScriptControl());
  if (!control) {
    throw Error::ObjectNotSet(
        "the task list has no script control (one is set up when a list with script tasks "
        "runs, and dropped when it commits)");
  }
  control->SetAllowUI(task.Value("ScriptAllowUI").ToBool());
  try {
    control->SetTimeout(task.Value("ScriptTimeOut").ToI4());
  } catch (const Error& e) {
    throw Error(e.number(), e.source(), e.description() + " (the task's ScriptTimeOut)");
  }
  return control->Run(task.Value("Name").ToText(), {});
}

}  // namespace zep::tasks
