// The automation object model for C++ hosts.
//
// A host creates an Application (CreateApplication, or "ZEPPROC.Application"
// through the C interface), names a definition file and calls Start. Every
// other object is reached through the Application. Each class here is the
// early-bound view of its default interface: the members appear in the
// interface's function-table order. The same members answer late-bound calls
// by name or dispatch id (zepproc.h). Errors are thrown as zep::Error.
//
// Collections and elements hold non-owning back references (Application,
// Parent): they read null once the object they point at is gone, so an
// Application and its collections never keep each other alive.
#ifndef ZEPPROC_APPLICATION_HPP_
#define ZEPPROC_APPLICATION_HPP_

#include <string>

#include "zepproc/object.hpp"

namespace zep {

class Application;
class Tasks;
class Task;
class ExternalLinks;
class ExternalLink;
class AutoCompacts;
class AutoCompact;

// Error numbers that zepproc raises of its own (zepProcessErrorEnum).
enum zepProcessErrorEnum : int32_t {
  zepProcessErrExternalTable = static_cast<int32_t>(0x80040001u),
  zepProcessErrTask = static_cast<int32_t>(0x80040002u),
  zepProcessErrCompact = static_cast<int32_t>(0x80040003u),
  ZEPProcessErrNoINI = static_cast<int32_t>(0x80040004u),
};

enum zepProcessTaskTypeEnum : int32_t {
  zepProcessSQL = 1,
  zepProcessEXE = 2,
  zepProcessDLL = 3,
  zepProcessScript = 4,
};

enum zepProcessCompactTypeEnum : int32_t {
  zepCompactDSN = 1,
  zepCompactFile = 2,
};

// Automation date-times (days since 30 December 1899) passed by reference.
using DateTime = double;

class ZEPPROC_API Application : public Object {
 public:
  virtual bool Start(const std::string& task_section_name = "Task",
                     bool process_after_commit_tasks = true) = 0;
  virtual std::string GetProfileString(const std::string& section_name, const std::string& key_name,
                                       const std::string& default_value = "") = 0;
  virtual Variant GetProfileSection(const std::string& section_name) = 0;
  virtual bool OpenDatabase() = 0;
  virtual DispatchPtr Database() = 0;   // the open database engine Database, or null
  virtual DispatchPtr Workspace() = 0;  // its Workspace, or null
  virtual bool ShowErrors() = 0;
  virtual void SetShowErrors(bool value) = 0;
  virtual bool AutoCloseProgressForm() = 0;
  virtual void SetAutoCloseProgressForm(bool value) = 0;
  virtual Ref<zep::Tasks> Tasks() = 0;
  virtual bool RefreshDatabaseLinks() = 0;
  virtual std::string Description() = 0;
  virtual DispatchPtr VelquorDB() = 0;
  virtual Ref<zep::ExternalLinks> ExternalLinks() = 0;
  virtual Ref<zep::AutoCompacts> AutoCompacts() = 0;
  virtual void SetDefinitionFileName(const std::string& value) = 0;
  virtual std::string DefinitionFileName() = 0;
  virtual void SetAddIn(const DispatchPtr& value) = 0;
  virtual DispatchPtr AddIn() = 0;
  virtual void SetOwnerObject(const DispatchPtr& value) = 0;
  virtual DispatchPtr OwnerObject() = 0;
  virtual void SetComponent(const DispatchPtr& value) = 0;
  virtual DispatchPtr Component() = 0;
  virtual std::string LogFileName() = 0;
  virtual bool HasLogFile() = 0;
  virtual void WriteLogMessage(const std::string& log_message = "") = 0;
  virtual void CloseLogFile() = 0;
  virtual int32_t ScriptTimeOut() = 0;
  virtual void SetScriptTimeOut(int32_t value) = 0;
  virtual bool ScriptAllowUI() = 0;
  virtual void SetScriptAllowUI(bool value) = 0;
  virtual bool ScriptUseSafeSubset() = 0;
  virtual void SetScriptUseSafeSubset(bool value) = 0;
  virtual bool ScriptSiteHwnd() = 0;
  virtual void SetScriptSiteHwnd(bool value) = 0;
  virtual std::string ScriptLanguage() = 0;
  virtual void SetScriptLanguage(const std::string& value) = 0;
  virtual void SetShowProgressForm(bool value) = 0;
  virtual bool ShowProgressForm() = 0;
  virtual std::string Version() = 0;
  virtual bool CloseDatabase() = 0;
};

// Task, ExternalLink and AutoCompact carry a field record: values by field
// name, names compared without regard to case.
class ZEPPROC_API Task : public Object {
 public:
  virtual Variant Value(const std::string& field_name) = 0;
  virtual void SetValue(const std::string& field_name, const Variant& value) = 0;
  virtual bool Process() = 0;
  virtual void SetApplication(const Ref<zep::Application>& value) = 0;
  virtual Ref<zep::Application> Application() = 0;
  virtual Variant RunScript() = 0;
  virtual void SetParent(const Ref<zep::Tasks>& value) = 0;
  virtual Ref<zep::Tasks> Parent() = 0;
};

class ZEPPROC_API Tasks : public Object {
 public:
  virtual DispatchPtr NewEnum() = 0;
  virtual Ref<Task> Item(const Variant& item_data) = 0;
  virtual bool Process(const std::string& task_section_name = "Task",
                       DateTime* start_time = nullptr, DateTime* finish_time = nullptr) = 0;
  virtual void SetApplication(const Ref<zep::Application>& value) = 0;
  virtual Ref<zep::Application> Application() = 0;
  virtual int32_t Count() = 0;
  virtual DispatchPtr ScriptControl() = 0;
  virtual bool HasScripts() = 0;
};

class ZEPPROC_API ExternalLink : public Object {
 public:
  virtual Variant Value(const std::string& field_name) = 0;
  virtual void SetValue(const std::string& field_name, const Variant& value) = 0;
  virtual void SetApplication(const Ref<zep::Application>& value) = 0;
  virtual Ref<zep::Application> Application() = 0;
  virtual bool Update() = 0;
  virtual bool Changed() = 0;
};

class ZEPPROC_API ExternalLinks : public Object {
 public:
  virtual DispatchPtr NewEnum() = 0;
  virtual Ref<ExternalLink> Item(const Variant& item_data) = 0;
  virtual bool Update(DateTime* start_time = nullptr, DateTime* finish_time = nullptr) = 0;
  virtual void SetApplication(const Ref<zep::Application>& value) = 0;
  virtual Ref<zep::Application> Application() = 0;
  virtual int32_t Count() = 0;
};

class ZEPPROC_API AutoCompact : public Object {
 public:
  virtual Variant Value(const std::string& field_name) = 0;
  virtual void SetValue(const std::string& field_name, const Variant& value) = 0;
  virtual void SetApplication(const Ref<zep::Application>& value) = 0;
  virtual Ref<zep::Application> Application() = 0;
  virtual bool Compact() = 0;
  virtual std::string GetFileName() = 0;
};

class ZEPPROC_API AutoCompacts : public Object {
 public:
  virtual DispatchPtr NewEnum() = 0;
  virtual Ref<AutoCompact> Item(const Variant& item_data) = 0;
  virtual bool Process(DateTime* start_time = nullptr, DateTime* finish_time = nullptr) = 0;
  virtual void SetApplication(const Ref<zep::Application>& value) = 0;
  virtual Ref<zep::Application> Application() = 0;
  virtual int32_t Count() = 0;
};

// A new Application with every property at its initial value.
ZEPPROC_API Ref<Application> CreateApplication();

}  // namespace zep

#endif  // ZEPPROC_APPLICATION_HPP_
