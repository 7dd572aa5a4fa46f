#include "object_model/classes.h"

#include "object_model/dispids.h"
#include "object_model/typelib.h"

namespace zep::classes {

namespace {

Variant Obj(const DispatchPtr& p) { return Variant::Object(p); }
template <class T>
Variant Obj(const Ref<T>& r) {
  return Variant::Object(r.AsDispatch());
}

template <class T>
Ref<T> OurObject(const DispatchPtr& p, const char* what) {
  if (!p) return {};
  Ref<T> r = RefFrom<T>(p);
  if (!r) throw Error::TypeMismatch(std::string("the object is not a zepproc ") + what);
  return r;
}

// Runs `f` and then hands the two by-reference date-times back to the caller,
// also when `f` throws, so that a StartTime set before a failure is seen.
template <class F>
Variant WithDateRefs(CallArgs& a, size_t first, F&& f) {
  double start = a[first].ToDate();
  double finish = a[first + 1].ToDate();
  Variant r;
  try {
    r = Variant::Bool(f(&start, &finish));
  } catch (...) {
    a.SetRef(first, Variant::Date(start));
    a.SetRef(first + 1, Variant::Date(finish));
    throw;
  }
  a.SetRef(first, Variant::Date(start));
  a.SetRef(first + 1, Variant::Date(finish));
  return r;
}

}  // namespace

Ref<Application> ApplicationFrom(const DispatchPtr& p) {
  return OurObject<Application>(p, "Application");
}
Ref<Tasks> TasksFrom(const DispatchPtr& p) { return OurObject<Tasks>(p, "Tasks"); }

const ClassInfo& ApplicationClass() {
  using namespace dispid;
  using A = Application;
  static const ClassInfo info{
      "Application",
      &typelib::ApplicationInterface(),
      &typelib::ApplicationEvents(),
      {
          Bind<A>(kStart, kMethod,
                  [](A& s, CallArgs& a) { return Variant::Bool(s.Start(a.Text(0), a.Bool(1))); }),
          Bind<A>(kGetProfileString, kMethod,
                  [](A& s, CallArgs& a) {
                    return Variant::Text(s.GetProfileString(a.Text(0), a.Text(1), a.Text(2)));
                  }),
          Bind<A>(kGetProfileSection, kMethod,
                  [](A& s, CallArgs& a) { return s.GetProfileSection(a.Text(0)); }),
          Bind<A>(kOpenDatabase, kMethod,
                  [](A& s, CallArgs&) { return Variant::Bool(s.OpenDatabase()); }),
          Bind<A>(kDatabase, kGet, [](A& s, CallArgs&) { return Obj(s.Database()); }),
          Bind<A>(kWorkspace, kGet, [](A& s, CallArgs&) { return Obj(s.Workspace()); }),
          Bind<A>(kShowErrors, kGet, [](A& s, CallArgs&) { return Variant::Bool(s.ShowErrors()); }),
          Bind<A>(kShowErrors, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetShowErrors(a.Bool(0));
                    return Variant();
                  }),
          Bind<A>(kAutoCloseProgressForm, kGet,
                  [](A& s, CallArgs&) { return Variant::Bool(s.AutoCloseProgressForm()); }),
          Bind<A>(kAutoCloseProgressForm, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetAutoCloseProgressForm(a.Bool(0));
                    return Variant();
                  }),
          Bind<A>(kTasks, kMethod, [](A& s, CallArgs&) { return Obj(s.Tasks()); }),
          Bind<A>(kRefreshDatabaseLinks, kGet,
                  [](A& s, CallArgs&) { return Variant::Bool(s.RefreshDatabaseLinks()); }),
          Bind<A>(kDescription, kGet,
                  [](A& s, CallArgs&) { return Variant::Text(s.Description()); }),
          Bind<A>(kVelquorDB, kGet, [](A& s, CallArgs&) { return Obj(s.VelquorDB()); }),
          Bind<A>(kExternalLinks, kMethod, [](A& s, CallArgs&) { return Obj(s.ExternalLinks()); }),
          Bind<A>(kAutoCompacts, kMethod, [](A& s, CallArgs&) { return Obj(s.AutoCompacts()); }),
          Bind<A>(kDefinitionFileName, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetDefinitionFileName(a.Text(0));
                    return Variant();
                  }),
          Bind<A>(kDefinitionFileName, kGet,
                  [](A& s, CallArgs&) { return Variant::Text(s.DefinitionFileName()); }),
          Bind<A>(kAddIn, kSet,
                  [](A& s, CallArgs& a) {
                    s.SetAddIn(a.Obj(0));
                    return Variant();
                  }),
          Bind<A>(kAddIn, kGet, [](A& s, CallArgs&) { return Obj(s.AddIn()); }),
          Bind<A>(kOwnerObject, kSet,
                  [](A& s, CallArgs& a) {
                    s.SetOwnerObject(a.Obj(0));
                    return Variant();
                  }),
          Bind<A>(kOwnerObject, kGet, [](A& s, CallArgs&) { return Obj(s.OwnerObject()); }),
          Bind<A>(kComponent, kSet,
                  [](A& s, CallArgs& a) {
                    s.SetComponent(a.Obj(0));
                    return Variant();
                  }),
          Bind<A>(kComponent, kGet, [](A& s, CallArgs&) { return Obj(s.Component()); }),
          Bind<A>(kLogFileName, kGet,
                  [](A& s, CallArgs&) { return Variant::Text(s.LogFileName()); }),
          Bind<A>(kHasLogFile, kGet, [](A& s, CallArgs&) { return Variant::Bool(s.HasLogFile()); }),
          Bind<A>(kWriteLogMessage, kMethod,
                  [](A& s, CallArgs& a) {
                    s.WriteLogMessage(a.Text(0));
                    return Variant();
                  }),
          Bind<A>(kCloseLogFile, kMethod,
                  [](A& s, CallArgs&) {
                    s.CloseLogFile();
                    return Variant();
                  }),
          Bind<A>(kScriptTimeOut, kGet,
                  [](A& s, CallArgs&) { return Variant::I4(s.ScriptTimeOut()); }),
          Bind<A>(kScriptTimeOut, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetScriptTimeOut(a.I4(0));
                    return Variant();
                  }),
          Bind<A>(kScriptAllowUI, kGet,
                  [](A& s, CallArgs&) { return Variant::Bool(s.ScriptAllowUI()); }),
          Bind<A>(kScriptAllowUI, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetScriptAllowUI(a.Bool(0));
                    return Variant();
                  }),
          Bind<A>(kScriptUseSafeSubset, kGet,
                  [](A& s, CallArgs&) { return Variant::Bool(s.ScriptUseSafeSubset()); }),
          Bind<A>(kScriptUseSafeSubset, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetScriptUseSafeSubset(a.Bool(0));
                    return Variant();
                  }),
          Bind<A>(kScriptSiteHwnd, kGet,
                  [](A& s, CallArgs&) { return Variant::Bool(s.ScriptSiteHwnd()); }),
          Bind<A>(kScriptSiteHwnd, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetScriptSiteHwnd(a.Bool(0));
                    return Variant();
                  }),
          Bind<A>(kScriptLanguage, kGet,
                  [](A& s, CallArgs&) { return Variant::Text(s.ScriptLanguage()); }),
          Bind<A>(kScriptLanguage, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetScriptLanguage(a.Text(0));
                    return Variant();
                  }),
          Bind<A>(kShowProgressForm, kLet,
                  [](A& s, CallArgs& a) {
                    s.SetShowProgressForm(a.Bool(0));
                    return Variant();
                  }),
          Bind<A>(kShowProgressForm, kGet,
                  [](A& s, CallArgs&) { return Variant::Bool(s.ShowProgressForm()); }),
          Bind<A>(kVersion, kGet, [](A& s, CallArgs&) { return Variant::Text(s.Version()); }),
          Bind<A>(kCloseDatabase, kMethod,
                  [](A& s, CallArgs&) { return Variant::Bool(s.CloseDatabase()); }),
      },
  };
  return info;
}

