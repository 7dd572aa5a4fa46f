// Builds the argument list of one event. By-value arguments are owned here;
// by-reference ones point at the raiser's own variables, so that what the
// sinks leave there is what the raiser reads after the event.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_EVENT_ARGS_H_
#define ZEPPROC_PLATFORM_AUTOMATION_EVENT_ARGS_H_

#include <deque>
#include <string_view>
#include <vector>

#include "zepproc/variant.hpp"

namespace zep {

class EventArgs {
 public:
  EventArgs& Value(Variant v) {
    values_.push_back(std::move(v));
    raw_.push_back(values_.back().raw());
    return *this;
  }
  EventArgs& I4(int32_t v) { return Value(Variant::I4(v)); }
  EventArgs& R4(float v) { return Value(Variant::R4(v)); }
  EventArgs& Text(std::string_view v) { return Value(Variant::Text(v)); }
  // A by-reference Boolean held as -1 / 0.
  EventArgs& BoolRef(int16_t* v) { return Ref(ZEP_VT_BOOL, v); }
  // A by-reference object; a sink that replaces it releases the old reference.
  EventArgs& ObjectRef(zep_dispatch** v) { return Ref(ZEP_VT_DISPATCH, v); }

  zep_variant* data() { return raw_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(raw_.size()); }

 private:
  EventArgs& Ref(uint16_t vt, void* p) {
    zep_variant r{};
    r.vt = static_cast<uint16_t>(vt | ZEP_VT_BYREF);
    r.byref = p;
    raw_.push_back(r);
    return *this;
  }
  std::deque<Variant> values_;  // stable addresses; raw_ borrows from them
  std::vector<zep_variant> raw_;
};

}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_EVENT_ARGS_H_
