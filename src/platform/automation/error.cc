/*
 * Builds zepproc's error values: one constructor keeps the number, source, description and help
 * data, and the factories each pick an error number and the source "ZEPPROC", putting the caller's
 * detail after a standard message.
 */
#include "zepproc/error.hpp"

namespace zep {

// The description also goes to std::runtime_error, so what() gives the same text as the stored
// description.
Error::Error(int32_t number, std::string source, std::string description, std::string help_file,
             uint32_t help_context)
    : std::runtime_error(description),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)),
      help_file_(std::move(help_file)),
      help_context_(help_context) {}

Error Error::WithSourceAppended(const std::string& outer) const {
  // Number, description and help data carry over unchanged; with source "ZEPPROC" and outer "Main"
  // the new source is "ZEPPROC\r\nMain".
  return Error(number_, source_ + "\r\n" + outer, description_, help_file_, help_context_);
}

Error Error::TypeMismatch(const std::string& what) {
  // An empty what gives "Type mismatch" alone, and "x" gives "Type mismatch: x"; InvalidArgument
  // and ObjectNotSet follow the same rule.
  return Error(err::kTypeMismatch, "ZEPPROC",
               what.empty() ? "Type mismatch" : "Type mismatch: " + what);
}

Error Error::InvalidArgument(const std::string& what) {
  return Error(err::kInvalidArgument, "ZEPPROC",
               what.empty() ? "Invalid procedure call or argument"
                            : "Invalid procedure call or argument: " + what);
}

Error Error::ObjectNotSet(const std::string& what) {
  return Error(err::kObjectNotSet, "ZEPPROC",
               what.empty() ? "Object variable or With block variable not set"
                            : "Object variable or With block variable not set: " + what);
}

Error Error::NotImplemented(const std::string& member) {
  // The member text is always put in front, with no separate case for empty text.
  return Error(err::kNotImpl, "ZEPPROC", member + " is not implemented yet");
}

}  // namespace zep
