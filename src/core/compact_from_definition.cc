// The compaction run of the command line. It drives the Application of the
// core (for its settings and run log), which sits above this module; the
// command links both.
#include "core/compact_from_definition.h"
#include "compaction/compaction.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "core/application.h"
#include "core/resolver.h"
#include "object_model/dispids.h"
#include "object_model/typelib.h"

namespace zep::compaction {
namespace {

// Receives the events of AutoCompacts and prints one line per database.
class ProgressLines : public Object {
 public:
  // Binds the three AutoCompacts events by dispatch id to lambdas on this object. The table is
  // built once, on the first call, and every instance shares it.
  const ClassInfo& class_info() const noexcept override {
    static const ClassInfo info{
        "CompactProgressLines",
        &typelib::AutoCompactsEvents(),
        nullptr,
        {
            Bind<ProgressLines>(event::kStartCompacts, kMethod,
                                [](ProgressLines& s, CallArgs& a) {
                                  // The database count arrives first. It is kept so that each
                                  // later line can show 'n of count'.
                                  s.count_ = a.I4(0);
                                  return Variant();
                                }),
            Bind<ProgressLines>(event::kAutoCompact, kMethod,
                                [](ProgressLines& s, CallArgs& a) {
                                  // The arguments are, in order, the database's number, its name
                                  // and its progress as a fraction. Each event prints at once.
                                  s.Print(a.I4(0), a.Text(1), a[2].ToR8());
                                  return Variant();
                                }),
            Bind<ProgressLines>(event::kEndCompacts, kMethod,
                                [](ProgressLines&, CallArgs&) { return Variant(); }),
        },
    };
    return info;
  }

 private:
  void Print(int32_t number, std::string name, double fraction) const {
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';  // no terminal controls
    }
    // The percentage is rounded to the nearest whole number, so a fraction of 0.6667 gives 67.
    std::fprintf(stderr, "zepproc: compacting %d of %d (%d%%): %s\n", number, count_,
                 static_cast<int>(std::lround(fraction * 100)), name.c_str());
    std::fflush(stderr);
  }

  // Stays 0 if an AutoCompact event arrives before StartCompacts, and the line then reads 'of 0'.
  int32_t count_ = 0;
};

}  // namespace

int RunFromCommandLine(const std::string& definition, bool progress_lines) {
  // The file is checked before any Application exists, so a missing or non-regular definition
  // fails with nothing opened.
  core::CheckDefinitionFile(definition, "ZEPPROC.AutoCompacts");
  auto app = MakeRef<core::ApplicationImpl>();
  app->SetDefinitionFileName(definition);
  app->ReadSettings();
  // Settings are read first because they say whether there is a log and where it goes.
  if (app->HasLogFile()) app->OpenLogFile();

  Ref<AutoCompacts> compacts = app->AutoCompacts();
  uint32_t cookie = 0;
  // A cookie of 0 stands for "no listener advised", and Unadvise below relies on that.
  if (progress_lines) cookie = compacts->Advise(MakeRef<ProgressLines>().AsDispatch());
  DateTime start_time = 0, finish_time = 0;
  bool ok = compacts->Process(&start_time, &finish_time);
  if (cookie != 0) compacts->Unadvise(cookie);
  if (app->HasLogFile()) app->CloseLogFile();
  return ok ? 0 : 1;
}

}  // namespace zep::compaction
