// Evaluation of the expression nodes.
#include <string>

#include "platform/script/vbscript/builtins.h"
#include "platform/script/vbscript/class_obj.h"
#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

namespace {

// An assignment's value: Set takes an object reference; Let takes a plain
// value (an object's default value) and copies arrays.
Value Assignable(Value v, bool set) {
  if (set) {
    // Nothing is accepted here because it has object kind with no target. Anything that is not an
    // object raises.
    if (v.t != VT::kObject) Raise(rt::kObjectRequired, "Set needs an object or Nothing");
    return v;
  }
  if (v.t == VT::kObject) {
    if (!v.o) Raise(rt::kObjectNotSet, "use Set to assign Nothing");
    // Let of an object stores its default value, not the reference.
    return DefaultOf(v);
  }
  if (v.t == VT::kArray) return CopyForAssign(v);
  return v;
}

// Each subscript is evaluated left to right and converted with ToLong.
std::vector<int32_t> Subscripts(Frame& f, std::vector<ExprPtr>& args) {
  std::vector<int32_t> subs;
  subs.reserve(args.size());
  for (auto& a : args) subs.push_back(ToLong(a->Eval(f)));
  return subs;
}

// Evaluates arguments for a member call: variables by reference.
void EvalArgs(Frame& f, std::vector<ExprPtr>& args, std::vector<Value>& temps,
              std::vector<Value*>& ptrs) {
  // The extra slot leaves room for the assigned value that CallMember and CallExpr::Assign append.
  // Because of it, no push_back reallocates temps and invalidates the pointers already taken into
  // it.
  temps.reserve(args.size() + 1);
  for (auto& a : args) {
    // Any expression with storage (a local, a global or a field) is passed as a pointer to that
    // storage, so the callee can write through it. Every other expression is evaluated into a
    // temporary.
    if (Value* r = a->Ref(f)) {
      ptrs.push_back(r);
    } else {
      temps.push_back(a->Eval(f));
      ptrs.push_back(&temps.back());
    }
  }
}

// Applies call arguments to an evaluated value. An array is subscripted and an object's default
// member is called. Without arguments the value comes back unchanged, except as noted for objects.
Value Index(const Value& v, Frame& f, std::vector<ExprPtr>& args, bool parens) {
  if (v.t == VT::kArray) {
    if (args.empty()) return v;
    return v.a->items[v.a->Index(Subscripts(f, args))];
  }
  if (v.t == VT::kObject) {
    if (!v.o) Raise(rt::kObjectNotSet);
    // A bare object reference with no parentheses stays a reference, while obj() with empty
    // parentheses calls the default member.
    if (args.empty() && !parens) return v;
    std::vector<Value> temps;
    std::vector<Value*> ptrs;
    EvalArgs(f, args, temps, ptrs);
    return v.o->Invoke("", kCall | kGetProp, ptrs);
  }
  if (args.empty()) return v;
  Raise(rt::kTypeMismatch, "the value is neither an array nor an object");
}

Value* Storage(NameExpr& n, Frame& f) {
  // Locals are reached through the pointers held in the frame's slots, while globals and Me's
  // fields are addressed in place. Procedures, methods, builtins and constants have no storage and
  // give null.
  switch (n.r.where) {
    case Where::kLocal:
      return f.slots[static_cast<size_t>(n.r.index)];
    case Where::kGlobal:
      return &f.in->Global(n.r.index);
    case Where::kField:
      return &f.me->field(n.r.index);
    default:
      return nullptr;
  }
}

Value CallMember(Frame& f, const Value& obj, const std::string& name, uint16_t kind,
                 std::vector<ExprPtr>& args, const Value* extra) {
  if (obj.t != VT::kObject)
    Raise(rt::kObjectRequired, "'" + name + "' needs an object before the '.'");
  if (!obj.o) Raise(rt::kObjectNotSet, "'" + name + "' was used on Nothing");
  std::vector<Value> temps;
  std::vector<Value*> ptrs;
  EvalArgs(f, args, temps, ptrs);
  // The value being assigned goes after the arguments, where InvokeMember reads it with
  // args.back().
  if (extra != nullptr) {
    temps.push_back(*extra);
    ptrs.push_back(&temps.back());
  }
  // Only a call on the object that is the current Me goes in as inside, so Private members answer
  // it. The same class reached through any other reference goes through Invoke and is refused.
  if (auto* ci = dynamic_cast<ClassInstance*>(obj.o.get()); ci != nullptr && ci == f.me) {
    return ci->InvokeMember(AsciiLower(name), kind, ptrs, true);
  }
  return obj.o->Invoke(name, kind, ptrs);
}

Value WithObject(Frame& f) {
  // A leading dot refers to the object of the innermost With block.
  if (f.with.empty()) Raise(rt::kObjectRequired, "'.' outside a With block");
  return f.with.back();
}

}  // namespace

