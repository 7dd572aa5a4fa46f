// Building task lists from the numbered sections of the definition file.
#include <string>

#include "object_model/dispids.h"
#include "platform/automation/event_args.h"
#include "platform/profile/profile.h"
#include "platform/zepcpt/utility.h"
#include "tasks/tasks.h"

namespace zep::tasks {

namespace {

// Reads keys of one snapshot of the definition file, with the results of
// Application.GetProfileString on that file.
class Reader {
 public:
  using Section = profile::ProfileFile::SectionId;
  explicit Reader(std::shared_ptr<const profile::ProfileFile> file) : file_(std::move(file)) {}
  Section Find(const std::string& section) const {
    return file_ ? file_->FindSection(section) : profile::ProfileFile::kNoSection;
  }
  std::string Get(Section section, std::string_view key,
                  std::string_view default_value = "") const {
    if (file_) {
      if (auto v = file_->Find(section, key)) return std::string(*v);
    }
    std::string d(default_value);
    while (!d.empty() && d.back() == ' ') d.pop_back();
    return d;
  }

 private:
  std::shared_ptr<const profile::ProfileFile> file_;
};

std::string SectionOf(const std::string& name, int32_t n) {
  return name + "_" + std::to_string(n);
}

// The type of the task at `section` and the value of the key that decided it:
// EXEName, DLLName, ScriptName, Name, in that order; 0 for no task.
int32_t TypeOf(const Reader& r, Reader::Section section, std::string* deciding_value) {
  static constexpr std::pair<const char*, int32_t> kKeys[] = {
      {"EXEName", zepProcessEXE},
      {"DLLName", zepProcessDLL},
      {"ScriptName", zepProcessScript},
      {"Name", zepProcessSQL}};
  for (const auto& [key, type] : kKeys) {
    std::string v = r.Get(section, key);
    if (!v.empty()) {
      if (deciding_value) *deciding_value = std::move(v);
      return type;
    }
  }
  return 0;
}

int32_t CountIn(const Reader& r, const std::string& name) {
  int32_t n = 1;
  while (TypeOf(r, r.Find(SectionOf(name, n)), nullptr) != 0) ++n;
  return n - 1;
}

std::shared_ptr<const profile::ProfileFile> LoadDefinition(Application& app) {
  return profile::Load(app.DefinitionFileName());
}

}  // namespace



int32_t TasksImpl::Count() {
  Ref<zep::Application> app = RequireApplication("Tasks");
  return CountIn(Reader(LoadDefinition(*app)), section_name_);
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
  Reader r(file);
  std::vector<Ref<Task>> fresh;
  std::string time_out = std::to_string(app->ScriptTimeOut());
  std::string language = app->ScriptLanguage();
  std::string allow_ui = app->ScriptAllowUI() ? "True" : "False";
  Ref<zep::Tasks> self(this);
  // One pass: the list runs to the first ordinal without a task, which is
  // what counting the sections first would give.
  for (int32_t n = 1;; ++n) {
    Reader::Section section = r.Find(SectionOf(section_name_, n));
    std::string name;
    int32_t type = TypeOf(r, section, &name);
    if (type == 0) break;
    auto task = MakeRef<TaskImpl>();
    task->SetValue("Number", Variant::I4(n));
    task->SetValue("TaskType", Variant::I4(type));
    if (type == zepProcessScript) has_scripts_ = true;
    task->SetValue("Name", Variant::Text(name));
    task->SetValue("Description", Variant::Text(r.Get(section, "Description")));
    task->SetValue("ContinueOnError", Variant::Bool(zepcpt::TextToBoolean(
                                          Variant::Text(r.Get(section, "ContinueOnError")))));
    task->SetValue("ScriptTimeOut", Variant::Text(r.Get(section, "ScriptTimeOut", time_out)));
    task->SetValue("ScriptLanguage", Variant::Text(r.Get(section, "ScriptLanguage", language)));
    task->SetValue("ScriptAllowUI", Variant::Bool(zepcpt::TextToBoolean(
                                        Variant::Text(r.Get(section, "ScriptAllowUI", allow_ui)))));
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
