/*
 * Runs one pass of a definition file for the Application object. ReadSettings fills the [Define]
 * fields that everything later reads, so it must come first. Start then opens the log, shows the
 * progress window, opens the database, updates the external links and runs the main task list and
 * then the AfterCommitTask list through collections made on first use, each holding a reference
 * back to this object. An optional observer hears of each phase and of the run's end. Errors leave
 * Start as zep::Error with "ZEPPROC.Application.Start" added to their source.
 */
#include "core/application.h"

#include <filesystem>

#include <fmt/format.h>

#include "compaction/compaction.h"
#include "core/resolver.h"
#include "links/links.h"
#include "object_model/dispids.h"
#include "object_model/log_line.h"
#include "object_model/run_guard.h"
#include "platform/automation/dates.h"
#include "platform/automation/regular_file.h"
#include "platform/dao/connect_text.h"
#include "platform/profile/profile.h"
#include "platform/shell/user_interface.h"
#include "platform/zepcpt/utility.h"
#include "tasks/tasks.h"

#ifndef ZEP_VERSION_MAJOR
#error "the build defines the version numbers"
#endif

namespace zep::core {

namespace {

// GetProfileSection hands out what a 5000-character buffer holds.
constexpr size_t kSectionBufferSize = 5000;

// "Not a valid path", as the engine says of an empty one.
constexpr int32_t kMissingDatabaseKey = 3044;

// The error being handled, as a zep::Error.
Error CurrentError(const char* source) {
  // Rethrows the exception in flight to sort it by type, so it may only be called inside a catch
  // block. A zep::Error passes unchanged, while bad_alloc, other std::exception types and anything
  // else become Error values under `source`.
  try {
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return Error(err::kOutOfMemory, source, "Out of memory");
  } catch (const std::exception& e) {
    return Error(err::kFail, source, e.what());
  } catch (...) {
    return Error(err::kFail, source, "unknown error");
  }
}

constexpr const char* kExternalTablesMessage =
    "This system cannot continue until all defined external tables have been re-connected to "
    "a valid datasource.";

}  // namespace

// For example, 2, 1 and 0 give "2.1.0".
std::string FormatVersion(int major, int minor, int patch) {
  return fmt::format("{}.{}.{}", major, minor, patch);
}

// Tells the observer that the Application is going before dropping both the observer pointer and
// observer_keep_.
ApplicationImpl::~ApplicationImpl() {
  if (observer_) observer_->ApplicationGone();
  observer_ = nullptr;
  observer_keep_ = nullptr;
}

// ---- definition file and settings --------------------------------------------

std::string ApplicationImpl::GetProfileString(const std::string& section_name,
                                              const std::string& key_name,
                                              const std::string& default_value) {
  return profile::GetString(definition_file_name_, section_name, key_name, default_value);
}

// The section text comes back cut to what kSectionBufferSize characters hold.
Variant ApplicationImpl::GetProfileSection(const std::string& section_name) {
  return Variant::Text(
      profile::GetSectionLimited(definition_file_name_, section_name, kSectionBufferSize));
}

void ApplicationImpl::ReadSettings() {
  // An empty name is resolved by GetDefinitionFileName. A given name is checked instead, and the
  // message cuts it at the first NUL; when there is none, find gives npos and substr keeps the
  // whole name.
  if (definition_file_name_.empty()) {
    // No file named: take the one the host's command line or our own file
    // name points at (raises when that file does not exist).
    definition_file_name_ = GetDefinitionFileName(definition_file_name_);
  } else if (auto bad = files::NameProblem(definition_file_name_)) {
    // Cut at the NUL, the name would read another file's settings.
    throw Error(ZEPProcessErrNoINI, "ZEPPROC.Application.DefinitionFileName",
                "The definition file name '" +
                    definition_file_name_.substr(0, definition_file_name_.find('\0')) +
                    "...' is not valid: " + *bad + ".");
  }
  auto read = [this](const char* key, const char* def) {
    return GetProfileString("Define", key, def);
  };
  log_file_name_ = read("LogFile", "");
  description_ = read("Description", "");
  refresh_database_links_ = zepcpt::TextToBoolean(Variant::Text(read("Relink", "")));
  database_path_ = read("Database", "");
  // ScriptTimeOut defaults to "0" and is converted as text to I4. A failure keeps its number and
  // source, and its description gains the key and file.
  try {
    script_time_out_ = Variant::Text(read("ScriptTimeOut", "0")).ToI4();
  } catch (const Error& e) {
    // "Overflow" alone would not say which setting is at fault.
    throw Error(
        e.number(), e.source(),
        e.description() + " (ScriptTimeOut in [Define] of '" + definition_file_name_ + "')");
  }
  // When these keys are absent, ScriptAllowUI defaults to true, the language to VBScript and the
  // safe subset to false.
  script_allow_ui_ = zepcpt::TextToBoolean(Variant::Text(read("ScriptAllowUI", "True")));
  script_language_ = read("ScriptLanguage", "VBScript");
  script_use_safe_subset_ =
      zepcpt::TextToBoolean(Variant::Text(read("ScriptUseSafeSubset", "False")));
}

// Falls back to VBScript again whenever the stored language is empty, whatever the file held.
std::string ApplicationImpl::ScriptLanguage() {
  if (script_language_.empty()) script_language_ = "VBScript";
  return script_language_;
}

std::string ApplicationImpl::Version() {
  return FormatVersion(ZEP_VERSION_MAJOR, ZEP_VERSION_MINOR, ZEP_VERSION_PATCH);
}

// ---- collections ---------------------------------------------------------------

Ref<zep::Tasks> ApplicationImpl::Tasks() {
  // The collection is created once, on the first call, bound to this Application, and reused by
  // every later call.
  if (!tasks_) {
    tasks_ = MakeRef<tasks::TasksImpl>();
    tasks_->SetApplication(Ref<Application>(this));
  }
  return tasks_;
}

Ref<zep::ExternalLinks> ApplicationImpl::ExternalLinks() {
  if (!external_links_) {
    external_links_ = MakeRef<links::ExternalLinksImpl>();
    external_links_->SetApplication(Ref<Application>(this));
  }
  return external_links_;
}

Ref<zep::AutoCompacts> ApplicationImpl::AutoCompacts() {
  if (!auto_compacts_) {
    auto_compacts_ = MakeRef<compaction::AutoCompactsImpl>();
    auto_compacts_->SetApplication(Ref<Application>(this));
  }
  return auto_compacts_;
}

// ---- run log -------------------------------------------------------------------

void ApplicationImpl::OpenLogFile() {
  // log_stream_created_ is set only when Open returns; a throw from Open leaves it unchanged.
  log_.Open(log_file_name_);
  log_stream_created_ = true;
}

void ApplicationImpl::WriteLogMessage(const std::string& log_message) {
  log_.WriteLine(log_message);
}

void ApplicationImpl::CloseLogFile() { log_.Close(); }

// ---- database connection ---------------------------------------------------------

Ref<zepcpt::VelquorDB> ApplicationImpl::EnsureVelquorDB() {
  // One VelquorDB is created on demand and shared by VelquorDB() and OpenDatabase.
  if (!velquor_db_) velquor_db_ = MakeRef<zepcpt::VelquorDB>();
  return velquor_db_;
}

DispatchPtr ApplicationImpl::VelquorDB() { return EnsureVelquorDB().AsDispatch(); }

bool ApplicationImpl::OpenDatabase() {
  if (observer_) observer_->PhaseStarted("open database", "");
  // Cleared so that the failure text of an earlier open does not outlive a successful one.
  open_failure_.clear();
  try {
    LogStep(*this, "Opening Database : " + dao::MaskSecrets(database_path_));
    RaiseEvent(event::kOpeningDatabase, nullptr, 0);
    if (database_path_.empty()) {
      // Opening "" would only say that no path is valid; the fault is the
      // definition file's.
      throw Error(kMissingDatabaseKey, "ZEPPROC.Application.OpenDatabase",
                  "The key \"Database\" of the section \"Define\" is missing or empty in " +
                      definition_file_name_);
    }
    Ref<zepcpt::VelquorDB> velquor = EnsureVelquorDB();
    Ref<dao::Workspace> ws;
    Ref<dao::Database> db = velquor->Open(database_path_, 0, 0, &ws, 0);
    // Two runs of one definition against one server database never
    // interleave; a file's own write lock keeps SQLite runs apart.
    std::error_code ec;
    // The canonical path makes different spellings of one file, such as "./a.ini" and "a.ini",
    // take the same run lock. If canonicalisation fails, the name as given is the key.
    std::filesystem::path key = std::filesystem::weakly_canonical(definition_file_name_, ec);
    db->LockRun(ec ? definition_file_name_ : key.string());
    // The database and workspace are kept only after LockRun succeeds; a throw before this point
    // reaches the catch below with both fields cleared.
    database_ = db;
    workspace_ = velquor->Workspace();
    LogStep(*this, "Database Opened !");
    if (observer_) observer_->PhaseEnded(PhaseOutcome::kDone, nullptr, 0, 0);
    return true;
  } catch (...) {
    // A failed open leaves no database behind: a run must never go on against
    // the database of an earlier run.
    database_ = nullptr;
    workspace_ = nullptr;
    // Converts whatever was thrown into an Error, valid here because this runs inside the catch
    // block.
    Error e = CurrentError("ZEPPROC.Application.OpenDatabase");
    open_failure_ = "the database '" + dao::MaskSecrets(database_path_) +
                    "' could not be opened: " + ErrorText(e);
    try {
      if (log_.is_open()) {
        LogStep(*this, {"Could not open the database : ", dao::MaskSecrets(database_path_), " : ",
                        ErrorText(e)});
      }
    } catch (...) {
      // The log is what failed; the message box below still tells.
    }
    if (observer_) observer_->PhaseEnded(PhaseOutcome::kFailed, &e, 0, 0);
    try {
      shell::CurrentUserInterface().MessageBox("Could not open " + dao::MaskSecrets(database_path_),
                                               16, "Load problem");
    } catch (...) {
    }
    // Failure is only reported. Start ignores this value and carries on with database_ null.
    return false;
  }
}

bool ApplicationImpl::CloseDatabase() {
  bool ok = true;
  try {
    // Having no database counts as a failed close. The error is caught here, and both fields are
    // cleared in every case.
    if (!database_) throw NoDatabaseError(*this, "CloseDatabase");
    database_->Close();
  } catch (...) {
    ok = false;
  }
  database_ = nullptr;
  workspace_ = nullptr;
  return ok;
}

// ---- the run -----------------------------------------------------------------------

void ApplicationImpl::CloseProgressWindow() {
  if (progress_window_) {
    progress_window_->Close();
    progress_window_.reset();
  }
}

// Adds to *problems the way this list failed to commit, as "'Task' rolled back at task 3", with ",
// " between entries. A Tasks that is not a TasksImpl has no last_end, so it adds nothing.
void ApplicationImpl::RunList(const std::string& section, std::string* problems) {
  DateTime start_time = 0, finish_time = 0;
  Ref<zep::Tasks> tasks = Tasks();
  tasks->Process(section, &start_time, &finish_time);
  auto* ours = dynamic_cast<tasks::TasksImpl*>(tasks.get());
  if (ours == nullptr) return;
  const tasks::ListEnd& end = ours->last_end();
  std::string what;
  switch (end.outcome) {
    case PhaseOutcome::kCommitted:
      return;
    case PhaseOutcome::kRolledBack:
      what = "rolled back at task " + std::to_string(end.at);
      break;
    case PhaseOutcome::kCancelled:
      // An `at` of 0 means the cancel came before the first task ran.
      what = end.at == 0
                 ? std::string("cancelled before its tasks")
                 : "cancelled at task " + std::to_string(end.at) + " of " + std::to_string(end.of);
      break;
    default:
      what = "not committed";
      break;
  }
  if (!problems->empty()) *problems += ", ";
  *problems += "'" + section + "' " + what;
}

// Nothing may escape this function, because it runs while an error is already being rethrown. A
// failing log is swallowed, and the observer still hears RunEnded(false, &e).
void ApplicationImpl::NoteStop(const Error& e) noexcept {
  try {
    if (HasLogFile() && log_.is_open()) {
      LogStep(*this, {"Stopped by an error : ", ErrorText(e)});
    }
  } catch (...) {
    // The log itself may be what failed.
  }
  if (observer_) observer_->RunEnded(false, &e);
}

bool ApplicationImpl::Start(const std::string& task_section_name, bool process_after_commit_tasks) {
  Ref<Application> keep(this);  // a handler may drop the host's last reference
  // The guard covers the whole run. Nested Process calls run inside guard.Lend.
  RunGuard guard(this, "Application.Start");
  try {
    try {
      // The interface is asked for at each use: showing the progress window
      // may install another one for the length of the run.
      shell::CurrentUserInterface().SetPointer(shell::Pointer::kBusy);
      ReadSettings();
      if (observer_) observer_->RunStarted(definition_file_name_, database_path_, log_file_name_);
      if (HasLogFile()) {
        OpenLogFile();
        std::string started = "Logging Started : " + date::ToText(date::Now());
        std::string dashes(started.size(), '-');
        WriteLogMessage("");
        WriteLogMessage(dashes);
        WriteLogMessage(started);
        WriteLogMessage(dashes);
        WriteLogMessage(LogLine("Starting..."));
      }
      if (show_progress_form_) {
        CloseProgressWindow();
        progress_window_ = progress::CreateProgressWindow();
        if (progress_window_) {
          progress_window_->SetApplication(keep);
          progress_window_->Show();
        }
      }
      // A failed open does not stop the run, so the links and lists below still run with database_
      // null.
      OpenDatabase();  // a failure has shown its message; the run goes on

      DateTime start_time = 0, finish_time = 0;
      // Update's answer passes through Lend. A false answer ends the run before any task list; it
      // is reported to the observer and the user and returns false without raising.
      if (!guard.Lend([&] { return ExternalLinks()->Update(&start_time, &finish_time); })) {
        LogStep(*this, "Stopped : the external tables were not re-connected, no task was run");
        if (observer_) observer_->RunEnded(false, nullptr);
        shell::CurrentUserInterface().MessageBox(kExternalTablesMessage, 16, "External Tables");
        return false;
      }
      // What kept a list from being committed in full: a run that says
      // "Finished !" committed everything it ran.
      std::string problems;
      auto* links = dynamic_cast<links::ExternalLinksImpl*>(ExternalLinks().get());
      // A positive cancelled_at is the link at which the updates were cancelled, and it is
      // recorded as a problem.
      if (links != nullptr && links->cancelled_at() > 0) {
        problems = "link updates cancelled at link " + std::to_string(links->cancelled_at());
      }
      guard.Lend([&] { RunList(task_section_name, &problems); });
      if (process_after_commit_tasks) {
        guard.Lend([&] { RunList("AfterCommitTask", &problems); });
      }
      // Closes the window before the final log line and before the database is closed.
      if (auto_close_progress_form_) CloseProgressWindow();
      if (problems.empty()) {
        LogStep(*this, "Finished !");
      } else {
        LogStep(*this, {"Finished, not everything was committed : ", problems});
      }
      // The close's answer is not used; the run still counts as ended.
      CloseDatabase();
      shell::CurrentUserInterface().SetPointer(shell::Pointer::kDefault);
      if (HasLogFile()) CloseLogFile();
      if (observer_) observer_->RunEnded(true, nullptr);
      return true;
    } catch (const Error& e) {
      // The inner catches turn every exception into an Error tagged with this source. The outer
      // catch then calls NoteStop once for each of them before rethrowing. The early `return
      // false` and the normal return never reach NoteStop.
      throw e.WithSourceAppended("ZEPPROC.Application.Start");
    } catch (const std::bad_alloc&) {
      throw Error(err::kOutOfMemory, "ZEPPROC.Application.Start", "Out of memory");
    } catch (const std::exception& e) {
      throw Error(err::kFail, "ZEPPROC.Application.Start", e.what());
    }
  } catch (const Error& e) {
    NoteStop(e);
    throw;
  }
}

}  // namespace zep::core

namespace zep {
// Builds an ApplicationImpl and hands it out as a Ref to the Application interface.
Ref<Application> CreateApplication() {
  return Ref<Application>(MakeRef<core::ApplicationImpl>().get());
}
}  // namespace zep
