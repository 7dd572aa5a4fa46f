#include "progress/progress_window.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/module_info.h"
#include "platform/shell/user_interface.h"
#include "progress/qt_module.h"
#include "progress/task_window.h"
#include "progress/terminal_view.h"

namespace zep::progress {

namespace {

ViewChoice g_choice = ViewChoice::kAuto;

ViewFactory& TestFactory() {
  static auto* factory = new ViewFactory();
  return *factory;
}

// libzepproc-qt.so, loaded on the first desktop window and kept until the
// process ends (Qt cannot be started twice in one process).
struct QtModule {
  QtCreateViewFn create_view = nullptr;
  QtUserInterfaceFn user_interface = nullptr;
  std::string error;  // why it could not be loaded
};

const QtModule& LoadQtModule() {
  static const QtModule module = [] {
    QtModule m;
    const std::string path = (shell::ModuleFolder() / kQtModuleFileName).string();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      m.error =
          "The desktop window module cannot be loaded: " + std::string(why != nullptr ? why : path);
      return m;
    }
    m.create_view = reinterpret_cast<QtCreateViewFn>(dlsym(handle, kQtCreateViewSymbol));
    m.user_interface = reinterpret_cast<QtUserInterfaceFn>(dlsym(handle, kQtUserInterfaceSymbol));
    if (m.create_view == nullptr || m.user_interface == nullptr) {
      m.create_view = nullptr;
      m.user_interface = nullptr;
      m.error = "The desktop window module " + path + " lacks its entry points";
    }
    return m;
  }();
  return module;
}

// What a window is made of: its view and, for the length of the window, the
// user-interface service that goes with it.
struct ViewParts {
  std::unique_ptr<TaskView> view;
  std::shared_ptr<shell::UserInterface> user_interface;
  TerminalView* terminal = nullptr;
};

// The desktop window, or an empty view with the reason in `error`.
ViewParts DesktopView(std::string* error) {
  ViewParts parts;
  if (!DisplayAvailable()) {
    *error =
        "No display to show the progress window on (DISPLAY, WAYLAND_DISPLAY and "
        "QT_QPA_PLATFORM are not set)";
    return parts;
  }
  const QtModule& module = LoadQtModule();
  if (module.create_view == nullptr) {
    *error = module.error;
    return parts;
  }
  parts.view.reset(module.create_view());
  if (!parts.view) {
    *error = "The display cannot show the progress window";
    return parts;
  }
  if (shell::UserInterface* ui = module.user_interface()) {
    // The service lives until the process ends: share it without owning it.
    parts.user_interface = std::shared_ptr<shell::UserInterface>(ui, [](shell::UserInterface*) {});
  }
  return parts;
}

ViewParts TerminalParts(std::string* error) {
  ViewParts parts;
  std::unique_ptr<TerminalView> view = TerminalView::Open();
  if (!view) {
    *error = "No terminal to show the progress on";
    return parts;
  }
  parts.terminal = view.get();
  parts.view = std::move(view);
  parts.user_interface = TerminalUserInterface::Instance();
  return parts;
}

void ReportOnConsole(const std::string& message) {
  shell::DefaultConsoleUserInterface().MessageBox(message, shell::box::kCritical,
                                                  "Progress window");
}

ViewParts ChooseView(ViewChoice choice) {
  std::string error;
  switch (choice) {
    case ViewChoice::kAuto: {
      ViewParts parts = DesktopView(&error);
      if (parts.view) return parts;
      if (TerminalView::StderrIsTerminal()) return TerminalParts(&error);
      return {};
    }
    case ViewChoice::kWindow: {
      ViewParts parts = DesktopView(&error);
      if (!parts.view) ReportOnConsole(error);
      return parts;
    }
    case ViewChoice::kTerminal: {
      ViewParts parts = TerminalParts(&error);
      if (!parts.view) ReportOnConsole(error);
      return parts;
    }
    case ViewChoice::kNone:
      break;
  }
  return {};
}

class ProgressWindowImpl;

// The windows alive in this process, for WindowHold.
std::vector<ProgressWindowImpl*>& LiveWindows() {
  static auto* windows = new std::vector<ProgressWindowImpl*>();
  return *windows;
}

class ProgressWindowImpl : public ProgressWindow {
 public:
  explicit ProgressWindowImpl(ViewParts parts) : terminal_(parts.terminal) {
    LiveWindows().push_back(this);
    // Over the console service only: a service the host installed stays.
    if (parts.user_interface &&
        &shell::CurrentUserInterface() == &shell::DefaultConsoleUserInterface()) {
      installed_ = parts.user_interface.get();
      shell::SetUserInterface(std::move(parts.user_interface));
    }
    if (terminal_ != nullptr) TerminalUserInterface::Instance()->set_view(terminal_);
    logic_ = std::make_unique<TaskWindow>(std::move(parts.view));
    logic_->set_on_closed([this] { Release(); });
  }

  ~ProgressWindowImpl() override {
    logic_.reset();  // closes it when still open
    Release();
    auto& live = LiveWindows();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }

  // The run is over: show its outcome, then wait for a person to close a
  // desktop window.
  void Hold() {
    logic_->RunEnded();
    logic_->WaitUntilClosed();
  }

  void SetApplication(const Ref<Application>& app) override { logic_->SetApplication(app); }
  void Show() override { logic_->Show(); }
  void Close() override { logic_->RequestClose(CloseReason::kOwner); }

 private:
  // Gives back what the window held for its length: the user-interface
  // service and the terminal panel's place in the terminal service.
  void Release() {
    if (terminal_ != nullptr) {
      auto& terminal_ui = *TerminalUserInterface::Instance();
      if (terminal_ui.view() == terminal_) terminal_ui.set_view(nullptr);
      terminal_ = nullptr;
    }
    if (installed_ != nullptr) {
      if (&shell::CurrentUserInterface() == installed_) {
        installed_->SetPointer(shell::Pointer::kDefault);
        shell::SetUserInterface(nullptr);
      }
      installed_ = nullptr;
    }
  }

  TerminalView* terminal_;
  shell::UserInterface* installed_ = nullptr;
  std::unique_ptr<TaskWindow> logic_;
};

}  // namespace

WindowHold::~WindowHold() {
  if (!hold_ || std::uncaught_exceptions() > 0) return;
  // A copy: closing a window may let its owner drop it.
  const std::vector<ProgressWindowImpl*> windows = LiveWindows();
  for (ProgressWindowImpl* w : windows) {
    const auto& live = LiveWindows();
    if (std::find(live.begin(), live.end(), w) == live.end()) continue;
    try {
      w->Hold();
    } catch (...) {
      // A window that cannot wait lets the command end.
    }
  }
}

void SetViewChoice(ViewChoice choice) { g_choice = choice; }
ViewChoice GetViewChoice() { return g_choice; }

void SetViewFactoryForTesting(ViewFactory factory) { TestFactory() = std::move(factory); }

std::unique_ptr<ProgressWindow> CreateProgressWindow() {
  ViewParts parts;
  if (TestFactory()) {
    parts.view = TestFactory()();
  } else {
    if (g_choice == ViewChoice::kNone) return nullptr;
    parts = ChooseView(g_choice);
    // Nothing to show it on: without a view the logic would follow every
    // event of the run for nobody.
    if (g_choice == ViewChoice::kAuto && !parts.view) return nullptr;
  }
  return std::make_unique<ProgressWindowImpl>(std::move(parts));
}

}  // namespace zep::progress
