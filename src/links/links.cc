// The link list of a definition file and its update loop.
#include "links/links.h"

#include "object_model/dispids.h"
#include "object_model/log_line.h"
#include "object_model/run_notes.h"
#include "object_model/run_guard.h"
#include "platform/automation/dates.h"
#include "platform/automation/event_args.h"
#include "platform/shell/user_interface.h"
#include "platform/zepcpt/velquor_db.h"
#include "links/table_link.h"

namespace zep::links {

namespace {

// When this table exists, the definitions are relinked before the links are counted.
constexpr const char* kLinkedTableDefs = "tblLinkedTableDefs";

// Sections are numbered from 1, e.g. SectionOf(3) gives "NonDSNLink_3".
std::string SectionOf(int32_t n) { return "NonDSNLink_" + std::to_string(n); }

}  // namespace

int32_t ExternalLinksImpl::Count() {
  Ref<zep::Application> app = RequireApplication("ExternalLinks");
  // Counts up to the first section without a TableName, so a gap ends the list: with sections 1, 2
  // and 4 filled, n stops at 3 and Count returns 2.
  int32_t n = 1;
  while (!app->GetProfileString(SectionOf(n), "TableName", "").empty()) ++n;
  return n - 1;
}

DispatchPtr ExternalLinksImpl::NewEnum() {
  Ref<zep::Application> app = RequireApplication("ExternalLinks");
  // The list is rebuilt from the profile on each enumeration, and it holds each link alive after
  // the local reference goes.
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
  // Holds this object for the whole call, even if an event handler drops its last reference.
  Ref<zep::ExternalLinks> keep(this);
  Ref<zep::Application> app = RequireApplication("ExternalLinks");
  RunGuard guard(app.get(), "ExternalLinks.Update");
  // The recorder, asked again at each use once there is one (a handler may
  // detach it).
  RunContext* const context = RunContextOf(*app);
  // Whether there is an observer is fixed here. If there was none at the start, none is asked
  // later. If there was one, each use reads it again and gets nullptr once it is detached.
  const bool observed = context != nullptr && context->run_observer() != nullptr;
  auto observer = [&]() { return observed ? context->run_observer() : nullptr; };
  if (RunObserver* o = observer()) o->PhaseStarted("links", "");
  int32_t link_count = 0;
  int32_t link_number = 0;
  Ref<ExternalLink> link;  // the link being looked at
  // Reset first, so a cancellation from an earlier call does not remain; it also stays 0 when the
  // walk fails.
  cancelled_at_ = 0;
  try {
    if (start_time) *start_time = date::Now();
    LogStep(*app, "Start : External link updates");

    Ref<zepcpt::VelquorDB> velquor = RefFrom<zepcpt::VelquorDB>(app->VelquorDB());
    if (!velquor) throw Error::ObjectNotSet("Application.VelquorDB");
    if (velquor->TableExists(kLinkedTableDefs)) velquor->RelinkTableDefs(DispatchPtr());

    link_count = Count();
    // A handler sets this through the reference, and any nonzero value cancels. The same flag is
    // reused by every ChangeLink event.
    int16_t cancel = 0;
    if (HasSinks()) {
      EventArgs args;
      args.I4(link_count).BoolRef(&cancel);
      RaiseEvent(event::kStartLinks, args.data(), args.size());
    }
    // A cancel before any link returns false and leaves finish_time unset.
    if (cancel) {
      LogStep(*app, "Cancelled before the external link updates : no link was changed");
      if (RunObserver* o = observer())
        o->PhaseEnded(PhaseOutcome::kCancelled, nullptr, 0, link_count);
      return false;
    }

    // Walk the collection of the Application (this very object in a run), as
    // its enumeration builds it afresh.
    Ref<zep::ExternalLinks> links = app->ExternalLinks();
    // The application's collection rebuilds its list from the profile here, so the walk sees the
    // same sections that Count just counted.
    DispatchPtr enumerator = links->NewEnum();
    bool stop = false;
    ForEach(enumerator, [&](const Variant& item) {
      // The callback cannot end ForEach, so after a cancel the remaining items are skipped.
      if (stop) return;
      link = RefFrom<ExternalLink>(item.ToObject());
      if (!link) throw Error::TypeMismatch("an element of ExternalLinks is not an ExternalLink");
      ++link_number;
      // A fraction, not a percentage: link 2 of 4 gives 0.5.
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
      // Only a changed link is re-pointed. Its errors go to the catch below, and the observer
      // hears of the link only after it has been handled.
      bool changed = link->Changed();
      if (changed) link->Update();
      if (RunObserver* o = observer()) {
        o->LinkLookedAt(link_number, link->Value("TableName").ToText(),
                        MaskSecrets(link->Value("Connect").ToText()), changed);
      }
      shell::CurrentUserInterface().Yield();
    });
    if (stop) {
      // The link whose event cancelled was not looked at; the call still returns true, unlike a
      // cancel at the start.
      cancelled_at_ = link_number;
      LogStep(*app,
              {"Cancelled at link ", std::to_string(link_number), " of ",
               std::to_string(link_count), " : the links before it keep their new connections"});
    }
    LogStep(*app, "End : External link updates");
    if (RunObserver* o = observer()) {
      o->PhaseEnded(stop ? PhaseOutcome::kCancelled : PhaseOutcome::kDone, nullptr,
                    stop ? link_number : 0, link_count);
    }
    if (finish_time) *finish_time = date::Now();
    return true;
  } catch (const Error& e) {
    // The error passes on unchanged; the log and the report say where the
    // link phase stopped.
    std::string table = link ? link->Value("TableName").ToText() : std::string();
    // A failing log must not replace the error being passed on.
    try {
      if (link_number > 0) {
        LogStep(*app, {"Stopped at link ", std::to_string(link_number), " of ",
                       std::to_string(link_count), " : ", table, " : ", ErrorText(e)});
      } else {
        LogStep(*app, {"Stopped before the links : ", ErrorText(e)});
      }
    } catch (const Error&) {
      // The log may be what failed.
    }
    if (RunObserver* o = observer()) {
      // The failed link is reported only when one was reached; the phase end carries how far the
      // walk got.
      if (link) {
        o->LinkFailed(link_number, table, MaskSecrets(link->Value("Connect").ToText()), e);
      }
      o->PhaseEnded(PhaseOutcome::kFailed, &e, link_number, link_count);
    }
    // finish_time stays unset on failure.
    throw;
  }
}

}  // namespace zep::links
