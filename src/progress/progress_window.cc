#include "progress/progress_window.h"

namespace zep::progress {

std::unique_ptr<ProgressWindow> CreateProgressWindow() { return nullptr; }

}  // namespace zep::progress
