// Execution of the statement nodes.
#include <cmath>

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/obj.h"
#include "platform/script/vbscript/stmt.h"

namespace zep::vbs {

namespace {

// Conditions: Null counts as False.
bool Truth(const Value& v) { return v.t != VT::kNull && ToBool(v); }

// Loops pass Exit For / Exit Do on to the loop they belong to.
bool LeaveLoop(Flow r, Flow mine, Flow* out) {
  // Returns true when the loop must stop. The loop's own exit kind is consumed and becomes
  // kNormal, and any other flow, such as Exit Function, is passed outward. For example, Exit For
  // inside a Do inside a For makes the Do return kExitFor, and the For turns it into kNormal.
  if (r == Flow::kNormal) return false;
  *out = r == mine ? Flow::kNormal : r;
  return true;
}

// The limit is 2^26 = 67,108,864 elements across all dimensions.
constexpr size_t kMaxArrayItems = size_t{1} << 26;

std::shared_ptr<Array> MakeArray(const std::vector<int32_t>& ub) {
  auto a = std::make_shared<Array>();
  size_t n = 1;
  for (int32_t u : ub) {
    // An upper bound of -1 gives a dimension with zero elements; anything lower raises.
    if (u < -1) Raise(rt::kSubscript, "an upper bound below -1");
    n *= static_cast<size_t>(u + 1);
    // The product is checked after each dimension, so it is refused as soon as it passes the
    // limit.
    if (n > kMaxArrayItems) {
      throw VbError(rt::kOutOfMemory, "Out of memory: an array of more than " +
                                          std::to_string(kMaxArrayItems) + " elements");
    }
  }
  a->ubound = ub;
  // With no bounds the array has no dimensions and no items, as after Dim a() or Erase of a
  // dynamic array.
  a->items.resize(ub.empty() ? 0 : n);
  return a;
}

}  // namespace

Flow CallStmt::Exec(Frame& f) {
  call->Eval(f);
  return Flow::kNormal;
}

Flow AssignStmt::Exec(Frame& f) {
  // append caches the shape check: -1 means not yet checked, 0 means an ordinary assignment, and 1
  // means a Let of the form s = s & y.
  if (append < 0) {
    append = 0;
    auto* t = dynamic_cast<NameExpr*>(target.get());
    auto* b = dynamic_cast<BinaryExpr*>(value.get());
    if (!set && t != nullptr && b != nullptr && b->op == Op::kConcat) {
      auto* n = dynamic_cast<NameExpr*>(b->a.get());
      append = (n != nullptr && n->key == t->key) ? 1 : 0;
    }
  }
  if (append == 1) {
    auto* b = static_cast<BinaryExpr*>(value.get());
    // The in-place append applies only while the variable holds a string; otherwise the whole
    // expression is evaluated and assigned normally. Either way y is evaluated only once.
    if (Value* p = target->Ref(f); p != nullptr && p->t == VT::kString) {
      Value y = b->b->Eval(f);
      AppendInPlace(*p, y);
      return Flow::kNormal;
    }
  }
  target->Assign(f, value->Eval(f), set);
  return Flow::kNormal;
}

Flow DimStmt::Exec(Frame& f) {
  Value* p = target->Ref(f);
  if (p == nullptr) Raise(rt::kIllegalAssign, "ReDim needs a variable");
  std::vector<int32_t> ub;
  for (auto& b : bounds) ub.push_back(ToLong(b->Eval(f)));
  // Dim makes a new array, fixed when it has bounds, and replaces whatever the variable held.
  if (!redim) {
    Value v;
    v.t = VT::kArray;
    v.a = MakeArray(ub);
    v.a->fixed = !ub.empty();
    *p = std::move(v);
    return Flow::kNormal;
  }
  // ReDim refuses arrays declared with bounds. Any other variable gets a fresh array that is not
  // fixed.
  if (p->t == VT::kArray && p->a->fixed) Raise(rt::kFixedArray);
  auto fresh = MakeArray(ub);
  // Preserve copies only from an array that has dimensions; otherwise the fresh array starts with
  // every item Empty.
  if (preserve && p->t == VT::kArray && !p->a->ubound.empty()) {
    const Array& old = *p->a;
    if (old.ubound.size() != ub.size())
      Raise(rt::kSubscript, "ReDim Preserve cannot change the number of dimensions");
    for (size_t k = 0; k + 1 < ub.size(); ++k) {
      if (old.ubound[k] != ub[k])
        Raise(rt::kSubscript, "ReDim Preserve can change only the last dimension");
    }
    // Row-major with the last subscript fastest: copy each row's common part.
    size_t rows =
        old.ubound.size() == 1 ? 1 : old.items.size() / static_cast<size_t>(old.ubound.back() + 1);
    size_t old_w = static_cast<size_t>(old.ubound.back() + 1),
           new_w = static_cast<size_t>(ub.back() + 1);
    size_t w = std::min(old_w, new_w);
    // For example, going from bounds {1, 2} to {1, 4} gives rows = 6 / 3 = 2, old_w 3, new_w 5 and
    // w 3. Element (r, c) then moves from r * 3 + c to r * 5 + c. Shrinking to {1, 0} keeps only
    // column 0.
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < w; ++c) fresh->items[r * new_w + c] = old.items[r * old_w + c];
    }
  }
  Value v;
  v.t = VT::kArray;
  v.a = std::move(fresh);
  *p = std::move(v);
  return Flow::kNormal;
}

