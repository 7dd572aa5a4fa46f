// The definition file and the run settings: reading keys and sections, the
// settings step with its defaults and conversions, and the simple properties.
#include <gtest/gtest.h>

#include <string>

#include "core/application.h"
#include "test_util.h"

namespace zep::core {
namespace {

// Each test gets its own temporary folder. NewApp writes the given text there as run.ini and
// points a new ApplicationImpl at it, but does not read it; tests call ReadSettings themselves
// when they need the settings step.
class Settings : public ::testing::Test {
 protected:
  Ref<ApplicationImpl> NewApp(const std::string& ini_text) {
    std::string path = dir_.File("run.ini");
    test::WriteFile(path, ini_text);
    auto app = MakeRef<ApplicationImpl>();
    app->SetDefinitionFileName(path);
    return app;
  }
  test::TempDir dir_;
};

TEST_F(Settings, EveryKeyOfDefineIsReadWithItsConversion) {
  // Booleans are given in several spellings here: "yes" and "on" read as true and "False" as
  // false. A non-empty LogFile is also what makes HasLogFile true.
  auto app = NewApp(
      "[Define]\n"
      "LogFile=/tmp/x.log\n"
      "Description=Nightly load\n"
      "Relink=yes\n"
      "Database=/data/w.db\n"
      "ScriptTimeOut=60\n"
      "ScriptAllowUI=False\n"
      "ScriptLanguage=JScript\n"
      "ScriptUseSafeSubset=on\n");
  app->ReadSettings();
  EXPECT_EQ(app->LogFileName(), "/tmp/x.log");
  EXPECT_TRUE(app->HasLogFile());
  EXPECT_EQ(app->Description(), "Nightly load");
  EXPECT_TRUE(app->RefreshDatabaseLinks());
  EXPECT_EQ(app->database_path(), "/data/w.db");
  EXPECT_EQ(app->ScriptTimeOut(), 60);
  EXPECT_FALSE(app->ScriptAllowUI());
  EXPECT_EQ(app->ScriptLanguage(), "JScript");
  EXPECT_TRUE(app->ScriptUseSafeSubset());
}

TEST_F(Settings, MissingKeysTakeTheirDefaultsAndReplaceWhatTheHostSet) {
  auto app = NewApp("[Define]\n");
  // The host sets non-default values first, to show that a key absent from [Define] resets its
  // property to the default (0, UI allowed, VBScript, no safe subset) instead of leaving what the
  // host set.
  app->SetScriptAllowUI(false);
  app->SetScriptLanguage("JScript");
  app->SetScriptTimeOut(5);
  app->SetScriptUseSafeSubset(true);
  app->ReadSettings();
  EXPECT_EQ(app->LogFileName(), "");
  EXPECT_FALSE(app->HasLogFile());
  EXPECT_FALSE(app->RefreshDatabaseLinks());
  EXPECT_EQ(app->ScriptTimeOut(), 0);
  EXPECT_TRUE(app->ScriptAllowUI());
  EXPECT_EQ(app->ScriptLanguage(), "VBScript");
  EXPECT_FALSE(app->ScriptUseSafeSubset());
}

TEST_F(Settings, AMissingDefinitionFileGivesTheDefaults) {
  auto app = MakeRef<ApplicationImpl>();
  // No run.ini is written here. ReadSettings on a file that does not exist gives the defaults
  // rather than an error.
  app->SetDefinitionFileName(dir_.File("absent.ini"));
  app->ReadSettings();
  EXPECT_FALSE(app->HasLogFile());
  EXPECT_EQ(app->database_path(), "");
  EXPECT_TRUE(app->ScriptAllowUI());
}

TEST_F(Settings, AFailingConversionStopsTheStepAndKeepsWhatWasReadBefore) {
  struct Case {
    const char* define;
    int32_t number;
  };
  // Text that is not a number or a Boolean gives error 13. A timeout too large for the 32-bit
  // value gives error 6. Every case puts the bad key after LogFile and Database and before
  // ScriptLanguage.
  for (Case c : {Case{"ScriptTimeOut=soon\n", 13}, Case{"ScriptAllowUI=perhaps\n", 13},
                 Case{"ScriptTimeOut=99999999999\n", 6}}) {
    SCOPED_TRACE(c.define);
    auto app = NewApp(std::string("[Define]\nLogFile=a.log\nDatabase=w.db\n") + c.define +
                      "ScriptLanguage=JScript\n");
    // This marker shows that ScriptLanguage was never read. Reading stops at the failing key, so
    // the keys read before it keep their new values and the ones after it are left as they were.
    app->SetScriptLanguage("Before");
    try {
      app->ReadSettings();
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
    }
    EXPECT_EQ(app->LogFileName(), "a.log");
    EXPECT_EQ(app->database_path(), "w.db");
    EXPECT_EQ(app->ScriptLanguage(), "Before") << "keys after the failing one are not read";
  }
}

TEST_F(Settings, ScriptTimeOutErrorQuotesTheText) {
  auto app = NewApp("[Define]\nScriptTimeOut=soon\n");
  try {
    app->ReadSettings();
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("'soon'"), std::string::npos) << e.description();
  }
}

TEST_F(Settings, ValuesComeBackWholeHoweverLong) {
  // The value is 6 + 300 + 3 = 309 characters. It is checked both through GetProfileString and
  // through the settings step, so neither one cuts it short.
  std::string long_path = "/data/" + std::string(300, 'p') + ".db";
  auto app = NewApp("[Define]\nDatabase=" + long_path + "\n");
  EXPECT_EQ(app->GetProfileString("Define", "Database", ""), long_path);
  app->ReadSettings();
  EXPECT_EQ(app->database_path(), long_path);
}

TEST_F(Settings, SectionComesBackAsNulSeparatedEntriesCutToTheBuffer) {
  auto app = NewApp("[S]\na=1\nb = two\n[Big]\n" + [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "key" + std::to_string(i) + "=value\n";
    return s;
  }());
  // The section is found by "s" although the file names it [S]. The spaces around "=" are dropped,
  // and each entry ends in a NUL: "a=1\0" is 4 bytes and "b=two\0" is 6, giving 10.
  Variant s = app->GetProfileSection("s");
  EXPECT_EQ(s.ToText(), std::string("a=1\0b=two\0", 10));
  // 600 entries do not fit, so the text is cut to 4998 bytes. A section that does not exist gives
  // empty text.
  EXPECT_EQ(app->GetProfileSection("Big").ToText().size(), 4998u);
  EXPECT_EQ(app->GetProfileSection("None").ToText(), "");
}

TEST_F(Settings, ScriptLanguageReadsVBScriptWhenEmpty) {
  auto app = MakeRef<ApplicationImpl>();
  EXPECT_EQ(app->ScriptLanguage(), "VBScript");
  // Setting an empty language does not store it: the getter still answers VBScript.
  app->SetScriptLanguage("");
  EXPECT_EQ(app->ScriptLanguage(), "VBScript");
}

TEST_F(Settings, ScriptSiteHwndIsHeldAsZeroOrMinusOne) {
  auto app = MakeRef<ApplicationImpl>();
  EXPECT_FALSE(app->ScriptSiteHwnd());
  app->SetScriptSiteHwnd(true);
  EXPECT_TRUE(app->ScriptSiteHwnd());
  // Through the dispatch interface the Boolean comes back as -1.
  Variant v = app.AsDispatch().Get("ScriptSiteHwnd");
  EXPECT_EQ(v.vt(), ZEP_VT_BOOL);
  EXPECT_EQ(v.raw().boolVal, -1);
}

TEST_F(Settings, InitialValuesOfTheSimpleProperties) {
  auto app = MakeRef<ApplicationImpl>();
  EXPECT_EQ(app->DefinitionFileName(), "");
  EXPECT_FALSE(app->ShowErrors());
  EXPECT_FALSE(app->ShowProgressForm());
  EXPECT_FALSE(app->AutoCloseProgressForm());
  EXPECT_TRUE(app->ScriptAllowUI());
  EXPECT_FALSE(app->ScriptUseSafeSubset());
  EXPECT_EQ(app->ScriptTimeOut(), 0);
  EXPECT_FALSE(app->AddIn());
  EXPECT_FALSE(app->Database());
  EXPECT_FALSE(app->Workspace());
}

TEST(Version, NeverPads) {
  // Each part is written in decimal and joined with dots, with no zero padding.
  EXPECT_EQ(FormatVersion(2, 0, 164), "2.0.164");
  EXPECT_EQ(FormatVersion(10, 5, 7), "10.5.7");
  auto app = MakeRef<ApplicationImpl>();
  // The reported version is built from the three version macros the test build defines.
  EXPECT_EQ(app->Version(),
            FormatVersion(ZEP_TEST_VERSION_MAJOR, ZEP_TEST_VERSION_MINOR, ZEP_TEST_VERSION_PATCH));
}

}  // namespace
}  // namespace zep::core
