#include "progress/progress_window.h"

namespace zep::progress {

namespace {
ViewChoice g_choice = ViewChoice::kAuto;
}  // namespace

void SetViewChoice(ViewChoice choice) { g_choice = choice; }
ViewChoice GetViewChoice() { return g_choice; }

std::unique_ptr<ProgressWindow> CreateProgressWindow() { return nullptr; }

}  // namespace zep::progress
