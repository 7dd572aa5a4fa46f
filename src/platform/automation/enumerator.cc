#include "platform/automation/enumerator.h"

namespace zep {

namespace {
// Made on first use: a static build may enumerate from a static initialiser
// of its own, before this file's globals would be made.
const InterfaceInfo& EnumInterface() {
  static const InterfaceInfo info{"IEnumVARIANT", "{00020404-0000-0000-C000-000000000046}",
                                  InterfaceInfo::Rows(kEnumeratorMembers)};
  return info;
}
}  // namespace

bool Enumerator::Next(Variant* out) {
  if (pos_ >= items_.size()) {
    *out = Variant();
    return false;
  }
  *out = items_[pos_++];
  return true;
}

void Enumerator::Skip(int32_t count) {
  if (count < 0) throw Error::InvalidArgument("Skip takes a count of 0 or more");
  pos_ = std::min(items_.size(), pos_ + static_cast<size_t>(count));
}

const ClassInfo& Enumerator::class_info() const noexcept {
  static const ClassInfo info{"Enumerator", &EnumInterface(), nullptr, {}};
  return info;
}

}  // namespace zep
