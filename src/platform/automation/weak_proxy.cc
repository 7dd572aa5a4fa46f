/*
 * Wraps a target in a reference-counted dispatch object that holds only the target's shared weak
 * anchor. Each call reads the anchor's target at that moment and forwards to its dispatch, or
 * returns kNotConnected once the target is null. MakeWeakProxy hands over the initial count of
 * one; the proxy deletes itself when released to zero.
 */
#include "platform/automation/weak_proxy.h"

#include <atomic>
#include <memory>

namespace zep {

namespace {

constexpr int32_t kNotConnected = static_cast<int32_t>(0x800401FDu);  // CO_E_OBJNOTCONNECTED

// base must stay the first member: Self casts a zep_dispatch pointer straight back to the Proxy.
struct Proxy {
  zep_dispatch base;
  std::atomic<uint32_t> refs{1};
  std::shared_ptr<Object::WeakAnchor> anchor;
};

Proxy* Self(zep_dispatch* d) { return reinterpret_cast<Proxy*>(d); }

zep_dispatch* Target(zep_dispatch* d) {
  Object* o = Self(d)->anchor->target;
  return o ? o->dispatch() : nullptr;
}

uint32_t ProxyAddRef(zep_dispatch* d) { return ++Self(d)->refs; }

uint32_t ProxyRelease(zep_dispatch* d) {
  uint32_t left = --Self(d)->refs;
  if (left == 0) delete Self(d);
  return left;
}

int32_t ProxyGetIDsOfNames(zep_dispatch* d, const char* name, int32_t* dispid) {
  zep_dispatch* t = Target(d);
  if (t == nullptr) return kNotConnected;
  return t->vtbl->GetIDsOfNames(t, name, dispid);
}

int32_t ProxyInvoke(zep_dispatch* d, int32_t dispid, uint16_t flags, zep_variant* args,
                    uint32_t nargs, zep_variant* result, zep_excepinfo* ex) {
  // The result is cleared before the target check, so callers see an empty value even when
  // kNotConnected comes back.
  if (result != nullptr) {
    result->vt = ZEP_VT_EMPTY;
    result->dblVal = 0;
  }
  zep_dispatch* t = Target(d);
  if (t == nullptr) return kNotConnected;
  DispatchPtr keep(t);  // the call may drop the last other reference
  return t->vtbl->Invoke(t, dispid, flags, args, nargs, result, ex);
}

const zep_dispatch_vtbl kProxyVtbl = {ProxyAddRef, ProxyRelease, ProxyGetIDsOfNames, ProxyInvoke};

}  // namespace

DispatchPtr MakeWeakProxy(Object& target) {
  auto* p = new Proxy();
  p->base.vtbl = &kProxyVtbl;
  p->anchor = target.weak_anchor();
  return DispatchPtr(&p->base, /*add_ref=*/false);
}

Object* WeakProxyTarget(zep_dispatch* d) {
  // The vtable address tells proxies made here apart from any other dispatch, which yields null
  // instead of a bad cast.
  if (d == nullptr || d->vtbl != &kProxyVtbl) return nullptr;
  return Self(d)->anchor->target;
}

}  // namespace zep
