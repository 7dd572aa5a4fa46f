// AutoCompacts and AutoCompact: the databases that a definition file lists
// for compaction, and the compaction of one of them.
#ifndef ZEPPROC_COMPACTION_COMPACTION_H_
#define ZEPPROC_COMPACTION_COMPACTION_H_

#include <string>
#include <vector>

#include "object_model/classes.h"
#include "object_model/elements.h"

namespace zep::compaction {

class AutoCompactImpl : public WithFields<AutoCompact> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::AutoCompactClass(); }
  bool Compact() override;
  std::string GetFileName() override;
};

class AutoCompactsImpl : public WithApplication<AutoCompacts> {
 public:
  const ClassInfo& class_info() const noexcept override { return classes::AutoCompactsClass(); }
  DispatchPtr NewEnum() override;
  Ref<AutoCompact> Item(const Variant&) override { return {}; }
  bool Process(DateTime* start_time, DateTime* finish_time) override;
  int32_t Count() override;

 private:
  std::vector<Ref<AutoCompact>> list_;
};

}  // namespace zep::compaction

#endif  // ZEPPROC_COMPACTION_COMPACTION_H_
