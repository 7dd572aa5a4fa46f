// Locating the definition file from the /INI: option or the module's name.
#include "core/resolver.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "zepproc/application.hpp"

namespace zep::core {
namespace {

TEST(IniOption, PathFromTheCommandLine) {
  struct Case {
    const char* line;
    const char* path;
  };
  // The option name ignores case; ".ini" is appended unless the path already ends in it in any
  // case ("Nightly.Ini" stays, "x.ini.bak" gains it); empty quotes give ".ini"; a line without the
  // option gives "".
  const Case cases[] = {
      {R"(/ini:"/runs/Nightly")", "/runs/Nightly.ini"},
      {R"(/INI:"/runs/Nightly.Ini")", "/runs/Nightly.Ini"},
      {R"(-x /Ini:"/runs/with space/a.ini" -y)", "/runs/with space/a.ini"},
      {R"(/ini:"")", ".ini"},
      {R"(/INI:"/r/x.ini.bak")", "/r/x.ini.bak.ini"},
      {"run something", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathFromIniOption(c.line), c.path) << c.line;
  }
}

TEST(IniOption, WithoutClosingQuoteIsAnInvalidArgument) {
  // No quotes, an opening quote with no closing one, and nothing after the colon each raise error
  // 5.
  for (const char* line : {R"(/ini:/runs/a.ini)", R"(/INI:"/runs/a.ini)", "/INI:"}) {
    try {
      PathFromIniOption(line);
      FAIL() << line;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 5) << line;
    }
  }
}

TEST(IniOption, ArgumentsWhoseQuotesTheShellRemovedAreQuotedAgain) {
  // An /INI: argument whose quotes are gone gets them back, one that still has them is left as it
  // is, and an argument with a space is quoted whole.
  EXPECT_EQ(CommandLineText({"run", "/INI:/runs/a.ini"}), R"(run /INI:"/runs/a.ini")");
  EXPECT_EQ(CommandLineText({"/ini:\"/runs/a.ini\""}), R"(/ini:"/runs/a.ini")");
  EXPECT_EQ(CommandLineText({"a b", "c"}), R"("a b" c)");
  // Round trip: a path with a space survives CommandLineText and PathFromIniOption.
  EXPECT_EQ(PathFromIniOption(CommandLineText({"run", "/INI:/runs/my run"})), "/runs/my run.ini");
}

TEST(DefaultFile, NamedAfterTheModule) {
  // The "lib" prefix and everything from the first dot after the name are dropped, then ".INI" is
  // appended, so "libzepproc.so.0.2.0" gives "zepproc.INI".
  EXPECT_EQ(DefaultDefinitionFile("/usr/lib/libzepproc.so"), "/usr/lib/zepproc.INI");
  EXPECT_EQ(DefaultDefinitionFile("/usr/lib/libzepproc.so.0.2.0"), "/usr/lib/zepproc.INI");
  EXPECT_EQ(DefaultDefinitionFile("/opt/bin/zepproc"), "/opt/bin/zepproc.INI");
  EXPECT_EQ(DefaultDefinitionFile("/opt/bin/host.bin"), "/opt/bin/host.INI");
}

TEST(Resolver, ANamedFileIsReturnedUnchecked) {
  // A name that is passed in is returned without checking that the file exists.
  EXPECT_EQ(GetDefinitionFileName("/no/such/file.ini"), "/no/such/file.ini");
}

TEST(Resolver, AMissingResolvedFileRaisesNoIni) {
  // The test binary has no /INI: option, so the default beside the module is
  // asked for, and there is none.
  try {
    GetDefinitionFileName("");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), ZEPProcessErrNoINI);
    // The source names the resolver member, and the description ends with ".INI does not exist.".
    EXPECT_EQ(e.source(), "ZEPPROC.frmTask.GetDefinitionFileName");
    EXPECT_NE(e.description().find(".INI does not exist."), std::string::npos) << e.description();
  }
}

}  // namespace
}  // namespace zep::core
