/*
 * Builds the objects for script-defined classes and routes member access to their fields and
 * procedures. Create constructs the instance, and the constructor sizes each field from its
 * declared bounds. Create then registers the instance with the interpreter and runs
 * Class_Initialize with the instance as Me. The destructor runs Class_Terminate while the
 * interpreter is still alive. Invoke lower-cases the name and enters InvokeMember as an outside
 * caller, so Private members are refused. InvokeMember searches fields first, then the Property
 * Let/Set tables, then Property Get, then methods.
 */
#include "platform/script/vbscript/class_obj.h"

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/text.h"

namespace zep::vbs {

ClassInstance::ClassInstance(Interp* in, ClassDef* cls) : in_(in), cls_(cls) {
  // A field with no bounds stays Empty. A bound list of exactly {-1} gets an array with no
  // dimensions, which is a dynamic array that ReDim may size later.
  fields_.resize(cls->fields.size());
  for (size_t i = 0; i < cls->fields.size(); ++i) {
    const auto& b = cls->fields[i].bounds;
    if (b.empty()) continue;
    Value v;
    v.t = VT::kArray;
    v.a = std::make_shared<Array>();
    if (!(b.size() == 1 && b[0] == -1)) {
      size_t n = 1;
      // Each dimension holds its upper bound plus one items, so bounds {2, 3} give 3 * 4 = 12
      // items. Arrays sized here are marked fixed, which makes ReDim raise on them.
      for (int32_t u : b) n *= static_cast<size_t>(u + 1);
      v.a->ubound = b;
      v.a->items.resize(n);
      v.a->fixed = true;
    }
    fields_[i] = std::move(v);
  }
}

std::shared_ptr<ClassInstance> ClassInstance::Create(Interp* in, ClassDef* cls) {
  auto obj = std::make_shared<ClassInstance>(in, cls);
  // The instance is tracked before Class_Initialize runs, so it is already registered if
  // Initialize raises.
  in->Track(obj);
  if (cls->initialize != nullptr) {
    std::vector<Value*> none;
    in->CallProcValues(cls->initialize, none, obj.get());
  }
  return obj;
}

ClassInstance::~ClassInstance() {
  // Nothing runs when the class has no Class_Terminate or the interpreter is no longer alive. The
  // procedure gets this as Me, but Me inside it raises, because weak_from_this no longer locks
  // once the destructor has started.
  if (cls_->terminate == nullptr || !in_->alive()) return;
  // Class_Terminate runs when the last reference goes; its errors cannot
  // reach anyone and are dropped.
  try {
    std::vector<Value*> none;
    in_->CallProcValues(cls_->terminate, none, this);
  } catch (...) {
  }
}

Value ClassInstance::Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) {
  return InvokeMember(AsciiLower(name), kind, args, false);
}

Value ClassInstance::InvokeMember(const std::string& key0, uint16_t kind, std::vector<Value*>& args,
                                  bool inside) {
  // An empty name selects the default member, as in obj(1) with no member name. A class without a
  // Default member raises.
  const std::string& key = key0.empty() ? cls_->default_key : key0;
  if (key.empty()) {
    throw VbError(rt::kNotSupported, "Object doesn't support this property or method: class " +
                                         cls_->name + " has no Default member");
  }
  auto check = [&](const Proc* p) {
    if (!inside && !p->is_public) {
      throw VbError(rt::kNotSupported,
                    "Object doesn't support this property or method: '" + p->name + "' is Private");
    }
  };
  auto fi = cls_->field_index.find(key);
  if (fi != cls_->field_index.end()) {
    const FieldDef& fd = cls_->fields[static_cast<size_t>(fi->second)];
    if (!inside && !fd.is_public) {
      throw VbError(rt::kNotSupported,
                    "Object doesn't support this property or method: '" + fd.name + "' is Private");
    }
    Value& v = fields_[static_cast<size_t>(fi->second)];
    // For Let and Set the new value is always the last argument, and any earlier ones are
    // subscripts. For example, obj.f(1, 2) = x arrives as {1, 2, x} and writes element (1, 2) of
    // the array field.
    if (kind & (kLetProp | kSetProp)) {
      Value nv = *args.back();
      if (args.size() == 1) {
        if ((kind & kSetProp) && nv.t != VT::kObject) Raise(rt::kObjectRequired);
        // Set stores the object reference as it is, while Let passes the value through
        // CopyForAssign.
        v = (kind & kSetProp) ? nv : CopyForAssign(nv);
        return Value();
      }
      if (v.t != VT::kArray) Raise(rt::kTypeMismatch);
      std::vector<int32_t> subs;
      for (size_t i = 0; i + 1 < args.size(); ++i) subs.push_back(ToLong(*args[i]));
      v.a->items[v.a->Index(subs)] = nv;
      return Value();
    }
    // A read with no arguments returns the field itself. Arguments either index an array field or
    // go to an object field's default member.
    if (args.empty()) return v;
    if (v.t == VT::kArray) {
      std::vector<int32_t> subs;
      for (auto* a : args) subs.push_back(ToLong(*a));
      return v.a->items[v.a->Index(subs)];
    }
    if (v.t == VT::kObject && v.o) return v.o->Invoke("", kCall | kGetProp, args);
    Raise(rt::kTypeMismatch);
  }
  if (kind & (kLetProp | kSetProp)) {
    // Let searches the Property Let table and Set searches the Property Set table.
    auto& table = (kind & kSetProp) ? cls_->setters : cls_->letters;
    auto it = table.find(key);
    if (it == table.end() && (kind & kLetProp)) {
      // Let of an object to a property that only has Property Set.
      it = cls_->setters.find(key);
      // The fallback iterator comes from setters, so a miss is mapped back to table.end(). This
      // lets the common check below compare against the right table.
      if (it == cls_->setters.end()) it = table.end();
    }
    // An entry that is present but holds a null procedure also counts as not assignable.
    if (it == table.end() || it->second == nullptr) {
      throw VbError(rt::kNotSupported, "Object doesn't support this property or method: '" + key +
                                           "' of class " + cls_->name + " cannot be assigned");
    }
    check(it->second);
    return in_->CallProcValues(it->second, args, this);
  }
  auto g = cls_->getters.find(key);
  if (g != cls_->getters.end()) {
    check(g->second);
    // A property without parameters returning an array or object takes
    // the call's arguments itself.
    if (!g->second->params.empty() || args.empty())
      return in_->CallProcValues(g->second, args, this);
    std::vector<Value*> none;
    // For example, a parameterless Property Get Items() that returns an array, used as
    // obj.Items(2), is called with no arguments, and element 2 of its result is returned.
    Value v = in_->CallProcValues(g->second, none, this);
    if (v.t == VT::kArray) {
      std::vector<int32_t> subs;
      for (auto* a : args) subs.push_back(ToLong(*a));
      return v.a->items[v.a->Index(subs)];
    }
    if (v.t == VT::kObject && v.o) return v.o->Invoke("", kCall | kGetProp, args);
    // A parameterless property whose result is neither an array nor an object cannot take
    // arguments.
    Raise(rt::kWrongArgs);
  }
  // Methods are searched last, so a field or property with the same key hides a method.
  auto m = cls_->methods.find(key);
  if (m != cls_->methods.end()) {
    check(m->second);
    return in_->CallProcValues(m->second, args, this);
  }
  throw VbError(rt::kNotSupported, "Object doesn't support this property or method: '" +
                                       std::string(key) + "' of class " + cls_->name);
}

}  // namespace zep::vbs
