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
//
// The exit status tells a scheduler how the run ended (docs/command.md): the
// library's run report, attached to the Application, judges it. At the end of
// a run that did not commit everything, one line on stderr says what
// happened and where the run log is; --report writes the whole report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "cli.h"
#include "report.h"
#include "zepproc/application.hpp"
#include "zepproc/maintenance.hpp"
#include "zepproc/run_report.hpp"

namespace zep::cli {

namespace {

struct RunArgs {
  std::string definition;
  std::string section = "Task";
  bool no_after_commit = false;
  std::string view_name = "auto";
  bool auto_close = false;
  std::string report;  // --report: a file, "-" for stdout, "" for none
};

// Exit statuses of a run (docs/command.md).
constexpr int kExitRolledBack = 3;
constexpr int kExitCancelled = 4;
constexpr int kExitStoppedByLinks = 5;
constexpr int kExitAfterCommitFailed = 6;

int ExitStatusOf(RunReport::Problem problem) {
  using P = RunReport::Problem;
  switch (problem) {
    case P::kNone:
      return kExitTrue;
    case P::kAnsweredFalse:
      return kExitFalse;
    case P::kRolledBack:
      return kExitRolledBack;
    case P::kCancelled:
      return kExitCancelled;
    case P::kLinksStopped:
      return kExitStoppedByLinks;
    case P::kAfterCommitFailed:
      return kExitAfterCommitFailed;
    case P::kError:
    case P::kNotEnded:
      return kExitError;
  }
  return kExitError;
}

// The file --report names, opened before the run so that a report that
// cannot be written stops the command before any work is done. The file is
// not emptied until the report is written.
class ReportFile {
 public:
  explicit ReportFile(const std::string& path) : path_(path) {
    if (path.empty() || path == "-") return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      throw Error(err::kPermissionDenied, "zepproc run",
                  "Cannot write the report file " + path + ": " +
                      std::error_code(errno, std::generic_category()).message());
    }
  }
  ~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Writes the document in place of what the file held. A failure is
  // printed; the run's own status stands.
  void Write(const std::string& json) {
    if (path_.empty()) return;
    if (path_ == "-") {
      std::fwrite(json.data(), 1, json.size(), stdout);
      std::fflush(stdout);
      return;
    }
    // Written over the old content, then cut to length: emptying the file
    // first would make the file system flush it at close.
    const char* p = json.data();
    size_t left = json.size();
    off_t at = 0;
    bool ok = true;
    while (ok && left > 0) {
      ssize_t n = ::pwrite(fd_, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) {
        p += n;
        at += n;
        left -= static_cast<size_t>(n);
      }
    }
    ok = ok && ::ftruncate(fd_, at) == 0;
    if (!ok) {
      PrintMessage("could not write the report file " + path_ + ": " +
                   std::error_code(errno, std::generic_category()).message());
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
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
  zep::CheckDefinitionFile(path, "zepproc run");
  if (::access(path.c_str(), R_OK) != 0) {
    throw Error(err::kPermissionDenied, "zepproc run",
                "Cannot read the definition file " + path + ": " +
                    std::error_code(errno, std::generic_category()).message());
  }
}

ProgressView View(const std::string& name) {
  if (name == "window") return ProgressView::kWindow;
  if (name == "terminal") return ProgressView::kTerminal;
  if (name == "none") return ProgressView::kNone;
  return ProgressView::kAuto;
}

int Run(const RunArgs& a) {
  Ref<Application> app = CreateApplication();
  if (!a.definition.empty() && !IsIniOption(a.definition)) {
    CheckDefinitionFile(a.definition);
    app->SetDefinitionFileName(a.definition);
  }
  ProgressView view = View(a.view_name);
  SetProgressView(view);
  app->SetShowProgressForm(view != ProgressView::kNone);
  app->SetAutoCloseProgressForm(a.auto_close);

  ReportFile report_file(a.report);
  Ref<RunReport> report = CreateRunReport();
  // The exit status and the summary need only the tasks that went wrong.
  report->SetKeepEveryTask(!a.report.empty());
  report->Attach(app.AsDispatch());
  try {
    app->Start(a.section, !a.no_after_commit);
  } catch (const Error& e) {
    PrintError(e);  // as any error that reaches the command
  }
  report->Detach();
  if (!a.report.empty()) report_file.Write(report->Json());
  int status = ExitStatusOf(report->FirstProblem());
  if (status != kExitTrue) PrintMessage(report->Summary());
  // While `app` lives: a desktop window the run leaves open stays until the
  // person closes it, and then the command ends.
  if (!a.auto_close) HoldProgressWindows();
  return status;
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
          [](std::string& s) { return s.empty() ? std::string("must not be empty") : ""; }, "",
          "not empty"));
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
  sub.add_option("--report", a->report,
                 "write the run report (JSON) to FILE, or to standard output for -")
      ->type_name("FILE");
  return [a] { return Run(*a); };
}

}  // namespace zep::cli
