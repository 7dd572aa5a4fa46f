// The Duktape interpreter as the script engine uses it.
//
// Include this header, never duktape.h directly: it checks that the build
// uses the copy of Duktape whose configuration calls
// zep_script_timeout_check() (see cmake/duktape.cmake), without which a
// script could not be stopped by its time-out.
//
// Rules for code that calls Duktape (C code that reports errors with
// longjmp, not with C++ exceptions):
//  - A Duktape error never crosses a C++ frame that holds an object with a
//    destructor: such frames call only Duktape functions that cannot throw
//    (duk_get_*, duk_is_*, reading our own plain objects), and run anything
//    else inside a nested duk_safe_call.
//  - A C++ exception never crosses a Duktape frame: every function Duktape
//    calls is noexcept and catches everything.
#ifndef ZEPPROC_PLATFORM_SCRIPT_DUKTAPE_ENV_H_
#define ZEPPROC_PLATFORM_SCRIPT_DUKTAPE_ENV_H_

#include "duktape.h"

#if !defined(DUK_USE_EXEC_TIMEOUT_CHECK)
#error "zep_script needs Duktape configured with DUK_USE_EXEC_TIMEOUT_CHECK (cmake/duktape.cmake)"
#endif
#if !defined(DUK_USE_ES6_PROXY) || !defined(DUK_USE_FINALIZER_SUPPORT)
#error "zep_script needs Duktape with Proxy objects and finalizers"
#endif

#endif  // ZEPPROC_PLATFORM_SCRIPT_DUKTAPE_ENV_H_
