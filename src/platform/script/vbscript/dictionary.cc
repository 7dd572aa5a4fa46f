/*
 * Implements the Dictionary object as three structures kept in step. keys_ and items_ are parallel
 * vectors in insertion order, and index_ maps a normalized key string to a position in both.
 * Invoke matches member names without regard to case and handles both reads and Let/Set writes.
 * Every lookup goes through KeyOf, so text_ (CompareMode) decides how strings are normalized.
 * Removal shifts both vectors and rebuilds index_ from scratch.
 */
#include "platform/script/vbscript/dictionary.h"

#include <unordered_map>

#include "platform/automation/dispatch.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

namespace {

class Dictionary : public Obj {
 public:
  std::string TypeName() const override { return "Dictionary"; }

  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override {
    bool put = (kind & (kLetProp | kSetProp)) != 0;
    auto is = [&](const char* n) { return EqualsNoCase(name, n); };
    // Item is also the default member, so d(k) and d(k) = v arrive here with an empty name. A
    // write carries the key then the value; a read carries only the key.
    if (name.empty() || is("Item")) {
      Need(args, put ? 2 : 1);
      std::string k = KeyOf(*args[0]);
      auto it = index_.find(k);
      if (put) {
        if (it == index_.end()) {
          Append(k, *args[0], *args[1]);
        } else {
          items_[it->second] = *args[1];
        }
        return Value();
      }
      // Reading a missing key inserts it with an Empty item and returns Empty, so a later Exists
      // on that key returns True.
      if (it == index_.end()) {
        Append(k, *args[0], Value());
        return Value();
      }
      return items_[it->second];
    }
    if (is("CompareMode")) {
      if (put) {
        // Keys already in index_ were normalized under the old mode, so changing the mode
        // afterwards would make lookups miss them. Any value other than 1 selects binary compare.
        if (!keys_.empty())
          Raise(rt::kInvalidCall, "CompareMode cannot change once the Dictionary holds keys");
        text_ = ToLong(*args.back()) == 1;
      }
      return Value::Long(text_ ? 1 : 0);
    }
    if (is("Key") && put) {
      Need(args, 2);
      std::string from = KeyOf(*args[0]), to = KeyOf(*args[1]);
      auto it = index_.find(from);
      if (it == index_.end()) Raise(rt::kInvalidCall, "Key: the Dictionary has no such key");
      if (index_.count(to))
        Raise(457, "This key is already associated with an element of this collection");
      // Renaming keeps the entry at the same position, so the order of Keys and Items does not
      // change. The new key is stored exactly as given.
      size_t i = it->second;
      index_.erase(it);
      index_[to] = i;
      keys_[i] = *args[1];
      return Value();
    }
    // Past this point no member is writable. Let or Set on any other name, and a read of Key, end
    // in Fail.
    if (put) Fail(name);
    if (is("Count")) return Value::Long(static_cast<int32_t>(keys_.size()));
    if (is("Add")) {
      Need(args, 2);
      std::string k = KeyOf(*args[0]);
      if (index_.count(k))
        Raise(457, "This key is already associated with an element of this collection");
      Append(k, *args[0], *args[1]);
      return Value();
    }
    if (is("Exists")) {
      Need(args, 1);
      return Value::Bool(index_.count(KeyOf(*args[0])) != 0);
    }
    if (is("Keys")) return ArrayOf(keys_);
    if (is("Items")) return ArrayOf(items_);
    if (is("Remove")) {
      Need(args, 1);
      auto it = index_.find(KeyOf(*args[0]));
      if (it == index_.end()) Raise(32811, "Element not found");
      size_t i = it->second;
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      // Erasing shifts every later position down by one, so index_ is rebuilt by recomputing the
      // key string of each remaining key.
      Reindex();
      return Value();
    }
    if (is("RemoveAll")) {
      keys_.clear();
      items_.clear();
      index_.clear();
      return Value();
    }
    Fail(name);
  }

  // For Each walks a copy of the keys in insertion order.
  std::vector<Value> Elements() override { return keys_; }

 private:
  [[noreturn]] static void Fail(std::string_view name) {
    throw VbError(
        rt::kNotSupported,
        "Object doesn't support this property or method: 'Dictionary." + std::string(name) + "'");
  }
  static void Need(const std::vector<Value*>& args, size_t n) {
    if (args.size() != n) Raise(rt::kWrongArgs);
  }

  std::string KeyOf(const Value& v) const {
    switch (v.t) {
      case VT::kString:
        // The one-letter prefix keeps kinds apart, so the string "1" and the number 1 never share
        // an entry. Under text compare strings are lower-cased here, so "A" and "a" map to the
        // same entry.
        return "s" + (text_ ? AsciiLower(v.s) : v.s);
      case VT::kObject:
        // Objects match by identity: the key is built from the object's address, not its contents.
        return "o" + std::to_string(reinterpret_cast<uintptr_t>(v.o.get()));
      case VT::kEmpty:
        return "e";
      case VT::kNull:
        return "n";
      case VT::kArray:
        Raise(rt::kTypeMismatch, "an array cannot be a key");
      default:
        return "d" + FormatDouble(ToDouble(v));
    }
  }

  void Append(const std::string& k, const Value& key, const Value& item) {
    // The position is read before the push, so it is the index where the new key and item land.
    index_[k] = keys_.size();
    keys_.push_back(key);
    items_.push_back(item);
  }

  void Reindex() {
    index_.clear();
    for (size_t i = 0; i < keys_.size(); ++i) index_[KeyOf(keys_[i])] = i;
  }

  static Value ArrayOf(const std::vector<Value>& items) {
    Value v;
    v.t = VT::kArray;
    v.a = std::make_shared<Array>();
    // An empty dictionary yields ubound {-1} and no items.
    v.a->ubound = {static_cast<int32_t>(items.size()) - 1};
    v.a->items = items;
    return v;
  }

  bool text_ = false;
  std::vector<Value> keys_, items_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace

Value NewDictionary() { return Value::Object(std::make_shared<Dictionary>()); }

}  // namespace zep::vbs
