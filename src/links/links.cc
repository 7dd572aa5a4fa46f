// The link list of a definition file and its update loop.
#include "links/links.h"

#include "object_model/dispids.h"
#include "object_model/log_line.h"
#include "object_model/run_guard.h"
#include "platform/automation/dates.h"
#include "platform/automation/event_args.h"
#include "platform/shell/user_interface.h"
#include "platform/zepcpt/velquor_db.h"

namespace zep::links {

namespace {

constexpr const char* kLinkedTableDefs = "tblLinkedTableDefs";

std::string SectionOf(int32_t n) { return "NonDSNLink_" + std::to_string(n); }

}  // namespace

int32_t ExternalLinksImpl::Count() {
  Ref<zep::Application> app = RequireApplication("ExternalLinks");
  int32_t n = 1;
  while (!app->GetProfileString(SectionOf(n), "TableName", "").empty()) ++n;
  return n - 1;
}

DispatchPtr ExternalLinksImpl::NewEnum() {
  Ref<zep::Application> app = RequireApplication("ExternalLinks");
  list_.clear();
  int32_t count = Count();
  for (int32_t i = 1; i <= count; ++i) {
    auto link = MakeRef<ExternalLinkImpl>();
    std::string section = SectionOf(i);
    link->SetValue("TableName", Variant::Text(app->GetProfileString(section, "TableName", "")));
    link->SetValue("Connect", Variant::Text(app->GetProfileString(section, "Connect", "")));
    link->SetApplication(app);
    list_.push_back(Ref<ExternalLink>(link.get()));
  }
  return EnumeratorOver(list_);
}

bool ExternalLinksImpl::Update(DateTime* start_time, DateTime* finish_time) {
  Ref<zep::ExternalLinks> keep(this);
  Ref<zep::Application> app = RequireApplication("ExternalLinks");
  RunGuard guard(app.get(), "ExternalLinks.Update");
  if (start_time) *start_time = date::Now();
  LogStep(*app, "Start : External link updates");

  Ref<zepcpt::VelquorDB> velquor = RefFrom<zepcpt::VelquorDB>(app->VelquorDB());
  if (!velquor) throw Error::ObjectNotSet("Application.VelquorDB");
  if (velquor->TableExists(kLinkedTableDefs)) velquor->RelinkTableDefs(DispatchPtr());

  int32_t link_count = Count();
  int16_t cancel = 0;
  if (HasSinks()) {
    EventArgs args;
    args.I4(link_count).BoolRef(&cancel);
    RaiseEvent(event::kStartLinks, args.data(), args.size());
  }
  if (cancel) return false;

  // Walk the collection of the Application (this very object in a run), as
  // its enumeration builds it afresh.
  Ref<zep::ExternalLinks> links = app->ExternalLinks();
  DispatchPtr enumerator = links->NewEnum();
  int32_t link_number = 0;
  bool stop = false;
  ForEach(enumerator, [&](const Variant& item) {
    if (stop) return;
    Ref<ExternalLink> link = RefFrom<ExternalLink>(item.ToObject());
    if (!link) throw Error::TypeMismatch("an element of ExternalLinks is not an ExternalLink");
    ++link_number;
    float percent = static_cast<float>(static_cast<double>(link_number) / link_count);
    if (HasSinks()) {
      EventArgs args;
      args.I4(link_number).Text(link->Value("TableName").ToText()).R4(percent).BoolRef(&cancel);
      RaiseEvent(event::kChangeLink, args.data(), args.size());
    }
    if (cancel) {
      stop = true;
      return;
    }
    if (link->Changed()) link->Update();
    shell::CurrentUserInterface().Yield();
  });
  LogStep(*app, "End : External link updates");
  if (finish_time) *finish_time = date::Now();
  return true;
}

}  // namespace zep::links
