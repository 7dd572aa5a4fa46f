// The parameters of the readable type library, through the C interface.
#include "platform/automation/dispatch.h"
#include "platform/automation/registry.h"
#include "zepproc/error.hpp"
#include "zepproc/zepproc.h"

// Returns 0 with `out` filled, TYPE_E_ELEMENTNOTFOUND for an unknown interface or member, and 1
// once `param_index` runs past the last parameter, so a caller can step indexes from 0 until it
// sees 1.
extern "C" ZEP_HRESULT zep_typelib_param(const char* interface_name, uint32_t member_index,
                                         uint32_t param_index, zep_param_info* out) {
  if (interface_name == nullptr || out == nullptr) return zep::err::kPointer;
  // The built-in classes put their interfaces into the type library, so they must be registered
  // before the lookup.
  zep::registry::EnsureBuiltins();
  const zep::InterfaceInfo* i = zep::FindInterface(interface_name);
  if (i == nullptr || member_index >= i->members.size()) {
    return static_cast<int32_t>(0x8002802Bu);  // TYPE_E_ELEMENTNOTFOUND
  }
  const zep::MemberInfo& m = i->members[member_index];
  if (param_index >= m.params.size()) return 1;
  const zep::ParamInfo& p = m.params[param_index];
  out->name = p.name;
  // A by-reference parameter reports its base type with ZEP_VT_BYREF set on top.
  out->vt = static_cast<uint16_t>(p.vt | (p.byref ? ZEP_VT_BYREF : 0));
  out->optional = p.optional ? 1 : 0;
  out->default_text = p.default_text;
  return 0;
}
