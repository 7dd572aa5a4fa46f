// The shared text helpers: ASCII-only case folding, the blank test, terminal
// columns of UTF-8 text and the control-character scrub.
#include "platform/automation/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zep::text {
namespace {

TEST(TextTest, FoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(AsciiLower("Zep_QueryDefs 42"), "zep_querydefs 42");
  // É and Ä stay as they are, byte for byte, whatever the C locale says.
  EXPECT_EQ(AsciiLower("\xC3\x89t\xC3\x84"), "\xC3\x89t\xC3\x84");
  EXPECT_EQ(AsciiLower('@'), '@');
  EXPECT_EQ(AsciiLower('['), '[');
  EXPECT_EQ(NoCaseHash("Task_1"), NoCaseHash("tASK_1"));
  EXPECT_NE(NoCaseHash("\xC3\x89"), NoCaseHash("\xC3\xA9"));  // É and é differ
  EXPECT_EQ(NoCaseHash("B", NoCaseHash("a")), NoCaseHash("Ab"));
}

TEST(TextTest, EqualsNoCaseFoldsEachByteAsAsciiLowerDoes) {
  // Every pair of bytes, at a position the eight-byte steps cover and at
  // one of the tail, against the byte-wise definition.
  for (size_t at : {size_t{3}, size_t{9}}) {
    std::string a(11, 'x'), b(11, 'x');
    for (int x = 0; x < 256; ++x) {
      for (int y = 0; y < 256; ++y) {
        a[at] = static_cast<char>(x);
        b[at] = static_cast<char>(y);
        bool expected = AsciiLower(a[at]) == AsciiLower(b[at]);
        ASSERT_EQ(EqualsNoCase(a, b), expected) << at << " " << x << " " << y;
      }
    }
  }
  EXPECT_TRUE(EqualsNoCase("Task_1234567", "tASK_1234567"));
  EXPECT_FALSE(EqualsNoCase("Task_1", "Task_12"));
  EXPECT_TRUE(EqualsNoCase("", ""));
}

TEST(TextTest, ContainsNoCaseFindsTheNeedleInAnyAsciiCase) {
  EXPECT_TRUE(ContainsNoCase("DELETE FROM Zep_QueryDefs WHERE 0", "zep_querydefs"));
  EXPECT_TRUE(ContainsNoCase("zep_querydefs", "zep_querydefs"));
  EXPECT_FALSE(ContainsNoCase("zep_querydef", "zep_querydefs"));
  EXPECT_FALSE(ContainsNoCase("zep-querydefs", "zep_querydefs"));
}

TEST(TextTest, BlanksAreTheOnesSqliteSkips) {
  for (char c : std::string(" \t\r\n\f")) EXPECT_TRUE(IsBlank(c)) << int(c);
  for (char c : std::string("\v\0x_\xA0", 5)) EXPECT_FALSE(IsBlank(c)) << int(c);
}

TEST(TextTest, ColumnsCountCharactersNotBytes) {
  struct Case {
    std::string text;
    size_t columns;
  } cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xA4pfel", 5}, {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2}};
  for (const Case& c : cases) EXPECT_EQ(Columns(c.text), c.columns) << c.text;
}

TEST(TextTest, ScrubReplacesControlsButTheOnesKept) {
  EXPECT_EQ(ScrubControls(std::string("a\x1b[2Jb\x7f\0c\td\ne", 13)), "a?[2Jb??c?d?e");
  EXPECT_EQ(ScrubControls("a\tb\nc\rd", "\t\n"), "a\tb\nc?d");
  EXPECT_EQ(ScrubControls("\xC3\xA4 \xE2\x82\xAC"), "\xC3\xA4 \xE2\x82\xAC");  // UTF-8 untouched
}

}  // namespace
}  // namespace zep::text