void Expr::Assign(Frame&, Value, bool) { Raise(rt::kIllegalAssign); }

Value NameExpr::Eval(Frame& f) {
  // The name is resolved on first use and the result is cached in r, so later evaluations skip
  // Resolve.
  if (r.where == Where::kUnresolved) r = f.in->Resolve(key, f, name);
  switch (r.where) {
    case Where::kLocal:
      return *f.slots[static_cast<size_t>(r.index)];
    case Where::kGlobal:
      return f.in->Global(r.index);
    case Where::kField:
      return f.me->field(r.index);
    case Where::kProc: {
      std::vector<ExprPtr> none;
      // A procedure named without arguments is called with none.
      return f.in->CallProc(r.proc, f, none, nullptr);
    }
    case Where::kMethod: {
      std::vector<Value*> none;
      // A member name used alone inside a class calls that member on Me with Private access.
      return f.me->InvokeMember(key, kCall | kGetProp, none, true);
    }
    case Where::kBuiltin: {
      std::vector<Value> none;
      return CallBuiltin(r.index, f, none);
    }
    case Where::kConst:
      return ConstantAt(r.index);
    // Any other resolution yields Empty.
    default:
      break;
  }
  return Value();
}

void NameExpr::Assign(Frame& f, Value v, bool set) {
  if (r.where == Where::kUnresolved) r = f.in->Resolve(key, f, name);
  if (Value* p = Storage(*this, f)) {
    *p = Assignable(std::move(v), set);
    return;
  }
  // Assigning to a property name inside a class goes to its Property Let or Set, with the value as
  // the only argument.
  if (r.where == Where::kMethod) {
    std::vector<Value*> args{&v};
    f.me->InvokeMember(key, set ? kSetProp : kLetProp, args, true);
    return;
  }
  Raise(rt::kIllegalAssign, "'" + name + "' is not a variable");
}

Value* NameExpr::Ref(Frame& f) {
  if (r.where == Where::kUnresolved) r = f.in->Resolve(key, f, name);
  return Storage(*this, f);
}

Value MeExpr::Eval(Frame& f) {
  if (f.me == nullptr) Raise(rt::kObjectRequired, "'Me' outside a class");
  // During the destructor's Class_Terminate the shared count is already zero, so lock fails and Me
  // raises.
  auto self = f.me->weak_from_this().lock();
  if (!self) Raise(rt::kObjectNotSet, "'Me' while the object is being destroyed");
  return Value::Object(std::move(self));
}

Value MemberExpr::Eval(Frame& f) {
  Value o = obj ? obj->Eval(f) : WithObject(f);
  std::vector<ExprPtr> none;
  return CallMember(f, o, name, kCall | kGetProp, none, nullptr);
}

void MemberExpr::Assign(Frame& f, Value v, bool set) {
  Value o = obj ? obj->Eval(f) : WithObject(f);
  // Let of an object value is reduced to its default value before the call, while Set passes the
  // reference unchanged.
  if (!set && v.t == VT::kObject) v = Assignable(std::move(v), false);
  std::vector<ExprPtr> none;
  CallMember(f, o, name, set ? kSetProp : kLetProp, none, &v);
}

Value CallExpr::Eval(Frame& f) {
  if (auto* n = dynamic_cast<NameExpr*>(target.get())) {
    // A name in call form may be a procedure, a Me member, a builtin, or a variable or value to
    // index.
    if (n->r.where == Where::kUnresolved) n->r = f.in->Resolve(n->key, f, n->name);
    switch (n->r.where) {
      case Where::kProc:
        return f.in->CallProc(n->r.proc, f, args, nullptr);
      case Where::kMethod: {
        std::vector<Value> temps;
        std::vector<Value*> ptrs;
        EvalArgs(f, args, temps, ptrs);
        return f.me->InvokeMember(n->key, kCall | kGetProp, ptrs, true);
      }
      case Where::kBuiltin: {
        std::vector<Value> vals;
        vals.reserve(args.size());
        // Builtins take plain values, never references.
        for (auto& a : args) vals.push_back(a->Eval(f));
        return CallBuiltin(n->r.index, f, vals);
      }
      case Where::kLocal:
        // Inside Function F, F(…) calls F again; F alone is its result.
        if (n->r.index == 0 && f.proc != nullptr && (parens || !args.empty()) &&
            (f.proc->kind == ProcKind::kFunction || f.proc->kind == ProcKind::kGet) &&
            n->key == f.proc->key && (!args.empty() || f.proc->params.empty())) {
          // Local slot 0 inside a Function or Property Get is its result variable. In Function
          // Fact(n), Fact(n - 1) recurses while Fact alone reads the result. Fact() with
          // parentheses recurses only when the function has no parameters. A class member recurses
          // through Me so that Private members still resolve.
          if (f.proc->owner != nullptr) {
            std::vector<Value> temps;
            std::vector<Value*> ptrs;
            EvalArgs(f, args, temps, ptrs);
            return f.me->InvokeMember(n->key, kCall | kGetProp, ptrs, true);
          }
          return f.in->CallProc(f.proc, f, args, nullptr);
        }
        [[fallthrough]];
      default: {
        // With neither parentheses nor arguments, an object value is still asked for its default
        // member, because it goes through Index with parens set.
        if (!parens && args.empty()) {
          Value v = n->Eval(f);
          if (v.t == VT::kObject && v.o) return Index(v, f, args, true);
          return v;
        }
        // A variable is indexed where it is stored; any other name is evaluated first.
        Value* p = Storage(*n, f);
        if (p != nullptr) return Index(*p, f, args, parens);
        return Index(n->Eval(f), f, args, parens);
      }
    }
  }
  if (auto* m = dynamic_cast<MemberExpr*>(target.get())) {
    Value o = m->obj ? m->obj->Eval(f) : WithObject(f);
    return CallMember(f, o, m->name, kCall | kGetProp, args, nullptr);
  }
  // Any other target is evaluated first and then indexed.
  return Index(target->Eval(f), f, args, parens);
}

