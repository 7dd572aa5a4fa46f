/*
 * Gives run parts the library's own RunContext of an Application and builds the error and log
 * texts a run records.
 */
#include "object_model/run_notes.h"

#include "platform/dao/connect_text.h"

namespace zep {

// dynamic_cast yields null for an Application that does not also derive from RunContext, so
// callers must test the result.
RunContext* RunContextOf(Application& app) { return dynamic_cast<RunContext*>(&app); }

Error NoDatabaseError(Application& app, std::string_view what) {
  std::string text = "no database is open (" + std::string(what) + ")";
  if (RunContext* context = RunContextOf(app)) {
    std::string reason = context->NoDatabaseReason();
    if (!reason.empty()) text += ": " + reason;
  }
  return Error::ObjectNotSet(text);
}

std::string ErrorText(const Error& e) {
  std::string text =
      "error " + std::to_string(e.number()) + " : " + dao::MaskSecrets(e.description());
  for (char& c : text) {
    // Breaks are replaced after masking, so "x\r\ny" ends as "x  y", with two blanks, on one log
    // line.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace zep
