// The entry points of libzepproc-qt.so, the separately loaded module that
// holds the Qt desktop view of the progress window and the desktop
// user-interface service, are declared in zepproc/view_module.hpp (the
// module builds against the public headers alone).
#ifndef ZEPPROC_PROGRESS_QT_MODULE_H_
#define ZEPPROC_PROGRESS_QT_MODULE_H_

#include "zepproc/view_module.hpp"

#endif  // ZEPPROC_PROGRESS_QT_MODULE_H_
