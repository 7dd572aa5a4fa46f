// The function table that every zepproc object presents to C callers, and the
// conversion of a thrown error into the C interface's result and record.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_C_VIEW_H_
#define ZEPPROC_PLATFORM_AUTOMATION_C_VIEW_H_

#include "zepproc/error.hpp"
#include "zepproc/zepproc.h"

namespace zep::detail {

extern const zep_dispatch_vtbl kObjectVtbl;

// Fills `ex` (when given) from `e` and returns 0x80020009.
int32_t ReportError(const Error& e, zep_excepinfo* ex);

// Runs `f`, turning every exception into a result code and exception record.
template <class F>
int32_t Guard(zep_excepinfo* ex, F&& f) noexcept;

}  // namespace zep::detail

#include "platform/automation/c_view_inl.h"

#endif  // ZEPPROC_PLATFORM_AUTOMATION_C_VIEW_H_
