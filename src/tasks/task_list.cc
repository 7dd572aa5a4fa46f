// Building task lists from the numbered sections of the definition file.
#include <charconv>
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
  Section Find(std::string_view section) const {
    return file_ ? file_->FindSection(section) : profile::ProfileFile::kNoSection;
  }
  // The value, or empty when the key is missing.
  std::string_view Value(Section section, std::string_view key) const {
    if (file_) {
      if (auto v = file_->Find(section, key)) return *v;
    }
    return {};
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

// The section of task n of a list: "<name>_<n>", in a buffer reused between
// calls.
std::string_view SectionOf(const std::string& name, int32_t n, std::string* buffer) {
  buffer->assign(name);
  buffer->push_back('_');
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  buffer->append(digits, end);
  return *buffer;
}

// The type of the task at `section` and the value of the key that decided it:
// EXEName, DLLName, ScriptName, Name, in that order; 0 for no task.
int32_t TypeOf(const Reader& r, Reader::Section section, std::string_view* deciding_value) {
  static constexpr std::pair<std::string_view, int32_t> kKeys[] = {
      {"EXEName", zepProcessEXE},
      {"DLLName", zepProcessDLL},
      {"ScriptName", zepProcessScript},
      {"Name", zepProcessSQL}};
  if (section == profile::ProfileFile::kNoSection) return 0;
  for (const auto& [key, type] : kKeys) {
    std::string_view v = r.Value(section, key);
    if (!v.empty()) {
      if (deciding_value) *deciding_value = v;
      return type;
    }
  }
  return 0;
}

int32_t CountIn(const Reader& r, const std::string& name) {
  std::string buffer;
  int32_t n = 1;
  while (TypeOf(r, r.Find(SectionOf(name, n, &buffer)), nullptr) != 0) ++n;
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
  std::string buffer;
  for (int32_t n = 1;; ++n) {
    Reader::Section section = r.Find(SectionOf(section_name_, n, &buffer));
    std::string_view name;
    int32_t type = TypeOf(r, section, &name);
    if (type == 0) break;
    if (type == zepProcessScript) has_scripts_ = true;
    FieldRecord fields;
    fields.Add("Number", Variant::I4(n));
    fields.Add("TaskType", Variant::I4(type));
    fields.Add("Name", Variant::Text(name));
    fields.Add("Description", Variant::Text(r.Value(section, "Description")));
    fields.Add("ContinueOnError", Variant::Bool(zepcpt::TextToBoolean(
                                      Variant::Text(r.Value(section, "ContinueOnError")))));
    fields.Add("ScriptTimeOut", Variant::Text(r.Get(section, "ScriptTimeOut", time_out)));
    fields.Add("ScriptLanguage", Variant::Text(r.Get(section, "ScriptLanguage", language)));
    fields.Add("ScriptAllowUI", Variant::Bool(zepcpt::TextToBoolean(
                                    Variant::Text(r.Get(section, "ScriptAllowUI", allow_ui)))));
    auto task = MakeRef<TaskImpl>(std::move(fields));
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