Flow EraseStmt::Exec(Frame& f) {
  Value* p = target->Ref(f);
  if (p == nullptr || p->t != VT::kArray) Raise(rt::kTypeMismatch, "Erase needs an array");
  // A fixed array keeps its shape with every element reset to Empty, while a dynamic one loses its
  // dimensions.
  if (p->a->fixed) {
    for (auto& v : p->a->items) v = Value();
  } else {
    p->a = MakeArray({});
  }
  return Flow::kNormal;
}

Flow IfStmt::Exec(Frame& f) {
  for (auto& [cond, body] : branches) {
    // Only the first true branch runs, and a Null condition counts as false.
    if (Truth(cond->Eval(f))) return f.in->ExecBlock(body, f);
  }
  return f.in->ExecBlock(otherwise, f);
}

Flow SelectStmt::Exec(Frame& f) {
  Value v = subject->Eval(f);
  for (auto& [tests, body] : cases) {
    for (auto& t : tests) {
      bool hit = false, null = false;
      if (t.kind == CaseTest::kValue) {
        // A test whose comparison Compare reports as Null never matches.
        hit = Compare(v, t.a->Eval(f), false, &null) == 0 && !null;
      } else if (t.kind == CaseTest::kRange) {
        Value lo = t.a->Eval(f), hi = t.b->Eval(f);
        bool n1 = false, n2 = false;
        // A range includes both of its ends.
        hit = Compare(v, lo, false, &n1) >= 0 && Compare(v, hi, false, &n2) <= 0 && !n1 && !n2;
      } else {
        // The remaining test kind applies t.op with the subject on the left.
        hit = Truth(Binary(t.op, v, t.a->Eval(f)));
      }
      // The subject is evaluated once, and the tests are evaluated in order only until the first
      // one matches.
      if (hit) return f.in->ExecBlock(body, f);
    }
  }
  return f.in->ExecBlock(otherwise, f);
}

