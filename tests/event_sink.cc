/*
 * Implements EventSink over a hand-built dispatch object: the constructor points a shared static
 * vtable at Invoke and Advises the source, and the destructor Unadvises with the returned cookie.
 * Invoke finds its EventSink through the CSink wrapper, records the event, logs it and then runs
 * the hook.
 */
#include "event_sink.h"

namespace zep::test {

namespace {
// Reference counts are not kept, so the source's AddRef and Release never free the CSink.
uint32_t NoRef(zep_dispatch*) { return 1; }  // lives as long as its EventSink
int32_t NoIds(zep_dispatch*, const char*, int32_t*) { return static_cast<int32_t>(0x80020006u); }
}  // namespace

int32_t EventSink::Invoke(zep_dispatch* self, int32_t dispid, uint16_t, zep_variant* args,
                          uint32_t nargs, zep_variant*, zep_excepinfo*) {
  // This cast works because base is the first member of CSink, and the address of base is what was
  // advised.
  EventSink* s = reinterpret_cast<CSink*>(self)->owner;
  ReceivedEvent e{dispid, {}};
  for (uint32_t i = 0; i < nargs; ++i) e.args.push_back(Variant::CopyOf(args[i]));
  s->events_.push_back(std::move(e));
  Log().push_back(s->label_ + ":" + std::to_string(dispid));
  // The hook runs only after the event has been recorded and logged.
  if (s->hook_) s->hook_(dispid, args, nargs);
  return 0;
}

EventSink::EventSink(Object* source, std::string label)
    : source_(source), label_(std::move(label)) {
  static const zep_dispatch_vtbl vtbl = {NoRef, NoRef, NoIds, &EventSink::Invoke};
  c_.base.vtbl = &vtbl;
  c_.owner = this;
  cookie_ = source_->Advise(DispatchPtr(&c_.base));
}

EventSink::~EventSink() { source_->Unadvise(cookie_); }

std::vector<int32_t> EventSink::ids() const {
  std::vector<int32_t> out;
  for (const auto& e : events_) out.push_back(e.id);
  return out;
}

std::vector<ReceivedEvent> EventSink::Of(int32_t id) const {
  std::vector<ReceivedEvent> out;
  for (const auto& e : events_) {
    if (e.id == id) out.push_back(e);
  }
  return out;
}

std::vector<std::string>& EventSink::Log() {
  static std::vector<std::string> log;
  return log;
}

void SetBoolRef(zep_variant& arg, bool value) {
  // Anything but a by-reference Boolean is left unchanged; true is written as -1.
  if ((arg.vt & ZEP_VT_BYREF) && (arg.vt & ~ZEP_VT_BYREF) == ZEP_VT_BOOL) {
    *static_cast<int16_t*>(arg.byref) = value ? -1 : 0;
  }
}

}  // namespace zep::test
