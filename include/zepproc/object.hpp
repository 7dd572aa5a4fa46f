// Objects of the automation model.
//
// Every object zepproc hands out derives from Object: it is reference counted,
// is a zep_dispatch for the C interface (dispatch()), answers late-bound calls
// through the member table of its class, and can be the source of events that
// are delivered synchronously to every connected sink in turn.
//
// Ref<T> is the counted reference C++ code holds; WeakRef<T> a reference that
// does not keep its target alive, used for back references so that an
// Application and its collections never keep each other alive.
//
// Objects belong to the thread that created them; calls through the C
// interface from another thread fail with 0x8001010E.
#ifndef ZEPPROC_OBJECT_HPP_
#define ZEPPROC_OBJECT_HPP_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "zepproc/export.h"
#include "zepproc/variant.hpp"

namespace zep {

class ZEPPROC_API Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint32_t AddRef() noexcept;
  uint32_t Release() noexcept;

  // The C view of this object. No reference is added.
  zep_dispatch* dispatch() noexcept { return &c_view_.base; }
  // The object behind a zep_dispatch when it is one of ours, else null.
  static Object* FromDispatch(zep_dispatch* d) noexcept;
  // The same, also seeing through a reference that does not keep its target
  // alive (the run's objects as scripts hold them).
  static Object* Unwrap(zep_dispatch* d) noexcept;

  // What late-bound calls and event sinks use of the object's class: its
  // members and its events. Opaque outside the library, whose own classes
  // are the only ones that describe themselves.
  struct Class;
  virtual const Class& class_info() const noexcept = 0;

  // Connection point: sinks receive the events of this object in the order
  // they were connected. Advise returns the cookie for Unadvise.
  uint32_t Advise(const DispatchPtr& sink);
  bool Unadvise(uint32_t cookie);
  bool HasSinks() const { return !sinks_.empty(); }

  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_thread_; }

  // Number of objects alive in this process (for DllCanUnloadNow).
  static long LiveCount() noexcept;

  // The anchor that weak references share; cleared when the object goes.
  struct WeakAnchor {
    Object* target = nullptr;
  };
  std::shared_ptr<WeakAnchor> weak_anchor();

 protected:
  Object();
  virtual ~Object();

  // Delivers an event to every sink, in turn, on this thread. By-reference
  // arguments are shared: each sink sees what the one before left. A failing
  // sink does not stop the others and never reaches the raiser.
  void RaiseEvent(int32_t dispid, zep_variant* args, uint32_t nargs);

 private:
  struct CView {
    zep_dispatch base;
    Object* self;
  };
  CView c_view_;
  std::atomic<uint32_t> refs_{0};
  std::thread::id owner_thread_;
  uint32_t next_cookie_ = 1;
  std::vector<std::pair<uint32_t, DispatchPtr>> sinks_;
  std::shared_ptr<WeakAnchor> anchor_;
};

// Counted reference to an Object of type T.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& o) const { return p_ == o.p_; }

  // A DispatchPtr to the same object (null stays null).
  DispatchPtr AsDispatch() const { return p_ ? DispatchPtr(p_->dispatch()) : DispatchPtr(); }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> MakeRef(A&&... a) {
  return Ref<T>(new T(std::forward<A>(a)...));
}

// The object behind a dispatch reference when it is ours and of type T.
template <class T>
Ref<T> RefFrom(const DispatchPtr& p) {
  return Ref<T>(dynamic_cast<T*>(Object::Unwrap(p.get())));
}

// A reference that does not keep its target alive; Lock() gives a counted
// reference while the target lives and null after.
template <class T>
class WeakRef {
 public:
  WeakRef() = default;
  WeakRef(const Ref<T>& r) { Reset(r); }
  void Reset(const Ref<T>& r) {
    ptr_ = r.get();
    anchor_ = ptr_ ? ptr_->weak_anchor() : nullptr;
  }
  Ref<T> Lock() const {
    if (!anchor_ || anchor_->target == nullptr) return {};
    return Ref<T>(ptr_);
  }
  // Whether this refers to `p`, which is alive; takes no reference.
  bool Refers(const T* p) const {
    return p != nullptr && anchor_ && anchor_->target != nullptr && ptr_ == p;
  }

 private:
  T* ptr_ = nullptr;
  std::shared_ptr<Object::WeakAnchor> anchor_;
};

}  // namespace zep

#endif  // ZEPPROC_OBJECT_HPP_