Flow ForStmt::Exec(Frame& f) {
  // The bounds and step are evaluated once, before the first pass, so changing them in the body
  // has no effect.
  Value start = from->Eval(f), end = to->Eval(f);
  Value st = step ? step->Eval(f) : Value::Integer(1);
  Value* counter = var->Ref(f);
  if (counter == nullptr) Raise(rt::kIllegalAssign, "the counter of For must be a variable");
  Flow out = Flow::kNormal;
  // Empty counts as integral alongside the integer subtypes.
  bool integral = (start.IsIntegral() || start.t == VT::kEmpty) &&
                  (end.IsIntegral() || end.t == VT::kEmpty) &&
                  (st.IsIntegral() || st.t == VT::kEmpty);
  if (integral) {
    // int64_t leaves room to compute a value past the 16- and 32-bit limits and test it before it
    // is stored.
    int64_t i = start.i, e = end.i, s = st.i;
    // The counter is a Long if any of start, end or step is a Long, and an Integer otherwise.
    VT type = (start.t == VT::kLong || end.t == VT::kLong || st.t == VT::kLong) ? VT::kLong
                                                                                : VT::kInteger;
    *counter = type == VT::kLong ? Value::Long(static_cast<int32_t>(i))
                                 : Value::Integer(static_cast<int16_t>(i));
    for (;;) {
      // A step of zero or more counts upward and ends once i exceeds e, while a negative step ends
      // once i drops below e. For example, For i = 1 To 3 runs with 1, 2 and 3, then stops at 4.
      if (s >= 0 ? i > e : i < e) break;
      if (LeaveLoop(f.in->ExecBlock(body, f), Flow::kExitFor, &out)) return out;
      f.in->Tick();
      // The body may change the counter: the next value follows from what it holds.
      counter = var->Ref(f);
      if (counter->t == type) {
        // If the body left the counter in the loop's type its integer is used directly; otherwise
        // the body's value is converted with ToLong.
        i = counter->i + s;
      } else {
        i = ToLong(*counter) + s;
      }
      // A value past the Integer range ends the loop quietly if it is also past the end. So For i
      // = 32760 To 32767 finishes at 32768 rather than raising, and only a loop that would go on
      // overflows.
      if (type == VT::kInteger && (i < -32768 || i > 32767)) {
        if (s >= 0 ? i > e : i < e) break;
        Raise(rt::kOverflow, "the For counter passed the range of an Integer");
      }
      if (i < INT32_MIN || i > INT32_MAX) {
        if (s >= 0 ? i > e : i < e) break;
        Raise(rt::kOverflow);
      }
      // When the counter still has the loop's type it is updated in place; otherwise it is
      // rewritten with that type.
      if (counter->t == type) {
        counter->i = i;
      } else {
        *counter = type == VT::kLong ? Value::Long(static_cast<int32_t>(i))
                                     : Value::Integer(static_cast<int16_t>(i));
      }
    }
    return Flow::kNormal;
  }
  double i = ToDouble(start), e = ToDouble(end), s = ToDouble(st);
  // put writes a Date when the start is a Date and a Double for anything else.
  VT type = start.t == VT::kCurrency || start.t == VT::kDate ? start.t : VT::kDouble;
  auto put = [&](double x) {
    if (type == VT::kDate)
      *counter = Value::Date(x);
    else
      *counter = Value::Dbl(x);
  };
  put(i);
  for (;;) {
    if (s >= 0 ? i > e : i < e) break;
    if (LeaveLoop(f.in->ExecBlock(body, f), Flow::kExitFor, &out)) return out;
    f.in->Tick();
    counter = var->Ref(f);
    // The next value follows from the counter as the body left it, as on the integer path.
    i = ToDouble(*counter) + s;
    put(i);
  }
  return Flow::kNormal;
}

Flow ForEachStmt::Exec(Frame& f) {
  Value g = group->Eval(f);
  std::vector<Value> items;
  if (g.t == VT::kArray) {
    // The items are copied before the first pass, so changes made to the array or collection in
    // the body do not change what is walked.
    items = g.a->items;
  } else if (g.t == VT::kObject) {
    if (!g.o) Raise(rt::kObjectNotSet, "For Each over Nothing");
    items = g.o->Elements();
  } else {
    Raise(rt::kNotCollection, "For Each needs an array or a collection");
  }
  Flow out = Flow::kNormal;
  for (auto& item : items) {
    // The variable's storage is fetched again for every item.
    Value* counter = var->Ref(f);
    if (counter == nullptr)
      Raise(rt::kIllegalAssign, "the variable of For Each must be a variable");
    *counter = std::move(item);
    if (LeaveLoop(f.in->ExecBlock(body, f), Flow::kExitFor, &out)) return out;
    f.in->Tick();
  }
  return Flow::kNormal;
}

Flow DoStmt::Exec(Frame& f) {
  Flow out = Flow::kNormal;
  for (;;) {
    // A pre-test loop checks before each pass and a post-test loop after it. The loop stops when
    // the truth of cond equals until, so Do While x stops once x is false and Do Until x stops
    // once x is true. Without a condition only an exit leaves the loop.
    if (cond && !at_end && Truth(cond->Eval(f)) == until) break;
    if (LeaveLoop(f.in->ExecBlock(body, f), Flow::kExitDo, &out)) return out;
    f.in->Tick();
    if (cond && at_end && Truth(cond->Eval(f)) == until) break;
  }
  return Flow::kNormal;
}

Flow WithStmt::Exec(Frame& f) {
  Value o = object->Eval(f);
  if (o.t != VT::kObject) Raise(rt::kObjectRequired, "With needs an object");
  // Nothing passes this check because it has object kind; using one of its members then raises in
  // CallMember.
  f.with.push_back(std::move(o));
  struct Pop {
    Frame& f;
    // The guard pops the With object even when the body raises, so the stack stays matched.
    ~Pop() { f.with.pop_back(); }
  } pop{f};
  return f.in->ExecBlock(body, f);
}

Flow OnErrorStmt::Exec(Frame& f) {
  // Both On Error forms clear err, and the frame records whether Resume Next is on.
  f.resume_next = resume_next;
  f.in->err.Clear();
  return Flow::kNormal;
}

Flow ConstStmt::Exec(Frame& f) {
  // A constant is stored in its target with a Let assignment.
  target->Assign(f, value->Eval(f), false);
  return Flow::kNormal;
}

}  // namespace zep::vbs
