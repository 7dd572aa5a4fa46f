/*
 * Tests TextToBoolean. Text is compared without regard to case after trimming blanks, tabs and
 * line breaks: True, -1, Yes and On are true, while False, 0, No, Off and empty or blank text are
 * false. Any other text raises error 13 quoting it. Values that are not text convert as usual, and
 * Null raises 94.
 */
#include "platform/zepcpt/utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zep::zepcpt {
namespace {

TEST(TextToBooleanTest, ReadsTheBooleanWordsOfDefinitionFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"True", true},        {"tRUE", true},   {"False", false}, {"FALSE", false}, {"-1", true},
      {"0", false},          {"Yes", true},    {"no", false},    {"ON", true},     {"off", false},
      {" \tTrue\r\n", true}, {"  no ", false}, {"", false},      {"  \t", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TextToBoolean(Variant::Text(text)), expected) << "'" << text << "'";
  }
}

TEST(TextToBooleanTest, OtherTextIsATypeMismatchQuotingIt) {
  // "1" and "-1.0" are refused although -1 and 0 are taken, and so is a word with a blank inside.
  for (const char* text : {"maybe", "1", "2", "T", "Tru e", "-1.0", "yes please"}) {
    try {
      TextToBoolean(Variant::Text(text));
      ADD_FAILURE() << "'" << text << "' was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 13);
      EXPECT_EQ(e.source(), "ZEPCPT.Utility.TextToBoolean");
      EXPECT_EQ(e.description(),
                std::string("Type mismatch: '") + text + "' is not a Boolean (use True or False)");
    }
  }
}

TEST(TextToBooleanTest, OtherValuesConvertTheUsualWay) {
  EXPECT_TRUE(TextToBoolean(Variant::I4(2)));
  EXPECT_FALSE(TextToBoolean(Variant::R8(0.0)));
  EXPECT_TRUE(TextToBoolean(Variant::Bool(true)));
  EXPECT_FALSE(TextToBoolean(Variant()));
  try {
    TextToBoolean(Variant::Null());
    ADD_FAILURE() << "Null was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 94);
  }
}

}  // namespace
}  // namespace zep::zepcpt
