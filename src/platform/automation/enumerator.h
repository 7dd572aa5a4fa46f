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

// Walks any enumerator (ours or a foreign one) and calls f for each element.
template <class F>
void ForEach(const DispatchPtr& enumerator, F&& f);

}  // namespace zep

#include "platform/automation/dispatch.h"

namespace zep {
template <class F>
void ForEach(const DispatchPtr& enumerator, F&& f) {
  for (;;) {
    std::vector<Variant> none;
    zep_variant result{};
    zep_excepinfo ex{};
    int32_t hr =
        enumerator.get()->vtbl->Invoke(enumerator.get(), 1, kMethod, nullptr, 0, &result, &ex);
    zep_excepinfo_clear(&ex);
    Variant v = Variant::Adopt(&result);
    if (hr != 0) break;
    f(v);
  }
}
}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_ENUMERATOR_H_
