/*
 * Builds each object-model class's ClassInfo once, on first call, pairing its name with its
 * default and event interfaces from typelib, and converts dispatch references to Application or
 * Tasks through members::ObjectArg.
 */
#include "object_model/classes.h"

#include "object_model/interfaces.h"
#include "object_model/typelib.h"

namespace zep::classes {

Ref<Application> ApplicationFrom(const DispatchPtr& p) {
  return members::ObjectArg<Application>(p);
}
// Works as ApplicationFrom, with ObjectArg<Tasks> doing the check.
Ref<Tasks> TasksFrom(const DispatchPtr& p) { return members::ObjectArg<Tasks>(p); }

const ClassInfo& ApplicationClass() {
  static const ClassInfo info{
      "Application", &typelib::ApplicationInterface(), &typelib::ApplicationEvents(), {}};
  return info;
}

const ClassInfo& TasksClass() {
  static const ClassInfo info{"Tasks", &typelib::TasksInterface(), &typelib::TasksEvents(), {}};
  return info;
}

const ClassInfo& TaskClass() {
  static const ClassInfo info{"Task", &typelib::TaskInterface(), &typelib::TaskEvents(), {}};
  return info;
}

const ClassInfo& ExternalLinkClass() {
  // ExternalLink raises no events, so its event interface is null; AutoCompact below is the same.
  static const ClassInfo info{"ExternalLink", &typelib::ExternalLinkInterface(), nullptr, {}};
  return info;
}

const ClassInfo& ExternalLinksClass() {
  static const ClassInfo info{
      "ExternalLinks", &typelib::ExternalLinksInterface(), &typelib::ExternalLinksEvents(), {}};
  return info;
}

const ClassInfo& AutoCompactClass() {
  static const ClassInfo info{"AutoCompact", &typelib::AutoCompactInterface(), nullptr, {}};
  return info;
}

const ClassInfo& AutoCompactsClass() {
  static const ClassInfo info{
      "AutoCompacts", &typelib::AutoCompactsInterface(), &typelib::AutoCompactsEvents(), {}};
  return info;
}

}  // namespace zep::classes
