// The standard enumerator that NewEnum members return: a snapshot of the
// elements taken when it was made, walked with Next (1), Skip (2), Reset (3)
// and Clone (4). Next answers S_FALSE and an empty value past the end.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_ENUMERATOR_H_
#define ZEPPROC_PLATFORM_AUTOMATION_ENUMERATOR_H_

#include <vector>

#include "platform/automation/class_info.h"
#include "zepproc/object.hpp"

namespace zep {

class Enumerator : public Object {
 public:
  explicit Enumerator(std::vector<Variant> items, size_t pos = 0)
      : items_(std::move(items)), pos_(pos) {}

  const ClassInfo& class_info() const noexcept override;

  // The next element, or false past the end.
  bool Next(Variant* out);
  void Skip(int32_t count);
  void Reset() { pos_ = 0; }
  Ref<Enumerator> Clone() const { return MakeRef<Enumerator>(items_, pos_); }

 private:
  std::vector<Variant> items_;
  size_t pos_;
};

}  // namespace zep

#include "platform/automation/members.h"

namespace zep {

// The enumeration protocol, as every enumerator answers it (ours, and those
// of plugins): Next answers S_FALSE and EMPTY past the last element, so it
// needs more than a call.
inline constexpr MemberInfo kEnumeratorMembers[] = {
    Custom<Enumerator,
           [](Enumerator& e, CallArgs& a) {
             Variant v;
             if (!e.Next(&v)) a.set_status(1);
             return v;
           }>("Next", 1, kMethod, {}, ZEP_VT_VARIANT),
    Method<&Enumerator::Skip>("Skip", 2, {"Count"}),
    Method<&Enumerator::Reset>("Reset", 3),
    Method<&Enumerator::Clone>("Clone", 4),
};
inline constexpr int32_t kEnumNext = IdOf(kEnumeratorMembers, "Next");
inline constexpr int32_t kEnumReset = IdOf(kEnumeratorMembers, "Reset");

// Walks any enumerator (ours or a foreign one) and calls f for each element.
template <class F>
void ForEach(const DispatchPtr& enumerator, F&& f) {
  for (;;) {
    std::vector<Variant> none;
    zep_variant result{};
    zep_excepinfo ex{};
    int32_t hr = enumerator.get()->vtbl->Invoke(enumerator.get(), kEnumNext, kMethod, nullptr, 0,
                                                &result, &ex);
    zep_excepinfo_clear(&ex);
    Variant v = Variant::Adopt(&result);
    if (hr != 0) break;
    f(v);
  }
}
}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_ENUMERATOR_H_
