// Objects as VBScript scripts hold them: one interface over the host's
// dispatch objects, the instances of the scripts' own classes, and the
// built-in objects (Err, RegExp and its matches, Dictionary-like helpers).
//
// A member is called by its name (compared without regard to case) with a
// kind: kMethod|kGet for reading or calling, kLet / kSet for assignment (the
// value is the last argument). The empty name is the default member. By-
// reference arguments are passed as pointers so that a script's procedure
// can write back to the caller's variable.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_OBJ_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_OBJ_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/vbscript/value.h"

namespace zep::vbs {

enum InvokeKind : uint16_t { kCall = 1, kGetProp = 2, kLetProp = 4, kSetProp = 8 };

class Obj : public std::enable_shared_from_this<Obj> {
 public:
  virtual ~Obj() = default;
  // TypeName() of the object ("Application", "RegExp", a class name).
  virtual std::string TypeName() const = 0;
  // Calls member `name` (empty: the default member). `args` may be
  // written to where the member takes them by reference.
  virtual Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) = 0;
  // The elements For Each walks; raises 451 for an object without them.
  virtual std::vector<Value> Elements();
  // The host's view of this object, or null when it cannot cross.
  virtual DispatchPtr AsDispatch() { return {}; }
  // Called when the script drops its last reference explicitly (Set x =
  // Nothing) or at Reset; classes run Class_Terminate from it.
  virtual void Terminate() {}
};

// A dispatch object of the host.
class HostObj : public Obj {
 public:
  explicit HostObj(DispatchPtr p) : p_(std::move(p)) {}
  std::string TypeName() const override;
  Value Invoke(std::string_view name, uint16_t kind, std::vector<Value*>& args) override;
  std::vector<Value> Elements() override;
  DispatchPtr AsDispatch() override { return p_; }
  const DispatchPtr& ptr() const { return p_; }

 private:
  DispatchPtr p_;
};

// The value of an object where a plain value is wanted: its default member.
Value DefaultOf(const Value& v);

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_OBJ_H_
