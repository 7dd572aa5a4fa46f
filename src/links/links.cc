#include "links/links.h"

namespace zep::links {

bool ExternalLinkImpl::Update() { throw Error::NotImplemented("ExternalLink.Update"); }
bool ExternalLinkImpl::Changed() { throw Error::NotImplemented("ExternalLink.Changed"); }

DispatchPtr ExternalLinksImpl::NewEnum() { return EnumeratorOver(list_); }
bool ExternalLinksImpl::Update(DateTime*, DateTime*) {
  throw Error::NotImplemented("ExternalLinks.Update");
}
int32_t ExternalLinksImpl::Count() { throw Error::NotImplemented("ExternalLinks.Count"); }

}  // namespace zep::links
