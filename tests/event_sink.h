// A recording event sink for tests: a plain zep_dispatch, as any host would
// write one, that records every event it receives (id and argument values)
// and can run a hook that changes by-reference arguments.
#ifndef ZEPPROC_TESTS_EVENT_SINK_H_
#define ZEPPROC_TESTS_EVENT_SINK_H_

#include <functional>
#include <string>
#include <vector>

#include "zepproc/object.hpp"

namespace zep::test {

struct ReceivedEvent {
  int32_t id;
  std::vector<Variant> args;  // values as received (by-reference ones read through)
};

class EventSink {
 public:
  // Hook run for every event, with the raw arguments (by-reference ones can be
  // written through `args[i].byref`).
  using Hook = std::function<void(int32_t id, zep_variant* args, uint32_t nargs)>;

  // Connects to `source` under `label` (used by Log()) and disconnects when
  // destroyed.
  EventSink(Object* source, std::string label);
  ~EventSink();
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  void SetHook(Hook hook) { hook_ = std::move(hook); }
  const std::vector<ReceivedEvent>& events() const { return events_; }
  std::vector<int32_t> ids() const;
  // The events of id `id`.
  std::vector<ReceivedEvent> Of(int32_t id) const;

  // Shared log of several sinks, as "label:id" entries, to check the order
  // of events across sources.
  static std::vector<std::string>& Log();

 private:
  struct CSink {
    zep_dispatch base;
    EventSink* owner;
  };
  static int32_t Invoke(zep_dispatch* self, int32_t dispid, uint16_t flags, zep_variant* args,
                        uint32_t nargs, zep_variant* result, zep_excepinfo* ex);

  CSink c_;
  Ref<Object> source_;
  uint32_t cookie_ = 0;
  std::string label_;
  Hook hook_;
  std::vector<ReceivedEvent> events_;
};

// Sets a by-reference Boolean argument (Cancel, Skip).
void SetBoolRef(zep_variant& arg, bool value);

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_EVENT_SINK_H_
