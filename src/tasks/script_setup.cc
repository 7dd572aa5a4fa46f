#include "tasks/script_setup.h"

#include <sys/stat.h>

namespace zep::tasks {

struct TasksImpl::ScriptState {};

TasksImpl::TasksImpl() = default;
TasksImpl::~TasksImpl() = default;

std::string ScriptFileFor(const std::string& definition_file) {
  if (definition_file.size() < 3) {
    throw Error(err::kInvalidArgument, "ZEPPROC.Tasks.Process",
                "Invalid procedure call or argument: no script file name can be made from the "
                "definition file name '" + definition_file + "'");
  }
  std::string stem = definition_file.substr(0, definition_file.size() - 3);
  for (const char* ext : {"scr", "vbs"}) {
    struct stat st {};
    std::string candidate = stem + ext;
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return stem + "js";
}

void TasksImpl::SetUpScripts() { throw Error::NotImplemented("script tasks"); }
void TasksImpl::ReleaseScripts() { scripts_.reset(); }
DispatchPtr TasksImpl::ScriptControl() { return {}; }

Variant RunScriptOn(TasksImpl&, Task&) { throw Error::NotImplemented("script tasks"); }

}  // namespace zep::tasks
