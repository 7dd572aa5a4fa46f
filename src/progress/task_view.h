// What a progress window shows, apart from any toolkit: the window logic
// (TaskWindow, task_window.h) drives a TaskView, and a view reports what a
// person does back through TaskViewEvents. Both are declared in
// zepproc/view_module.hpp, the contract with the desktop view module.
//
//   class MyView : public zep::progress::TaskView { ... };
//   TaskWindow window(std::make_unique<MyView>());   // the logic calls SetEvents
//   window.SetApplication(app);
//   window.Show();
//
// Views: the Qt desktop window (libzepproc-qt.so, zepproc/view_module.hpp), the terminal
// panel (terminal_view.h), and the recording view of the tests. A view never
// throws and never calls back into the logic from inside one of its own
// methods, except Yield-driven input (see TaskViewEvents).
#ifndef ZEPPROC_PROGRESS_TASK_VIEW_H_
#define ZEPPROC_PROGRESS_TASK_VIEW_H_

#include "zepproc/view_module.hpp"

#endif  // ZEPPROC_PROGRESS_TASK_VIEW_H_
