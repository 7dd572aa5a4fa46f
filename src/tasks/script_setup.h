// Script tasks: the one script control a task list shares, set up from the
// run's settings and the script file beside the definition file, and the
// call of a task's procedure on it.
#ifndef ZEPPROC_TASKS_SCRIPT_SETUP_H_
#define ZEPPROC_TASKS_SCRIPT_SETUP_H_

#include <string>

#include "tasks/tasks.h"

namespace zep::tasks {

// The script file for a definition file: the name without its last three
// characters, plus "scr" when that file exists, else "vbs" when that exists,
// else "js" (unchecked). Invalid argument (5) for a name shorter than three.
std::string ScriptFileFor(const std::string& definition_file);

// Runs the task's procedure on its list's control, with the task's own
// AllowUI and time-out, and returns the procedure's value.
Variant RunScriptOn(TasksImpl& tasks, Task& task);

}  // namespace zep::tasks

#endif  // ZEPPROC_TASKS_SCRIPT_SETUP_H_
