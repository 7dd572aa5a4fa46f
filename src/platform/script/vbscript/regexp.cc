/*
 * Implements the scripting RegExp object. RegExpObj keeps the pattern and flags, and compiles them
 * into a std::regex on the first Test, Execute or Replace after any change that affects
 * compilation. Every match or replace runs through OnBigStack on a thread with a large stack.
 * Execute wraps each match in a MatchObj and collects them in a ListObj; SubMatches is another
 * ListObj. Each Invoke picks its member by case-insensitive name, and a property put takes its
 * value from the last argument.
 */
#include "platform/script/vbscript/regexp.h"

#include <pthread.h>

#include <functional>
#include <regex>

#include "platform/automation/dispatch.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

namespace {

// size_t{512} << 20 is 536870912 bytes.
constexpr size_t kMatcherStack = size_t{512} << 20;  // reserved, touched only as used

// Runs `fn` on a thread with a stack of kMatcherStack bytes; exceptions come
// back to the caller.
void OnBigStack(const std::function<void()>& fn) {
  // `job` lives on the caller's stack and outlives the thread, because the caller joins before
  // returning.
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } job{&fn, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kMatcherStack);
  pthread_t th;
  // A lambda with no captures converts to the plain function pointer that pthread_create takes.
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      (*j->fn)();
    } catch (...) {
      // An exception cannot cross threads, so it is kept here and rethrown after the join.
      j->error = std::current_exception();
    }
    return nullptr;
  };
  int rc = pthread_create(&th, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // If no thread can be created, `fn` runs on the current stack.
    fn();  // no thread to be had: run here
    return;
  }
  pthread_join(th, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

bool Is(std::string_view a, const char* b) { return EqualsNoCase(a, b); }

VbError NoMember(const char* cls, std::string_view name) {
  return VbError(rt::kNotSupported,
                 std::string("Object doesn't support this property or method: '") + cls + "." +
                     std::string(name) + "'");
}

// A read returns `v`; any Let or Set throws not-supported.
Value ReadOnly(const char* cls, std::string_view name, uint16_t kind, Value v) {
  if (kind & (kLetProp | kSetProp)) throw NoMember(cls, name);
  return v;
}

struct MatchData {
  std::string value;
  int32_t first_index = 0;  // characters from the start
  std::vector<Value> subs;  // Empty for a group that took no part
};

class ListObj : public Obj {
 public:
  ListObj(const char* type, std::vector<Value> items) : type_(type), items_(std::move(items)) {}
  std::string TypeName() const override { return type_; }
  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override {
    if (Is(name, "Count"))
      return ReadOnly(type_, name, kind, Value::Long(static_cast<int32_t>(items_.size())));
    // An empty name is the default member, so `m(0)` and `m.Item(0)` are the same. Indexes run
    // from 0: with 3 items, index 3 raises "no item 3".
    if (name.empty() || Is(name, "Item")) {
      if (args.size() != 1) Raise(rt::kWrongArgs);
      int32_t i = ToLong(*args[0]);
      if (i < 0 || static_cast<size_t>(i) >= items_.size())
        Raise(rt::kInvalidCall, "no item " + std::to_string(i));
      return items_[static_cast<size_t>(i)];
    }
    throw NoMember(type_, name);
  }
  std::vector<Value> Elements() override { return items_; }

 private:
  const char* type_;
  std::vector<Value> items_;
};

class MatchObj : public Obj {
 public:
  explicit MatchObj(MatchData d) : d_(std::move(d)) {}
  std::string TypeName() const override { return "IMatch2"; }
  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override {
    if (name.empty() || Is(name, "Value"))
      return ReadOnly("Match", name, kind, Value::Str(d_.value));
    if (Is(name, "FirstIndex")) return ReadOnly("Match", name, kind, Value::Long(d_.first_index));
    if (Is(name, "Length")) {
      // Length counts characters with CharCount, in the same units as FirstIndex.
      return ReadOnly("Match", name, kind, Value::Long(static_cast<int32_t>(CharCount(d_.value))));
    }
    if (Is(name, "SubMatches")) {
      auto list = std::make_shared<ListObj>("ISubMatches", d_.subs);
      // `SubMatches(i)` with arguments is indexed at once through the list's default member.
      if (!args.empty()) return list->Invoke("", kind, args);  // SubMatches(i)
      return Value::Object(std::move(list));
    }
    throw NoMember("Match", name);
  }

 private:
  MatchData d_;
};

class RegExpObj : public Obj {
 public:
  std::string TypeName() const override { return "IRegExp2"; }

  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override {
    // A put stores the value and then returns it as a read would.
    bool put = (kind & (kLetProp | kSetProp)) != 0;
    if (Is(name, "Pattern")) {
      if (put) {
        pattern_ = ToStr(*args.back());
        // Changing Pattern, IgnoreCase or MultiLine forces a recompile. Global is not compiled in;
        // it only controls how many matches are taken.
        compiled_ = false;
      }
      return Value::Str(pattern_);
    }
    if (Is(name, "Global")) {
      if (put) global_ = ToBool(*args.back());
      return Value::Bool(global_);
    }
    if (Is(name, "IgnoreCase")) {
      if (put) {
        ignore_case_ = ToBool(*args.back());
        compiled_ = false;
      }
      return Value::Bool(ignore_case_);
    }
    if (Is(name, "MultiLine")) {
      if (put) {
        multiline_ = ToBool(*args.back());
        compiled_ = false;
      }
      return Value::Bool(multiline_);
    }
    // Test, Execute and Replace are methods, so any other put is not supported.
    if (put) throw NoMember("RegExp", name);
    if (Is(name, "Test")) {
      Need(args, 1);
      std::string s = ToStr(*args[0]);
      bool hit = false;
      Search(s, [&](const std::smatch&) {
        hit = true;
        // Returning false stops after the first match.
        return false;
      });
      return Value::Bool(hit);
    }
    if (Is(name, "Execute")) {
      Need(args, 1);
      std::string s = ToStr(*args[0]);
      std::vector<Value> matches;
      Search(s, [&](const std::smatch& m) {
        MatchData d;
        d.value = m.str(0);
        d.first_index =
            static_cast<int32_t>(CharIndex(s, static_cast<size_t>(m[0].first - s.cbegin())));
        for (size_t i = 1; i < m.size(); ++i) {
          // A group that took no part in the match becomes Empty.
          d.subs.push_back(m[i].matched ? Value::Str(m.str(i)) : Value());
        }
        matches.push_back(Value::Object(std::make_shared<MatchObj>(std::move(d))));
        // When Global is off, collection stops after the first match.
        return global_;
      });
      return Value::Object(std::make_shared<ListObj>("IMatchCollection2", std::move(matches)));
    }
    if (Is(name, "Replace")) {
      Need(args, 2);
      std::string s = ToStr(*args[0]);
      std::string with = ToStr(*args[1]);
      Compile();
      std::string out;
      OnBigStack([&] {
        // Without Global only the first match is replaced. `with` follows ECMAScript format rules,
        // such as $1.
        auto flags = global_ ? std::regex_constants::format_default
                             : std::regex_constants::format_first_only;
        try {
          out = std::regex_replace(s, re_, with, flags);
        } catch (const std::regex_error& e) {
          throw MatchError(e);
        }
      });
      return Value::Str(std::move(out));
    }
    throw NoMember("RegExp", name);
  }

 private:
  static void Need(const std::vector<Value*>& args, size_t n) {
    if (args.size() != n) Raise(rt::kWrongArgs);
  }

  void Compile() {
    if (compiled_) return;
    auto flags = std::regex_constants::ECMAScript;
    if (ignore_case_) flags |= std::regex_constants::icase;
    if (multiline_) flags |= std::regex_constants::multiline;
    try {
      // A bad pattern throws and leaves compiled_ false, so the next call tries to compile it
      // again.
      re_ = std::regex(pattern_, flags);
    } catch (const std::regex_error& e) {
      throw VbError(5017,
                    "Syntax error in regular expression: '" + pattern_ + "' (" + e.what() + ")");
    }
    compiled_ = true;
  }

  // Matching may fail too: a pattern that backtracks past the library's
  // limits raises a regex_error of its own.
  static VbError MatchError(const std::regex_error& e) {
    return VbError(rt::kInvalidCall, std::string("Invalid procedure call or argument: the regular "
                                                 "expression could not be matched (") +
                                         e.what() + ")");
  }

  // Calls `each` for the matches in order while it returns true.
  void Search(const std::string& s, const std::function<bool(const std::smatch&)>& each) {
    Compile();
    OnBigStack([&] {
      auto begin = s.cbegin();
      std::smatch m;
      auto flags = std::regex_constants::match_default;
      auto search = [&] {
        try {
          return std::regex_search(begin, s.cend(), m, re_, flags);
        } catch (const std::regex_error& e) {
          throw MatchError(e);
        }
      };
      while (search()) {
        if (!each(m)) return;
        // After an empty match the search moves on one position, so it cannot repeat forever. For
        // example, `x*` on "ab" matches empty at 0, 1 and 2, then stops at the end.
        auto next = m[0].second;
        if (m[0].length() == 0) {
          if (next == s.cend()) return;
          ++next;
        }
        begin = next;
        // match_prev_avail tells the matcher that text exists before `begin`, so ^ and \b judge
        // the later searches correctly.
        flags |= std::regex_constants::match_prev_avail;
      }
    });
  }

  std::string pattern_;
  bool global_ = false, ignore_case_ = false, multiline_ = false;
  bool compiled_ = false;
  // Valid only while compiled_ is true.
  std::regex re_;
};

}  // namespace

// Each call makes a new object with an empty pattern and all flags off.
Value NewRegExp() { return Value::Object(std::make_shared<RegExpObj>()); }

}  // namespace zep::vbs
