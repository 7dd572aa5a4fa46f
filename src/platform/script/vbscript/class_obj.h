// Instances of the classes that scripts define (Class … End Class): their
// fields, and member calls dispatched to the class's procedures. Private
// members answer only calls made through Me.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_CLASS_OBJ_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_CLASS_OBJ_H_

#include <string>
#include <vector>

#include "platform/script/vbscript/ast.h"
#include "platform/script/vbscript/obj.h"

namespace zep::vbs {

class Interp;

class ClassInstance : public Obj {
 public:
  // Makes the fields; Create() then runs Class_Initialize.
  ClassInstance(Interp* in, ClassDef* cls);
  ~ClassInstance() override;
  static std::shared_ptr<ClassInstance> Create(Interp* in, ClassDef* cls);

  std::string TypeName() const override { return cls_->name; }
  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override;
  // The same, from inside the class (Private members allowed).
  Value InvokeMember(const std::string& key, uint16_t kind, std::vector<Value*>& args, bool inside);

  Value& field(int i) { return fields_[static_cast<size_t>(i)]; }
  // Releases what the fields hold (the interpreter goes).
  void DropFields() {
    std::vector<Value> gone;
    gone.swap(fields_);
    fields_.resize(gone.size());
  }
  ClassDef* cls() const { return cls_; }

 private:
  Interp* in_;
  ClassDef* cls_;
  std::vector<Value> fields_;
};

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_CLASS_OBJ_H_
