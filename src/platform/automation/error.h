// The library's error type lives in the public headers; internal code may
// include it through this path.
#include "zepproc/error.hpp"
