#include "compaction/compaction.h"

namespace zep::compaction {

bool AutoCompactImpl::Compact() { throw Error::NotImplemented("AutoCompact.Compact"); }
std::string AutoCompactImpl::GetFileName() {
  throw Error::NotImplemented("AutoCompact.GetFileName");
}

DispatchPtr AutoCompactsImpl::NewEnum() { return EnumeratorOver(list_); }
bool AutoCompactsImpl::Process(DateTime*, DateTime*) {
  throw Error::NotImplemented("AutoCompacts.Process");
}
int32_t AutoCompactsImpl::Count() { throw Error::NotImplemented("AutoCompacts.Count"); }

}  // namespace zep::compaction