const ClassInfo& TasksClass() {
  using namespace dispid;
  using T = Tasks;
  static const ClassInfo info{
      "Tasks",
      &typelib::TasksInterface(),
      &typelib::TasksEvents(),
      {
          Bind<T>(typelib::kNewEnum, kGet, [](T& s, CallArgs&) { return Obj(s.NewEnum()); }),
          Bind<T>(kTasksItem, kMethod, [](T& s, CallArgs& a) { return Obj(s.Item(a[0])); }),
          Bind<T>(kTasksProcess, kMethod,
                  [](T& s, CallArgs& a) {
                    std::string section = a.Text(0);
                    return WithDateRefs(
                        a, 1, [&](double* st, double* fi) { return s.Process(section, st, fi); });
                  }),
          Bind<T>(kTasksApplication, kSet,
                  [](T& s, CallArgs& a) {
                    s.SetApplication(ApplicationFrom(a.Obj(0)));
                    return Variant();
                  }),
          Bind<T>(kTasksApplication, kGet, [](T& s, CallArgs&) { return Obj(s.Application()); }),
          Bind<T>(kTasksCount, kGet, [](T& s, CallArgs&) { return Variant::I4(s.Count()); }),
          Bind<T>(kTasksScriptControl, kGet,
                  [](T& s, CallArgs&) { return Obj(s.ScriptControl()); }),
          Bind<T>(kTasksHasScripts, kGet,
                  [](T& s, CallArgs&) { return Variant::Bool(s.HasScripts()); }),
      },
  };
  return info;
}

