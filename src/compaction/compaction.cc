// Compacting the databases a definition file lists, one after another.
#include "compaction/compaction.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "object_model/dispids.h"
#include "object_model/log_line.h"
#include "object_model/run_guard.h"
#include "platform/automation/event_args.h"
#include "platform/dao/sqlite/compact.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/engine.h"
#include "platform/dao/engine_error.h"
#include "platform/shell/user_interface.h"
#include "platform/zepcpt/registry_reader.h"
#include "platform/zepcpt/report_error.h"
#include "platform/zepcpt/utility.h"

namespace zep::compaction {

namespace {

// Compaction copies SQLite files; a server database cannot be one.
void RefuseServerDatabase(const std::string& source) {
  if (!dao::NamesServer(source)) return;
  throw dao::MakeError(dao::errnum::kInvalidOperation, dao::kSourceEngine,
                       dao::FileContext(dao::MaskConnect(source)),
                       "compaction writes a compacted copy of an SQLite file; a PostgreSQL "
                       "database is kept compact by its server (autovacuum, VACUUM)");
}

constexpr const char* kCompactSource = "ZEPPROC.AutoCompact.Compact";

// The error of an entry that could not be compacted, naming it (masked).
Error CouldNotCompact(zep::AutoCompact& compact, const std::string& description, int32_t number) {
  std::string name;
  try {
    name = compact.Value("Name").ToText();
  } catch (const Error&) {
    // A Name that is not text: the message goes without it.
  }
  return Error(zepProcessErrCompact, kCompactSource,
               "Could not compact '" + dao::MaskSecrets(name) + "'.\r" + description + ", " +
                   std::to_string(number));
}
constexpr const char* kProcessSource = "ZEPPROC.AutoCompacts.Process";
constexpr const char* kDataSourcesKey = "SOFTWARE\\ODBC\\odbc.ini\\";
constexpr int32_t kPathFileAccessError = 75;  // "Path/File access error"

std::string SectionOf(int32_t n) { return "AutoCompact_" + std::to_string(n); }

// What section `n` lists: zepCompactDSN (its DSN entry is set), else
// zepCompactFile (its File entry is set), else 0, which ends the list. The
// entry's value goes to `name` when it is not null.
int32_t KindOf(Application& app, int32_t n, std::string* name) {
  std::string section = SectionOf(n);
  std::string value = app.GetProfileString(section, "DSN", "");
  int32_t kind = zepCompactDSN;
  if (value.empty()) {
    value = app.GetProfileString(section, "File", "");
    kind = value.empty() ? 0 : zepCompactFile;
  }
  if (name != nullptr) *name = value;
  return kind;
}

// Deletes the file at `path` whatever its mode. One that is absent, or that
// cannot go, is passed over: writing the copy then says what is in the way.
void ForceDelete(const std::string& path) { ::unlink(path.c_str()); }

// Deletes the file at `path`; the system's error, naming it, when it cannot.
void Delete(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return;
  int e = errno;
  int32_t number = e == ENOENT                 ? err::kFileNotFound
                   : e == EACCES || e == EPERM ? err::kPermissionDenied
                                               : kPathFileAccessError;
  throw Error(number, kCompactSource,
              "Cannot delete the compacted copy '" + path +
                  "': " + std::error_code(e, std::generic_category()).message());
}

}  // namespace

std::string CompactCopyPath(const std::string& file) {
  size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  return folder + "/" + base + "-compact." + extension;
}

// ---- one database --------------------------------------------------------------

std::string AutoCompactImpl::GetFileName() {
  Variant type = Value("Type");
  switch (type.IsEmpty() ? 0 : type.ToI4()) {
    case zepCompactDSN:
      return zepcpt::GetSetting(kDataSourcesKey + Value("Name").ToText(), "DBQ",
                                zepcpt::HKEY_LOCAL_MACHINE, "");
    case zepCompactFile:
      return Value("Name").ToText();
    default:
      return "";
  }
}

bool AutoCompactImpl::Compact() {
  Ref<AutoCompact> keep(this);
  try {
    Ref<zep::Application> app = RequireApplication("AutoCompact");
    bool keep_copies = zepcpt::TextToBoolean(
        Variant::Text(app->GetProfileString("Define", "KeepCompactCopies", "")));
    std::string source = GetFileName();
    if (source.empty()) {
      // Checked before a copy's name is made from it: an empty name must not
      // lead to deleting "./-compact." below.
      throw dao::MakeError(dao::errnum::kNotValidPath, dao::kSourceEngine, dao::FileContext(""),
                           "the entry names no database file");
    }
    RefuseServerDatabase(source);
    std::string target = CompactCopyPath(source);
    LogStep(*app, "Compacting : " + source);
    ForceDelete(target);
    {
      // A copy that is not to be kept goes when the compaction fails too: a
      // full-size copy left behind may be what filled the disk.
      struct DropCopy {
        const std::string* target;
        ~DropCopy() {
          if (target == nullptr) return;
          ForceDelete(*target);
          ForceDelete(*target + "-journal");
        }
      } drop{keep_copies ? nullptr : &target};
      dao::Compaction compaction(source);
      compaction.WriteCopy(target, /*durable=*/keep_copies);
      compaction.ReplaceSource();
      if (!keep_copies) {
        drop.target = nullptr;
        Delete(target);
      }
    }
    LogStep(*app, source + " Compacted");
    return true;
  } catch (const Error& e) {
    throw CouldNotCompact(*this, e.description(), e.number());
  } catch (const std::bad_alloc&) {
    throw CouldNotCompact(*this, "Out of memory", err::kOutOfMemory);
  } catch (const std::exception& e) {
    throw CouldNotCompact(*this, e.what(), err::kFail);
  }
}

// ---- the list --------------------------------------------------------------------

int32_t AutoCompactsImpl::Count() {
  Ref<zep::Application> app = RequireApplication("AutoCompacts");
  int32_t n = 0;
  while (KindOf(*app, n + 1, nullptr) != 0) ++n;
  return n;
}

DispatchPtr AutoCompactsImpl::NewEnum() {
  Ref<zep::Application> app = RequireApplication("AutoCompacts");
  list_.clear();
  std::string name;
  for (int32_t n = 1;; ++n) {
    int32_t kind = KindOf(*app, n, &name);
    if (kind == 0) break;
    auto item = MakeRef<AutoCompactImpl>();
    item->SetValue("Number", Variant::I4(n));
    item->SetValue("Type", Variant::I4(kind));
    item->SetValue("Name", Variant::Text(name));
    item->SetApplication(app);
    list_.push_back(Ref<AutoCompact>(item.get()));
  }
  return EnumeratorOver(list_);
}

bool AutoCompactsImpl::Process(DateTime* start_time, DateTime* finish_time) {
  Ref<zep::AutoCompacts> keep(this);
  // A compaction refused for another operation in progress raises, rather
  // than answering false: it is a fault of the caller, not of a database.
  std::optional<RunGuard> guard;
  if (Ref<zep::Application> owner = Application())
    guard.emplace(owner.get(), "AutoCompacts.Process");
  Ref<zep::Application> app;
  auto report = [&](const Error& e) {
    zepcpt::ReportError(e, "Auto Compacts", "Velquor Error", kProcessSource,
                        /*raise_again=*/false, app.get());
  };
  try {
    if (start_time) *start_time = date::Now();
    app = RequireApplication("AutoCompacts");
    LogStep(*app, "Start AutoCompacts");
    int32_t compact_count = Count();
    int16_t cancel = 0;
    if (HasSinks()) {
      EventArgs args;
      args.I4(compact_count).BoolRef(&cancel);
      RaiseEvent(event::kStartCompacts, args.data(), args.size());
    }
    if (cancel) return false;

    // An entry that cannot apply stops the list before anything is compacted.
    ForEach(app->AutoCompacts()->NewEnum(), [&](const Variant& item) {
      Ref<AutoCompact> compact = RefFrom<AutoCompact>(item.ToObject());
      if (!compact) return;
      std::string file;
      try {
        file = compact->GetFileName();
      } catch (const Error&) {
        return;  // reported when the walk reaches it
      }
      try {
        RefuseServerDatabase(file);
      } catch (const Error& e) {
        throw CouldNotCompact(*compact, e.description(), e.number());
      }
    });

    // Walk the collection of the Application (this very object in a run), as
    // its enumeration reads the list afresh.
    DispatchPtr enumerator = app->AutoCompacts()->NewEnum();
    int32_t compact_number = 0;
    bool stop = false;
    ForEach(enumerator, [&](const Variant& item) {
      if (stop) return;
      Ref<AutoCompact> compact = RefFrom<AutoCompact>(item.ToObject());
      if (!compact) throw Error::TypeMismatch("an element of AutoCompacts is not an AutoCompact");
      ++compact_number;
      float percent = static_cast<float>(compact_number / static_cast<double>(compact_count));
      if (HasSinks()) {
        EventArgs args;
        args.I4(compact_number).Text(compact->Value("Name").ToText()).R4(percent).BoolRef(&cancel);
        RaiseEvent(event::kAutoCompact, args.data(), args.size());
      }
      if (cancel) {
        stop = true;
        return;
      }
      compact->Compact();
      shell::CurrentUserInterface().Yield();
    });
    LogStep(*app, "End AutoCompacts");
    if (finish_time) *finish_time = date::Now();
    return true;
  } catch (const Error& e) {
    report(e);
  } catch (const std::bad_alloc&) {
    report(Error(err::kOutOfMemory, kProcessSource, "Out of memory"));
  } catch (const std::exception& e) {
    report(Error(err::kFail, kProcessSource, e.what()));
  }
  if (finish_time) *finish_time = date::Now();
  return false;
}

}  // namespace zep::compaction
