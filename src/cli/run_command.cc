// zepproc run: one run of a definition file through Application::Start.
//
// The definition file is named in one of three ways. A plain path is set as
// the Application's DefinitionFileName (after checking that it is a file, so a
// typing error does not quietly run with every setting at its default). The
// /INI:"path" form, which a scheduler may already pass for other hosts, is
// left to the library's resolver: it reads the option from this process's
// own command line, with the resolver's rules (".ini" appended unless the
// path ends in it). With neither, the resolver takes zepproc.INI beside
// libzepproc.so.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "cli/cli.h"
#include "core/resolver.h"
#include "progress/progress_window.h"
#include "zepproc/application.hpp"

namespace zep::cli {

namespace {

struct RunArgs {
  std::string definition;
  std::string section = "Task";
  bool no_after_commit = false;
  std::string view_name = "auto";
  bool auto_close = false;
};

bool IsIniOption(const std::string& arg) {
  static constexpr char kOption[] = "/ini:";
  if (arg.size() < 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOption[i]) return false;
  }
  return true;
}

// Raises the error the resolver raises for a definition file that is not
// there, naming the path, or a permission error for one that cannot be read.
void CheckDefinitionFile(const std::string& path) {
  core::CheckDefinitionFile(path, "zepproc run");
  if (::access(path.c_str(), R_OK) != 0) {
    throw Error(err::kPermissionDenied, "zepproc run",
                "Cannot read the definition file " + path + ": " +
                    std::error_code(errno, std::generic_category()).message());
  }
}

progress::ViewChoice View(const std::string& name) {
  if (name == "window") return progress::ViewChoice::kWindow;
  if (name == "terminal") return progress::ViewChoice::kTerminal;
  if (name == "none") return progress::ViewChoice::kNone;
  return progress::ViewChoice::kAuto;
}

int Run(const RunArgs& a) {
  Ref<Application> app = CreateApplication();
  if (!a.definition.empty() && !IsIniOption(a.definition)) {
    CheckDefinitionFile(a.definition);
    app->SetDefinitionFileName(a.definition);
  }
  progress::ViewChoice view = View(a.view_name);
  progress::SetViewChoice(view);
  app->SetShowProgressForm(view != progress::ViewChoice::kNone);
  app->SetAutoCloseProgressForm(a.auto_close);
  return app->Start(a.section, !a.no_after_commit) ? kExitTrue : kExitFalse;
}

}  // namespace

Action DefineRun(CLI::App& sub) {
  auto a = std::make_shared<RunArgs>();
  sub.add_option("DEFINITION", a->definition,
                 "definition file to run, or /INI:\"path\"; without it, zepproc.INI beside "
                 "libzepproc.so");
  sub.add_option("--section", a->section, "stem of the main task list's sections (NAME_1, ...)")
      ->type_name("NAME")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& s) { return s.empty() ? std::string("must not be empty") : ""; },
          "", "not empty"));
  sub.add_flag("--no-after-commit", a->no_after_commit,
               "do not run the AfterCommitTask_ sections after the main list");
  sub.add_option("--progress", a->view_name,
                 "progress view: auto (a window when there is a display, else the terminal), "
                 "window, terminal or none")
      ->type_name("VIEW")
      ->capture_default_str()
      ->check(
          CLI::IsMember({"auto", "window", "terminal", "none"}, CLI::ignore_case).description(""));
  sub.add_flag("--auto-close", a->auto_close, "close the progress view when the run ends");
  return [a] { return Run(*a); };
}

}  // namespace zep::cli
