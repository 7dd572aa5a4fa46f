// Tests of what every object has: events delivered to sinks connected through
// the C interface (the sinks here are plain C-shaped dispatch objects, as a
// host writes them), and lifetimes (counted and weak references).
#include "zepproc/object.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/automation/dispatch.h"
#include "test_util.h"

namespace zep {
namespace {

constexpr int32_t kNoConnection = static_cast<int32_t>(0x80040200u);

using test::LiveObjectCheck;

// An alarm raises Ringing(ByRef Cancel As Boolean) when it rings, and reports
// whether the sinks left Cancel set.
const InterfaceInfo kAlarmInterface{
    "_Alarm", "{7C1A0E20-5D4B-4E11-9A3F-0B1C2D3E4F50}", {{"Ring", 1, kMethod, {}, ZEP_VT_BOOL}}};
const InterfaceInfo kAlarmEvents{"__AlarmEvents",
                                 "{7C1A0E20-5D4B-4E11-9A3F-0B1C2D3E4F51}",
                                 {{"Ringing", 1, kMethod, {{"Cancel", ZEP_VT_BOOL, false, true}}}}};

class Alarm : public Object {
 public:
  const ClassInfo& class_info() const noexcept override {
    static const ClassInfo info{
        "Alarm", &kAlarmInterface, &kAlarmEvents, {Bind<Alarm>(1, kMethod, [](Alarm& a, CallArgs&) {
          return Variant::Bool(a.Ring());
        })}};
    return info;
  }

  bool Ring() {
    int16_t cancel = 0;
    zep_variant arg{};
    arg.vt = ZEP_VT_BYREF | ZEP_VT_BOOL;
    arg.byref = &cancel;
    RaiseEvent(1, &arg, 1);
    return cancel != 0;
  }
};

// An object with no event interface.
class Quiet : public Object {
 public:
  const ClassInfo& class_info() const noexcept override {
    static const InterfaceInfo iface{"_Quiet", "{7C1A0E20-5D4B-4E11-9A3F-0B1C2D3E4F52}", {}};
    static const ClassInfo info{"Quiet", &iface, nullptr, {}};
    return info;
  }
};

// An event sink in the shape a C host gives: a function table and a count.
// The test owns it; the count shows which references the source still holds.
struct Sink {
  struct View {
    zep_dispatch base;
    Sink* self;
  };
  using Handler = std::function<int32_t(zep_variant* args, uint32_t nargs, zep_excepinfo* ex)>;

  explicit Sink(Handler h) : handler(std::move(h)) { view.self = this; }

  static Sink* Of(zep_dispatch* d) { return reinterpret_cast<View*>(d)->self; }
  static uint32_t AddRef(zep_dispatch* d) { return ++Of(d)->refs; }
  static uint32_t Release(zep_dispatch* d) { return --Of(d)->refs; }
  static int32_t Ids(zep_dispatch*, const char*, int32_t* id) {
    *id = -1;
    return err::kUnknownName;
  }
  static int32_t Invoke(zep_dispatch* d, int32_t dispid, uint16_t flags, zep_variant* args,
                        uint32_t nargs, zep_variant*, zep_excepinfo* ex) {
    Sink* s = Of(d);
    s->calls.push_back(dispid);
    EXPECT_EQ(flags, ZEP_DISPATCH_METHOD);
    return s->handler(args, nargs, ex);
  }
  static constexpr zep_dispatch_vtbl kVtbl{AddRef, Release, Ids, Invoke};

  zep_dispatch* dispatch() { return &view.base; }

  View view{{&kVtbl}, nullptr};
  uint32_t refs = 1;  // the test's own
  Handler handler;
  std::vector<int32_t> calls;
  uint32_t cookie = 0;
};

// The Boolean that a Ringing sink receives by reference.
int16_t& CancelOf(zep_variant* args, uint32_t nargs) {
  EXPECT_EQ(nargs, 1u);
  EXPECT_EQ(args[0].vt, ZEP_VT_BYREF | ZEP_VT_BOOL);
  return *static_cast<int16_t*>(args[0].byref);
}

class EventTest : public LiveObjectCheck {
 protected:
  void Connect(Sink& s) { ASSERT_EQ(zep_advise(alarm_->dispatch(), s.dispatch(), &s.cookie), 0); }
  // Rings through the C interface and returns Ring's result.
  bool RingC() {
    zep_variant result{};
    zep_excepinfo ex{};
    int32_t hr =
        alarm_->dispatch()->vtbl->Invoke(alarm_->dispatch(), 1, kMethod, nullptr, 0, &result, &ex);
    EXPECT_EQ(hr, 0);
    zep_excepinfo_clear(&ex);
    return Variant::Adopt(&result).ToBool();
  }

