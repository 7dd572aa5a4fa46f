// Conversions of the helper library that definition-file values go through.
//
//   bool on = zepcpt::TextToBoolean(Variant::Text(value_from_ini));
//
// TextToBoolean reads the Boolean words people write in definition files.
// Text is accepted as "True"/"False", "Yes"/"No", "On"/"Off" (any letter
// case) or "-1"/"0" (the automation values of True and False), with blanks
// (spaces, tabs, CR, LF) around it ignored; empty or blank text is False.
// Any other text raises type mismatch (13, source
// "ZEPCPT.Utility.TextToBoolean") quoting it:
//
//   Type mismatch: 'maybe' is not a Boolean (use True or False)
//
// Other values convert the usual automation way (Variant::ToBool): numbers
// are True unless zero, Empty is False, Null raises 94.
#ifndef ZEPPROC_PLATFORM_ZEPCPT_UTILITY_H_
#define ZEPPROC_PLATFORM_ZEPCPT_UTILITY_H_

#include "zepproc/variant.hpp"

namespace zep::zepcpt {

bool TextToBoolean(const Variant& text);
// The same for text.
bool TextToBoolean(std::string_view text);

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_UTILITY_H_
