// Building task lists from the numbered sections of the definition file.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "object_model/dispids.h"
#include "platform/automation/event_args.h"
#include "platform/profile/profile.h"
#include "platform/zepcpt/utility.h"
#include "tasks/tasks.h"

namespace zep::tasks {

namespace {

using profile::ProfileFile;

// The keys of a task section, read in one pass over its lines. The type keys
// come first, in the order that decides the type.
constexpr std::string_view kKeys[] = {
    "EXEName",     "DLLName",         "ScriptName",    "Name",  // the type keys
    "Description", "ContinueOnError", "ScriptTimeOut", "ScriptLanguage", "ScriptAllowUI"};
constexpr int32_t kTypes[] = {zepProcessEXE, zepProcessDLL, zepProcessScript, zepProcessSQL};
constexpr size_t kTypeKeys = std::size(kTypes);
enum Key { kDescription = 4, kContinueOnError, kScriptTimeOut, kScriptLanguage, kScriptAllowUI };

// The keys of one task section of a snapshot of the definition file, with
// the results of Application.GetProfileString on that file.
class TaskSection {
 public:
  TaskSection(const ProfileFile& file, ProfileFile::SectionId section, size_t keys) {
    file.Collect(section, std::span(kKeys, keys), std::span(values_, keys));
  }

  // The type (0 for no task) and the value of the key that decided it:
  // EXEName, DLLName, ScriptName, Name, the first that is not empty.
  int32_t Type(std::string_view* deciding_value) const {
    for (size_t k = 0; k < kTypeKeys; ++k) {
      if (values_[k] && !values_[k]->empty()) {
        *deciding_value = *values_[k];
        return kTypes[k];
      }
    }
    return 0;
  }
  // The value, or `default_value` less its trailing blanks when the key is
  // missing.
  std::string_view Get(Key key, std::string_view default_value = "") const {
    if (values_[key]) return *values_[key];
    while (!default_value.empty() && default_value.back() == ' ') default_value.remove_suffix(1);
    return default_value;
  }

 private:
  std::optional<std::string_view> values_[std::size(kKeys)];
};

// The list runs over the sections "<name>_1", "<name>_2", ... up to the first
// that names no task.
int32_t CountIn(const ProfileFile& file, const std::string& name) {
  std::string_view ignored;
  int32_t n = 0;
  for (ProfileFile::SectionId s : file.NumberedSections(name)) {
    if (TaskSection(file, s, kTypeKeys).Type(&ignored) == 0) break;
    ++n;
  }
  return n;
}

std::shared_ptr<const profile::ProfileFile> LoadDefinition(Application& app) {
  return profile::Load(app.DefinitionFileName());
}

}  // namespace

std::span<const std::string_view> TaskKeys() { return kKeys; }

int32_t TasksImpl::Count() {
  Ref<zep::Application> app = RequireApplication("Tasks");
  std::shared_ptr<const ProfileFile> file = LoadDefinition(*app);
  return CountIn(*file, section_name_);
}

bool TasksImpl::ListIsCurrent(const std::shared_ptr<const profile::ProfileFile>& file) const {
  if (!built_ || built_section_ != section_name_) return false;
  Ref<zep::Application> app = const_cast<TasksImpl*>(this)->Application();
  if (!app || app->DefinitionFileName() != built_path_) return false;
  return file == built_file_ || (file && built_file_ && file->text() == built_file_->text());
}

void TasksImpl::Build(const std::shared_ptr<const profile::ProfileFile>& file) {
  Ref<zep::Application> app = RequireApplication("Tasks");
  list_.clear();
  built_ = false;
  std::vector<Ref<Task>> fresh;
  auto source = std::make_shared<TaskReading::Source>();
  source->file = file;
  source->time_out = std::to_string(app->ScriptTimeOut());
  source->language = app->ScriptLanguage();
  const std::string_view allow_ui = app->ScriptAllowUI() ? "True" : "False";
  Ref<zep::Tasks> self(this);
  // One pass: the list runs to the first ordinal without a task, which is
  // what counting the sections first would give.
  int32_t n = 0;
  for (ProfileFile::SectionId s : file->NumberedSections(section_name_)) {
    ++n;
    TaskSection section(*file, s, std::size(kKeys));
    TaskReading reading;
    reading.type = section.Type(&reading.name);
    if (reading.type == 0) break;
    if (reading.type == zepProcessScript) has_scripts_ = true;
    reading.source = source;
    reading.number = n;
    reading.description = section.Get(kDescription);
    reading.continue_on_error = zepcpt::TextToBoolean(section.Get(kContinueOnError));
    reading.time_out = section.Get(kScriptTimeOut, source->time_out);
    reading.language = section.Get(kScriptLanguage, source->language);
    reading.allow_ui = zepcpt::TextToBoolean(section.Get(kScriptAllowUI, allow_ui));
    auto task = MakeRef<TaskImpl>(std::move(reading));
    task->SetApplication(app);
    task->SetParent(self);
    fresh.push_back(Ref<Task>(task.get()));
  }
  // Only a whole list counts as built: a build that failed part-way is done
  // again at the next enumeration.
  list_ = std::move(fresh);
  built_ = true;
  built_section_ = section_name_;
  built_path_ = app->DefinitionFileName();
  built_file_ = file;
  if (HasSinks()) {
    EventArgs args;
    args.I4(static_cast<int32_t>(list_.size()));
    RaiseEvent(event::kTasksBuilt, args.data(), args.size());
  }
}

const std::vector<Ref<Task>>& TasksImpl::List() {
  Ref<zep::Application> app = Application();
  if (!app || (section_name_.empty() && !built_)) {
    // Not attached to a run, or no list named yet: nothing to build.
    return list_;
  }
  auto file = LoadDefinition(*app);
  if (!ListIsCurrent(file)) Build(file);
  return list_;
}

DispatchPtr TasksImpl::NewEnum() {
  // The enumerator takes its snapshot before TasksBuilt is raised, so a
  // handler that enumerates again sees the same list and builds nothing.
  return EnumeratorOver(List());
}

}  // namespace zep::tasks
