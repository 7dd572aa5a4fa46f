#include "tasks/tasks.h"

namespace zep::tasks {

bool TaskImpl::Process() { throw Error::NotImplemented("Task.Process"); }
Variant TaskImpl::RunScript() { throw Error::NotImplemented("Task.RunScript"); }

DispatchPtr TasksImpl::NewEnum() { return EnumeratorOver(list_); }
bool TasksImpl::Process(const std::string&, DateTime*, DateTime*) {
  throw Error::NotImplemented("Tasks.Process");
}
int32_t TasksImpl::Count() { throw Error::NotImplemented("Tasks.Count"); }

}  // namespace zep::tasks
