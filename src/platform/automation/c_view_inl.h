// Template part of c_view.h.
#include <new>

namespace zep::detail {

// The order of the handlers matters. Error keeps its own number and source, and bad_alloc must
// come before std::exception, its base class, so that it maps to kOutOfMemory.
template <class F>
int32_t Guard(zep_excepinfo* ex, F&& f) noexcept {
  try {
    return f();
  } catch (const Error& e) {
    return ReportError(e, ex);
  } catch (const std::bad_alloc&) {
    return ReportError(Error(err::kOutOfMemory, "ZEPPROC", "Out of memory"), ex);
  } catch (const std::exception& e) {
    return ReportError(Error(err::kFail, "ZEPPROC", e.what()), ex);
  } catch (...) {
    return ReportError(Error(err::kFail, "ZEPPROC", "Unexpected failure"), ex);
  }
}

}  // namespace zep::detail