const ClassInfo& TaskClass() {
  using namespace dispid;
  using T = Task;
  static const ClassInfo info{
      "Task",
      &typelib::TaskInterface(),
      &typelib::TaskEvents(),
      {
          Bind<T>(kTaskValue, kGet, [](T& s, CallArgs& a) { return s.Value(a.Text(0)); }),
          Bind<T>(kTaskSetValue, kMethod,
                  [](T& s, CallArgs& a) {
                    s.SetValue(a.Text(0), a[1]);
                    return Variant();
                  }),
          Bind<T>(kTaskProcess, kMethod,
                  [](T& s, CallArgs&) { return Variant::Bool(s.Process()); }),
          Bind<T>(kTaskApplication, kSet,
                  [](T& s, CallArgs& a) {
                    s.SetApplication(ApplicationFrom(a.Obj(0)));
                    return Variant();
                  }),
          Bind<T>(kTaskApplication, kGet, [](T& s, CallArgs&) { return Obj(s.Application()); }),
          Bind<T>(kTaskRunScript, kMethod, [](T& s, CallArgs&) { return s.RunScript(); }),
          Bind<T>(kTaskParent, kSet,
                  [](T& s, CallArgs& a) {
                    s.SetParent(TasksFrom(a.Obj(0)));
                    return Variant();
                  }),
          Bind<T>(kTaskParent, kGet, [](T& s, CallArgs&) { return Obj(s.Parent()); }),
      },
  };
  return info;
}

const ClassInfo& ExternalLinkClass() {
  using namespace dispid;
  using L = ExternalLink;
  static const ClassInfo info{
      "ExternalLink",
      &typelib::ExternalLinkInterface(),
      nullptr,
      {
          Bind<L>(kLinkValue, kGet, [](L& s, CallArgs& a) { return s.Value(a.Text(0)); }),
          Bind<L>(kLinkSetValue, kMethod,
                  [](L& s, CallArgs& a) {
                    s.SetValue(a.Text(0), a[1]);
                    return Variant();
                  }),
          Bind<L>(kLinkApplication, kSet,
                  [](L& s, CallArgs& a) {
                    s.SetApplication(ApplicationFrom(a.Obj(0)));
                    return Variant();
                  }),
          Bind<L>(kLinkApplication, kGet, [](L& s, CallArgs&) { return Obj(s.Application()); }),
          Bind<L>(kLinkUpdate, kMethod, [](L& s, CallArgs&) { return Variant::Bool(s.Update()); }),
          Bind<L>(kLinkChanged, kGet, [](L& s, CallArgs&) { return Variant::Bool(s.Changed()); }),
      },
  };
  return info;
}

