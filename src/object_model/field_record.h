// The field record that Task, ExternalLink and AutoCompact carry: values by
// field name, names compared without regard to case. A name never stored
// reads as an empty value; storing replaces the value and keeps the name as
// first written. Records hold a handful of fields, so a flat list is fastest.
#ifndef ZEPPROC_OBJECT_MODEL_FIELD_RECORD_H_
#define ZEPPROC_OBJECT_MODEL_FIELD_RECORD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zepproc/variant.hpp"

namespace zep {

class FieldRecord {
 public:
  // The value stored under `name`, or an empty value.
  Variant Value(std::string_view name) const;
  // Adds a field to a record being filled, which must not hold `name` yet.
  void Add(std::string_view name, Variant&& value) {
    if (fields_.empty()) fields_.reserve(8);  // a task's record holds eight
    fields_.emplace_back(std::string(name), std::move(value));
  }
  // Stores a copy of `value` under `name`, adding or replacing.
  void SetValue(std::string_view name, const Variant& value);
  // Text of a field (empty for a missing one); conversion errors propagate.
  std::string Text(std::string_view name) const;
  // The stored value itself, or null for a missing field; valid until the
  // record changes.
  const Variant* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Variant>> fields_;
};

}  // namespace zep

#endif  // ZEPPROC_OBJECT_MODEL_FIELD_RECORD_H_
