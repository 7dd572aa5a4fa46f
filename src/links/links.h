// ExternalLinks and ExternalLink: the linked tables that a definition file
// names, and their re-pointing at the wanted data sources.
#ifndef ZEPPROC_LINKS_LINKS_H_
#define ZEPPROC_LINKS_LINKS_H_

#include <string>
#include <vector>

#include "object_model/classes.h"
#include "object_model/elements.h"
#include "platform/automation/class_info.h"

namespace zep::links {

class ExternalLinkImpl : public WithFields<ExternalLink> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::ExternalLinkClass(); }
  bool Update() override;
  bool Changed() override;
};

class ExternalLinksImpl : public WithApplication<ExternalLinks> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::ExternalLinksClass(); }
  DispatchPtr NewEnum() override;
  Ref<ExternalLink> Item(const Variant&) override { return {}; }
  bool Update(DateTime* start_time, DateTime* finish_time) override;
  int32_t Count() override;

  // The link at which a listener cancelled the last Update's walk, 0 when
  // the walk was not cancelled.
  int32_t cancelled_at() const { return cancelled_at_; }

 private:
  std::vector<Ref<ExternalLink>> list_;
  int32_t cancelled_at_ = 0;
};

}  // namespace zep::links

#endif  // ZEPPROC_LINKS_LINKS_H_