const ClassInfo& ExternalLinksClass() {
  using namespace dispid;
  using L = ExternalLinks;
  static const ClassInfo info{
      "ExternalLinks",
      &typelib::ExternalLinksInterface(),
      &typelib::ExternalLinksEvents(),
      {
          Bind<L>(typelib::kNewEnum, kGet, [](L& s, CallArgs&) { return Obj(s.NewEnum()); }),
          Bind<L>(kLinksItem, kMethod, [](L& s, CallArgs& a) { return Obj(s.Item(a[0])); }),
          Bind<L>(kLinksUpdate, kMethod,
                  [](L& s, CallArgs& a) {
                    return WithDateRefs(a, 0,
                                        [&](double* st, double* fi) { return s.Update(st, fi); });
                  }),
          Bind<L>(kLinksApplication, kSet,
                  [](L& s, CallArgs& a) {
                    s.SetApplication(ApplicationFrom(a.Obj(0)));
                    return Variant();
                  }),
          Bind<L>(kLinksApplication, kGet, [](L& s, CallArgs&) { return Obj(s.Application()); }),
          Bind<L>(kLinksCount, kGet, [](L& s, CallArgs&) { return Variant::I4(s.Count()); }),
      },
  };
  return info;
}

const ClassInfo& AutoCompactClass() {
  using namespace dispid;
  using C = AutoCompact;
  static const ClassInfo info{
      "AutoCompact",
      &typelib::AutoCompactInterface(),
      nullptr,
      {
          Bind<C>(kCompactValue, kGet, [](C& s, CallArgs& a) { return s.Value(a.Text(0)); }),
          Bind<C>(kCompactSetValue, kMethod,
                  [](C& s, CallArgs& a) {
                    s.SetValue(a.Text(0), a[1]);
                    return Variant();
                  }),
          Bind<C>(kCompactApplication, kSet,
                  [](C& s, CallArgs& a) {
                    s.SetApplication(ApplicationFrom(a.Obj(0)));
                    return Variant();
                  }),
          Bind<C>(kCompactApplication, kGet, [](C& s, CallArgs&) { return Obj(s.Application()); }),
          Bind<C>(kCompactCompact, kMethod,
                  [](C& s, CallArgs&) { return Variant::Bool(s.Compact()); }),
          Bind<C>(kCompactGetFileName, kMethod,
                  [](C& s, CallArgs&) { return Variant::Text(s.GetFileName()); }),
      },
  };
  return info;
}

const ClassInfo& AutoCompactsClass() {
  using namespace dispid;
  using C = AutoCompacts;
  static const ClassInfo info{
      "AutoCompacts",
      &typelib::AutoCompactsInterface(),
      &typelib::AutoCompactsEvents(),
      {
          Bind<C>(kCompactsNewEnum, kGet, [](C& s, CallArgs&) { return Obj(s.NewEnum()); }),
          Bind<C>(kCompactsItem, kMethod, [](C& s, CallArgs& a) { return Obj(s.Item(a[0])); }),
          Bind<C>(kCompactsProcess, kMethod,
                  [](C& s, CallArgs& a) {
                    return WithDateRefs(a, 0,
                                        [&](double* st, double* fi) { return s.Process(st, fi); });
                  }),
          Bind<C>(kCompactsApplication, kSet,
                  [](C& s, CallArgs& a) {
                    s.SetApplication(ApplicationFrom(a.Obj(0)));
                    return Variant();
                  }),
          Bind<C>(kCompactsApplication, kGet, [](C& s, CallArgs&) { return Obj(s.Application()); }),
          Bind<C>(kCompactsCount, kGet, [](C& s, CallArgs&) { return Variant::I4(s.Count()); }),
      },
  };
  return info;
}

}  // namespace zep::classes