void CallExpr::Assign(Frame& f, Value v, bool set) {
  if (auto* m = dynamic_cast<MemberExpr*>(target.get())) {
    Value o = m->obj ? m->obj->Eval(f) : WithObject(f);
    if (!set && v.t == VT::kObject) v = Assignable(std::move(v), false);
    // The subscripts come first and the value last, so obj.p(1) = v reaches the member as {1, v}.
    CallMember(f, o, m->name, set ? kSetProp : kLetProp, args, &v);
    return;
  }
  Value* p = nullptr;
  Value holder;
  if (auto* n = dynamic_cast<NameExpr*>(target.get())) {
    if (n->r.where == Where::kUnresolved) n->r = f.in->Resolve(n->key, f, n->name);
    // Inside a class, F(i) = v on a property F calls its Property Let or Set with {i, v}.
    if (n->r.where == Where::kMethod) {
      std::vector<Value> temps;
      std::vector<Value*> ptrs;
      EvalArgs(f, args, temps, ptrs);
      temps.push_back(std::move(v));
      ptrs.push_back(&temps.back());
      f.me->InvokeMember(n->key, set ? kSetProp : kLetProp, ptrs, true);
      return;
    }
    p = Storage(*n, f);
  }
  if (p == nullptr) {
    // When the target has no storage, it is evaluated into a local holder.
    holder = target->Eval(f);
    p = &holder;
  }
  if (p->t == VT::kArray) {
    // The subscripts are evaluated before the value is converted for assignment, and Set here
    // still requires an object.
    std::vector<int32_t> subs = Subscripts(f, args);
    Value stored = Assignable(std::move(v), set);
    p->a->items[p->a->Index(subs)] = std::move(stored);
    return;
  }
  if (p->t == VT::kObject && p->o) {
    std::vector<ExprPtr> none;
    std::vector<Value> temps;
    std::vector<Value*> ptrs;
    EvalArgs(f, args, temps, ptrs);
    temps.push_back(std::move(v));
    ptrs.push_back(&temps.back());
    // An object held in the variable takes the assignment through its default member, as in d(k) =
    // v on a Dictionary.
    p->o->Invoke("", set ? kSetProp : kLetProp, ptrs);
    return;
  }
  Raise(rt::kTypeMismatch, "only arrays and objects take subscripts in an assignment");
}

Value* CallExpr::Ref(Frame&) { return nullptr; }

Value BinaryExpr::Eval(Frame& f) {
  // And/Or evaluate both sides, as the language does.
  Value x = a->Eval(f);
  Value y = b->Eval(f);
  return Binary(op, x, y);
}

Value UnaryExpr::Eval(Frame& f) {
  Value x = a->Eval(f);
  return negate ? Negate(x) : Not(x);
}

Value NewExpr::Eval(Frame& f) {
  // Script classes are searched first, so a script class named RegExp is used in place of the
  // built-in one. The key is compared with "regexp" in lower case.
  if (ClassDef* c = f.in->FindClass(key)) return Value::Object(ClassInstance::Create(f.in, c));
  if (key == "regexp") {
    std::vector<Value> none;
    int b = FindBuiltin("__newregexp");
    return CallBuiltin(b, f, none);
  }
  Raise(rt::kClassNotDefined, "'" + name + "'");
}

}  // namespace zep::vbs
