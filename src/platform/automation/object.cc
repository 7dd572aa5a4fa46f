/*
 * Reference-counted base of the library's objects. Each object carries a C dispatch view whose
 * function table marks it as made here, and adds to a process-wide live count. It can also hold a
 * shared weak anchor that is cleared as it dies, and a cookie-keyed list of event sinks that
 * RaiseEvent calls in turn.
 */
#include "zepproc/object.hpp"

#include "platform/automation/c_view.h"
#include "platform/automation/weak_proxy.h"

namespace zep {

namespace {
std::atomic<long> g_live_objects{0};
}

Object::Object() : owner_thread_(std::this_thread::get_id()) {
  // FromDispatch checks this table pointer to recognise our objects, and self leads back from the
  // C view to this object.
  c_view_.base.vtbl = &detail::kObjectVtbl;
  c_view_.self = this;
  ++g_live_objects;
}

Object::~Object() {
  // The anchor is shared, so it can outlive the object; a cleared target tells every holder the
  // object is gone.
  if (anchor_) anchor_->target = nullptr;
  --g_live_objects;
}

uint32_t Object::AddRef() noexcept { return ++refs_; }

uint32_t Object::Release() noexcept {
  uint32_t left = --refs_;
  if (left == 0) {
    // Weak references must not revive an object whose destruction has begun.
    if (anchor_) anchor_->target = nullptr;
    delete this;
  }
  return left;
}

Object* Object::FromDispatch(zep_dispatch* d) noexcept {
  // Any dispatch with another table, foreign objects and weak proxies alike, gives null here;
  // Unwrap then asks for a proxy's target.
  if (d == nullptr || d->vtbl != &detail::kObjectVtbl) return nullptr;
  return reinterpret_cast<CView*>(d)->self;
}

Object* Object::Unwrap(zep_dispatch* d) noexcept {
  if (Object* o = FromDispatch(d)) return o;
  return WeakProxyTarget(d);
}

long Object::LiveCount() noexcept { return g_live_objects.load(); }

std::shared_ptr<Object::WeakAnchor> Object::weak_anchor() {
  // Made on first request only; later calls hand out the same anchor.
  if (!anchor_) {
    anchor_ = std::make_shared<WeakAnchor>();
    anchor_->target = this;
  }
  return anchor_;
}

uint32_t Object::Advise(const DispatchPtr& sink) {
  if (!sink) throw Error(err::kPointer, "ZEPPROC", "No event sink was given");
  // Cookies come from a counter that only grows here, so each Unadvise removes at most the one
  // sink it names.
  uint32_t cookie = next_cookie_++;
  sinks_.emplace_back(cookie, sink);
  return cookie;
}

bool Object::Unadvise(uint32_t cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      sinks_.erase(it);
      return true;
    }
  }
  return false;
}

void Object::RaiseEvent(int32_t dispid, zep_variant* args, uint32_t nargs) {
  if (sinks_.empty()) return;
  // A sink may connect or disconnect sinks while it runs: walk a copy, and
  // keep this object alive for the length of the raising.
  auto sinks = sinks_;
  // If the sinks drop every other reference, this Release deletes the object, so nothing after it
  // touches members.
  AddRef();
  for (auto& [cookie, sink] : sinks) {
    zep_variant result{};
    zep_excepinfo ex{};
    // Each sink's return code, result and exception are thrown away, so a failing sink does not
    // stop the rest.
    sink.get()->vtbl->Invoke(sink.get(), dispid, ZEP_DISPATCH_METHOD, args, nargs, &result, &ex);
    zep_variant_clear(&result);
    zep_excepinfo_clear(&ex);
  }
  Release();
}

}  // namespace zep
