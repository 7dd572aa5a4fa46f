// A dispatch reference that does not keep its target alive: it forwards every
// call to the target while the target lives and answers "object not
// connected" after. Objects handed to a longer-lived holder that the target
// itself owns (the script control of a task list holds its Application and
// Tasks) go through one, so that the two never keep each other alive.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_WEAK_PROXY_H_
#define ZEPPROC_PLATFORM_AUTOMATION_WEAK_PROXY_H_

#include "zepproc/object.hpp"

namespace zep {

// A new proxy for `target` (which must not be null).
DispatchPtr MakeWeakProxy(Object& target);

// The target behind a proxy made by MakeWeakProxy while it lives; null for
// anything else or a target that is gone.
Object* WeakProxyTarget(zep_dispatch* d);

}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_WEAK_PROXY_H_
