/*
 * A flat list of name and value pairs; lookups scan in order and compare names without regard to
 * case.
 */
#include "object_model/field_record.h"

#include "platform/automation/dispatch.h"

namespace zep {

const Variant* FieldRecord::Find(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    // The first match wins, which matters only if Add was handed a duplicate name.
    if (EqualsNoCase(n, name)) return &v;
  }
  return nullptr;
}

std::string FieldRecord::Text(std::string_view name) const {
  const Variant* v = Find(name);
  return v ? v->ToText() : std::string();
}

Variant FieldRecord::Value(std::string_view name) const {
  const Variant* v = Find(name);
  return v ? *v : Variant();
}

void FieldRecord::SetValue(std::string_view name, const Variant& value) {
  if (const Variant* v = Find(name)) {
    *const_cast<Variant*>(v) = value;
    return;
  }
  if (fields_.empty()) fields_.reserve(8);  // a task's record holds eight
  fields_.emplace_back(std::string(name), value);
}

}  // namespace zep
