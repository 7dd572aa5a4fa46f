// The library's own creatable classes, in one list that the class registry
// takes on its first use (registry.h). A class added to the library is added
// here, and then is creatable by identifier and class id, written by
// `zepproc register` and readable in the type library.
#include "compaction/compaction.h"
#include "core/application.h"
#include "core/run_report.h"
#include "links/links.h"
#include "object_model/classes.h"
#include "object_model/typelib.h"
#include "platform/automation/registry.h"
#include "platform/zepcpt/utility_object.h"
#include "tasks/tasks.h"

namespace zep::registry {

namespace {

template <class T>
Ref<Object> Create() {
  return Ref<Object>(MakeRef<T>().get());
}

}  // namespace

std::vector<BuiltinClass> LibraryClasses() {
  typelib::EnsureRegistered();
  RegisterInterface(&core::RunReportInterface());
  return {
      {"ZEPPROC.Application", classes::kApplicationClsid, &Create<core::ApplicationImpl>},
      {"ZEPPROC.Tasks", classes::kTasksClsid, &Create<tasks::TasksImpl>},
      {"ZEPPROC.Task", classes::kTaskClsid, &Create<tasks::TaskImpl>},
      {"ZEPPROC.ExternalLinks", classes::kExternalLinksClsid, &Create<links::ExternalLinksImpl>},
      {"ZEPPROC.AutoCompacts", classes::kAutoCompactsClsid, &Create<compaction::AutoCompactsImpl>},
      {zepcpt::kUtilityProgId, zepcpt::kUtilityClsid, &Create<zepcpt::UtilityObject>},
      {core::RunReportImpl::kProgId, core::RunReportImpl::kClsid, &Create<core::RunReportImpl>},
  };
}

}  // namespace zep::registry