  Ref<Alarm> alarm_ = MakeRef<Alarm>();
};

TEST_F(EventTest, ByReferenceArgumentPassesFromSinkToSink) {
  std::vector<int16_t> seen1, seen2;
  Sink first([&](zep_variant* args, uint32_t n, zep_excepinfo*) {
    seen1.push_back(CancelOf(args, n));
    CancelOf(args, n) = -1;
    return 0;
  });
  Sink second([&](zep_variant* args, uint32_t n, zep_excepinfo*) {
    int16_t& cancel = CancelOf(args, n);
    seen2.push_back(cancel);
    cancel = cancel ? 0 : -1;
    return 0;
  });
  Connect(first);
  Connect(second);
  EXPECT_NE(first.cookie, second.cookie);
  EXPECT_EQ(first.refs, 2u);  // the source holds one reference to each sink

  EXPECT_FALSE(RingC());  // false → first sets true → second sees true, clears it
  EXPECT_EQ(seen1, std::vector<int16_t>{0});
  EXPECT_EQ(seen2, std::vector<int16_t>{-1});

  ASSERT_EQ(zep_unadvise(alarm_->dispatch(), second.cookie), 0);
  EXPECT_EQ(second.refs, 1u);
  EXPECT_TRUE(RingC());  // only the first sink is left
  EXPECT_EQ(second.calls.size(), 1u);
  EXPECT_EQ(first.calls, (std::vector<int32_t>{1, 1}));

  EXPECT_EQ(zep_unadvise(alarm_->dispatch(), second.cookie), kNoConnection);
  alarm_ = nullptr;
  EXPECT_EQ(first.refs, 1u);  // the source let its sinks go when it went
}

TEST_F(EventTest, FailingSinkDoesNotStopTheNext) {
  for (int32_t failure : {err::kException, err::kMemberNotFound}) {
    Ref<Alarm> alarm = MakeRef<Alarm>();
    Sink failing([&](zep_variant*, uint32_t, zep_excepinfo* ex) {
      if (failure == err::kException && ex != nullptr) {
        ex->scode = 5;
        ex->source = zep_string_alloc("Sink");
        ex->description = zep_string_alloc("The sink failed");  // the raiser frees it
      }
      return failure;
    });
    Sink next([](zep_variant* args, uint32_t n, zep_excepinfo*) {
      CancelOf(args, n) = -1;
      return 0;
    });
    ASSERT_EQ(zep_advise(alarm->dispatch(), failing.dispatch(), &failing.cookie), 0);
    ASSERT_EQ(zep_advise(alarm->dispatch(), next.dispatch(), &next.cookie), 0);
    EXPECT_TRUE(alarm->Ring()) << failure;
    EXPECT_EQ(next.calls.size(), 1u);
  }
}

TEST_F(EventTest, SinkMayDisconnectItselfDuringTheEvent) {
  Sink leaving([&](zep_variant*, uint32_t, zep_excepinfo*) {
    return zep_unadvise(alarm_->dispatch(), leaving.cookie);
  });
  Sink staying([](zep_variant*, uint32_t, zep_excepinfo*) { return 0; });
  Connect(leaving);
  Connect(staying);
  RingC();
  EXPECT_EQ(leaving.calls.size(), 1u);
  EXPECT_EQ(staying.calls.size(), 1u);  // the walk went on past the one that left
  EXPECT_EQ(leaving.refs, 1u);
  RingC();
  EXPECT_EQ(leaving.calls.size(), 1u);
  EXPECT_EQ(staying.calls.size(), 2u);
}

TEST_F(EventTest, SinkMayDropTheLastReferenceToTheSource) {
  Alarm* raw = alarm_.get();
  Sink dropper([&](zep_variant*, uint32_t, zep_excepinfo*) {
    alarm_ = nullptr;
    return 0;
  });
  Sink after([](zep_variant*, uint32_t, zep_excepinfo*) { return 0; });
  Connect(dropper);
  Connect(after);
  raw->Ring();
  EXPECT_FALSE(alarm_);
  EXPECT_EQ(after.calls.size(), 1u);
  EXPECT_EQ(dropper.refs, 1u);
  EXPECT_EQ(after.refs, 1u);
}

TEST_F(EventTest, ConnectionsThatCannotBeMade) {
  Sink sink([](zep_variant*, uint32_t, zep_excepinfo*) { return 0; });
  uint32_t cookie = 0;
  Ref<Quiet> quiet = MakeRef<Quiet>();
  EXPECT_EQ(zep_advise(quiet->dispatch(), sink.dispatch(), &cookie), err::kNoInterface);
  EXPECT_EQ(zep_advise(alarm_->dispatch(), nullptr, &cookie), err::kPointer);
  // A source that is not one of our objects cannot be connected to.
  EXPECT_EQ(zep_advise(sink.dispatch(), sink.dispatch(), &cookie), err::kPointer);
  EXPECT_EQ(zep_unadvise(alarm_->dispatch(), 12345), kNoConnection);
  EXPECT_EQ(sink.refs, 1u);
}

// ---- lifetimes -------------------------------------------------------------------------

TEST_F(LiveObjectCheck, WeakReferenceReadsNullOnceTheTargetGoes) {
  long before = Object::LiveCount();
  Ref<Quiet> target = MakeRef<Quiet>();
  EXPECT_EQ(Object::LiveCount(), before + 1);
  WeakRef<Quiet> weak(target);
  WeakRef<Quiet> copy = weak;
  EXPECT_EQ(weak.Lock(), target);
  {
    Ref<Quiet> locked = copy.Lock();  // a locked reference keeps it alive
    target = nullptr;
    EXPECT_TRUE(weak.Lock());
  }
  EXPECT_FALSE(weak.Lock());
  EXPECT_FALSE(copy.Lock());
  EXPECT_FALSE(WeakRef<Quiet>().Lock());
  EXPECT_EQ(Object::LiveCount(), before);
}

TEST_F(LiveObjectCheck, LibraryCanUnloadOnlyWithoutLiveObjects) {
  ASSERT_EQ(Object::LiveCount(), 0) << "an earlier test leaked objects";
  EXPECT_EQ(DllCanUnloadNow(), 0);
  Ref<Quiet> alive = MakeRef<Quiet>();
  EXPECT_EQ(DllCanUnloadNow(), 1);
}

}  // namespace
}  // namespace zep
