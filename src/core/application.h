// The Application: the root object of a run. It holds the definition file
// name and the run settings read from its "Define" section, the run log, the
// working database and its workspace, the three collections, and the
// progress window; Start walks the phases of one run in their fixed order.
#ifndef ZEPPROC_CORE_APPLICATION_H_
#define ZEPPROC_CORE_APPLICATION_H_

#include <memory>
#include <string>

#include "core/run_log.h"
#include "object_model/classes.h"
#include "object_model/run_notes.h"
#include "platform/automation/class_info.h"
#include "platform/dao/database.h"
#include "platform/dao/workspace.h"
#include "platform/zepcpt/velquor_db.h"
#include "progress/progress_window.h"

namespace zep::core {

class ApplicationImpl : public Application, public RunContext {
 public:
  ApplicationImpl() = default;
  ~ApplicationImpl() override;

  const ClassInfo& class_info() const noexcept override { return classes::ApplicationClass(); }

  bool Start(const std::string& task_section_name, bool process_after_commit_tasks) override;
  std::string GetProfileString(const std::string& section_name, const std::string& key_name,
                               const std::string& default_value) override;
  Variant GetProfileSection(const std::string& section_name) override;
  bool OpenDatabase() override;
  DispatchPtr Database() override { return database_.AsDispatch(); }
  DispatchPtr Workspace() override { return workspace_.AsDispatch(); }
  bool ShowErrors() override { return show_errors_; }
  void SetShowErrors(bool value) override { show_errors_ = value; }
  bool AutoCloseProgressForm() override { return auto_close_progress_form_; }
  void SetAutoCloseProgressForm(bool value) override { auto_close_progress_form_ = value; }
  Ref<zep::Tasks> Tasks() override;
  bool RefreshDatabaseLinks() override { return refresh_database_links_; }
  std::string Description() override { return description_; }
  DispatchPtr VelquorDB() override;
  Ref<zep::ExternalLinks> ExternalLinks() override;
  Ref<zep::AutoCompacts> AutoCompacts() override;
  void SetDefinitionFileName(const std::string& value) override { definition_file_name_ = value; }
  std::string DefinitionFileName() override { return definition_file_name_; }
  void SetAddIn(const DispatchPtr& value) override { add_in_ = value; }
  DispatchPtr AddIn() override { return add_in_; }
  void SetOwnerObject(const DispatchPtr& value) override { owner_object_ = value; }
  DispatchPtr OwnerObject() override { return owner_object_; }
  void SetComponent(const DispatchPtr& value) override { component_ = value; }
  DispatchPtr Component() override { return component_; }
  std::string LogFileName() override { return log_file_name_; }
  bool HasLogFile() override { return !log_file_name_.empty(); }
  void WriteLogMessage(const std::string& log_message) override;
  void CloseLogFile() override;
  int32_t ScriptTimeOut() override { return script_time_out_; }
  void SetScriptTimeOut(int32_t value) override { script_time_out_ = value; }
  bool ScriptAllowUI() override { return script_allow_ui_; }
  void SetScriptAllowUI(bool value) override { script_allow_ui_ = value; }
  bool ScriptUseSafeSubset() override { return script_use_safe_subset_; }
  void SetScriptUseSafeSubset(bool value) override { script_use_safe_subset_ = value; }
  bool ScriptSiteHwnd() override { return script_site_hwnd_ != 0; }
  void SetScriptSiteHwnd(bool value) override { script_site_hwnd_ = value ? -1 : 0; }
  std::string ScriptLanguage() override;
  void SetScriptLanguage(const std::string& value) override { script_language_ = value; }
  void SetShowProgressForm(bool value) override { show_progress_form_ = value; }
  bool ShowProgressForm() override { return show_progress_form_; }
  std::string Version() override;
  bool CloseDatabase() override;

  // The settings step: reads the eight keys of "Define" in order, storing
  // each before the next is read.
  void ReadSettings();
  // Opens the run log on LogFileName, replacing any earlier stream.
  void OpenLogFile();
  // Lends `db` (opened read-only for inspection) to the run's objects:
  // Database and Workspace answer it, so that the links' Changed and the
  // lookups of stored queries see it. Nothing is run or logged.
  void InspectDatabase(const Ref<dao::Database>& db) {
    database_ = db;
    workspace_ = db ? db->workspace() : nullptr;
  }
  // RunContext.
  RunObserver* run_observer() override { return observer_; }
  std::string NoDatabaseReason() override { return open_failure_; }
  // Attaches the recorder of this Application's runs (null: none). One at a
  // time; the recorder detaches itself before it goes.
  // `keep` holds the recorder alive while it is attached.
  void SetRunObserver(RunObserver* observer, Ref<Object> keep) {
    observer_ = observer;
    observer_keep_ = std::move(keep);
  }

  // Path of the working database as read from "Define".
  const std::string& database_path() const { return database_path_; }
  // The open engine objects, for the parts of a run that use them.
  Ref<dao::Database> database() const { return database_; }
  Ref<dao::Workspace> workspace() const { return workspace_; }

 private:
  Ref<zepcpt::VelquorDB> EnsureVelquorDB();
  void CloseProgressWindow();
  // Runs one task list; adds to `problems` what kept it from being
  // committed in full.
  void RunList(const std::string& section, std::string* problems);
  // The log line and the observer's note of an error that ends Start.
  void NoteStop(const Error& e) noexcept;

  std::string definition_file_name_;
  bool refresh_database_links_ = false;
  std::string description_;
  std::string log_file_name_;
  std::string database_path_;
  int32_t script_time_out_ = 0;
  bool script_allow_ui_ = true;
  bool script_use_safe_subset_ = false;
  std::string script_language_;
  int32_t script_site_hwnd_ = 0;  // held as 0 or -1
  bool show_progress_form_ = false;
  bool auto_close_progress_form_ = false;
  bool show_errors_ = false;
  DispatchPtr add_in_;
  DispatchPtr owner_object_;
  DispatchPtr component_;

  Ref<zepcpt::VelquorDB> velquor_db_;
  Ref<dao::Database> database_;
  Ref<dao::Workspace> workspace_;
  std::string open_failure_;  // why the last OpenDatabase failed, "" if it did not
  RunObserver* observer_ = nullptr;
  Ref<Object> observer_keep_;
  RunLog log_;
  bool log_stream_created_ = false;

  Ref<zep::Tasks> tasks_;
  Ref<zep::ExternalLinks> external_links_;
  Ref<zep::AutoCompacts> auto_compacts_;
  std::unique_ptr<progress::ProgressWindow> progress_window_;
};

// "major.minor.patch" without padding: 2, 0, 164 gives "2.0.164".
std::string FormatVersion(int major, int minor, int patch);

}  // namespace zep::core

#endif  // ZEPPROC_CORE_APPLICATION_H_
