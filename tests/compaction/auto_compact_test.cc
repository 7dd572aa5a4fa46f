// The databases a definition file lists for compaction: compacting one
// (files, data sources, the copy kept or not, the log, the errors), the list
// and its Process loop with events, cancelling and failures, and the run of
// the command line.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compaction/compaction.h"
#include "core/application.h"
#include "core/compact_from_definition.h"
#include "object_model/dispids.h"
#include "object_model/typelib.h"
#include "recording_user_interface.h"
#include "platform/zepcpt/registry_reader.h"
#include "test_util.h"

namespace zep::compaction {
namespace {

using shell::MessageBoxCall;
using test::ErrorOf;
using test::TempDir;
using test::WriteFile;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
namespace fs = std::filesystem;

// ---- data sources -------------------------------------------------------------------

// The system odbc.ini of these tests, in a folder of its own. libodbcinst
// fixes where it looks at its first use, so ODBCSYSINI is set before any
// test runs; the file is written once and never changed.
class OdbcEnvironment : public testing::Environment {
 public:
  // Points libodbcinst at the folder by setting ODBCSYSINI, then writes odbc.ini there, so the
  // file exists before any data source is looked up.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ::setenv("ODBCSYSINI", dir_->path().c_str(), 1);
    // SalesDsn has both DBQ and a Database naming another path, so a test can see that DBQ wins;
    // DatabaseOnly has only Database, to show the fallback; NoDbq has neither, which yields an
    // empty file name.
    WriteFile(dir_->File("odbc.ini"), "[SalesDsn]\nDriver=SQLite3\nDBQ=" + File("dsn-sales.db") +
                                          "\nDatabase=/nowhere/else.db\n"
                                          "[DatabaseOnly]\nDriver=SQLite3\nDatabase=" +
                                          File("dsn-db.db") +
                                          "\n"
                                          "[NoDbq]\nDriver=SQLite3\n");
  }
  void TearDown() override { dir_.reset(); }
  // Gives a path inside the shared folder; it is only usable between SetUp and TearDown, because
  // dir_ is null outside them.
  static std::string File(const std::string& name) { return dir_->File(name); }

 private:
  // Static, so the static File helper can reach it without an instance; there is one folder for
  // the whole process.
  static inline std::unique_ptr<TempDir> dir_;
};

// The call runs during static initialization, so the environment is registered before main starts
// the tests; googletest takes ownership of the object, and the constant exists only to make that
// call.
[[maybe_unused]] testing::Environment* const kOdbc =
    testing::AddGlobalTestEnvironment(new OdbcEnvironment);

// ---- database files -------------------------------------------------------------------

void Exec(const std::string& path, const std::string& sql) {
  // sqlite3_open creates the file when it is absent; if the open fails, ASSERT_EQ returns from
  // Exec early.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  char* msg = nullptr;
  // sqlite3_exec runs every semicolon-separated statement in turn, and MakeDatabase depends on
  // that; on failure the SQLite message is added to the test output.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << path << ": " << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

// What a test compares before and after: the rows (as text, in order) and
// the number of pages.
struct Content {
  std::string rows;
  int64_t pages = 0;
};

// Opens the file read-only, so taking a snapshot never changes the file it measures.
Content ContentOf(const std::string& path) {
  Content c;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // Each column is followed by '|'; row 30, for example, becomes "30|row 30|" followed by 600 hex
  // digits for its 300-byte payload and a final '|'.
  sqlite3_prepare_v2(db, "SELECT id, name, hex(payload) FROM t ORDER BY id", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int i = 0; i < 3; ++i) {
      // MakeDatabase fills every column, so none of the text values read here is NULL.
      c.rows += reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      c.rows += '|';
    }
  }
  sqlite3_finalize(s);
  sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &s, nullptr);
  if (sqlite3_step(s) == SQLITE_ROW) c.pages = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return c;
}

// A database with free space in it: 30 of every 100 rows deleted again.
std::string MakeDatabase(const std::string& path, int rows = 600) {
  // The recursive CTE counts from 1 to rows. With 600 rows the DELETE removes remainders 0 to 29
  // in each hundred (ids 1–29 and 100 in the first hundred), which is 180 rows, leaving 420 rows
  // and free pages that compaction can reclaim.
  Exec(path,
       "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, payload BLOB);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) +
           ") INSERT INTO t SELECT i, 'row ' || i, randomblob(300) FROM n;"
           "DELETE FROM t WHERE id % 100 < 30;");
  // CREATE TABLE fails if t already exists, so each call needs a path that is not yet a database.
  return path;
}

// The rows must match exactly, or the EXPECT records a failure; the result is true only when the
// page count strictly fell, so a file that was left untouched gives false.
bool IsCompacted(const std::string& path, const Content& before) {
  Content now = ContentOf(path);
  EXPECT_EQ(now.rows, before.rows) << path;
  return now.pages < before.pages;
}

// Splits on CRLF, and a trailing CRLF adds no empty line. For "a\r\nb\r\n", start goes 0, 3, 6 and
// stops at the size, giving {"a", "b"}. Text without a final CRLF keeps its last piece.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = test::ReadFile(path);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// ---- the fixture ------------------------------------------------------------------------

// Records the events of AutoCompacts and sets Cancel where told to.
class RecordingSink : public Object {
 public:
  // One entry per AutoCompact event: the entry number, its name and the progress value passed with
  // the event.
  struct Call {
    int32_t number;
    std::string name;
    float percent;
  };

  const ClassInfo& class_info() const noexcept override {
    // Built once: it binds the two events of the AutoCompactsEvents type library to the lambdas
    // below.
    static const ClassInfo info{
        "RecordingSink",
        &typelib::AutoCompactsEvents(),
        nullptr,
        {
            Bind<RecordingSink>(event::kStartCompacts, kMethod,
                                [](RecordingSink& s, CallArgs& a) {
                                  // Argument 0 is the number of entries to come (4 when four
                                  // databases are listed); argument 1 is a by-reference flag, and
                                  // setting it to true cancels the whole run.
                                  s.start_counts.push_back(a.I4(0));
                                  if (s.cancel_start) a.SetRef(1, Variant::Bool(true));
                                  return Variant();
                                }),
            Bind<RecordingSink>(event::kAutoCompact, kMethod,
                                [](RecordingSink& s, CallArgs& a) {
                                  // Argument 2 is a fraction, not a percentage: the tests expect
                                  // 0.25 for the first of four.
                                  s.calls.push_back({a.I4(0), a.Text(1), a[2].ToR4()});
                                  // Entry numbers start at 1, so the default cancel_at of 0 never
                                  // matches; argument 3 is the by-reference cancel flag.
                                  if (a.I4(0) == s.cancel_at) a.SetRef(3, Variant::Bool(true));
                                  return Variant();
                                }),
        },
    };
    return info;
  }

  bool cancel_start = false;
  int32_t cancel_at = 0;  // the AutoCompact event that cancels; 0: none
  std::vector<int32_t> start_counts;
  std::vector<Call> calls;
};

class CompactionTest : public testing::Test {
 protected:
  // An Application over a definition file with `ini_text`; its run log is
  // opened when [Define] names one.
  Ref<core::ApplicationImpl> NewApp(const std::string& ini_text) {
    // run.ini is rewritten on every call, so each loop case starts from its own settings.
    WriteFile(dir_.File("run.ini"), ini_text);
    auto app = MakeRef<core::ApplicationImpl>();
    // The definition file must be named before ReadSettings reads it, and the log is opened only
    // after the settings say whether one exists.
    app->SetDefinitionFileName(dir_.File("run.ini"));
    app->ReadSettings();
    if (app->HasLogFile()) app->OpenLogFile();
    return app;
  }

  // An AutoCompact as a host builds it.
  Ref<AutoCompactImpl> Entry(const Ref<core::ApplicationImpl>& app, const Variant& type,
                             const std::string& name) {
    // Number is always 1 here. Type is passed through unchanged, so tests can give text, an empty
    // value or an out-of-range number.
    auto entry = MakeRef<AutoCompactImpl>();
    entry->SetValue("Number", Variant::I4(1));
    entry->SetValue("Type", type);
    entry->SetValue("Name", Variant::Text(name));
    entry->SetApplication(Ref<Application>(app.get()));
    return entry;
  }

  std::string LogDefine() { return "[Define]\nLogFile=" + dir_.File("run.log") + "\n"; }

  // Numbers the sections from 1; {"/a.db", "/b.db"} gives
  // "[AutoCompact_1]\nFile=/a.db\n[AutoCompact_2]\nFile=/b.db\n".
  static std::string FileSections(const std::vector<std::string>& files) {
    std::string text;
    for (size_t i = 0; i < files.size(); ++i) {
      text += "[AutoCompact_" + std::to_string(i + 1) + "]\nFile=" + files[i] + "\n";
    }
    return text;
  }

  // A fresh folder for each test, which holds run.ini, run.log and the databases.
  TempDir dir_;
  std::shared_ptr<shell::RecordingUserInterface> ui_ =
      std::make_shared<shell::RecordingUserInterface>();
  // Declared after ui_, so the recorder already exists when it is installed, and it stays
  // installed for the whole test.
  shell::ScopedUserInterface installed_{ui_};
};

// ---- one database ------------------------------------------------------------------------

TEST_F(CompactionTest, CompactsTheFileInPlaceAndKeepsTheCopyOnlyWhenAsked) {
  struct Case {
    const char* define;
    bool kept;
  };
  // Only the text True keeps the copy; "no" and a missing key both remove it.
  for (Case c : {Case{"KeepCompactCopies=True\n", true}, Case{"KeepCompactCopies=no\n", false},
                 Case{"", false}}) {
    SCOPED_TRACE(c.define);
    std::string src = MakeDatabase(dir_.File("sales.db"));
    Content before = ContentOf(src);
    auto app = NewApp(std::string("[Define]\n") + c.define);

    EXPECT_TRUE(Entry(app, Variant::I4(zepCompactFile), src)->Compact());

    EXPECT_TRUE(IsCompacted(src, before));
    // Beside the file, with -compact before the extension, as CompactCopyPath builds it.
    std::string copy = dir_.File("sales-compact.db");
    ASSERT_EQ(fs::exists(copy), c.kept);
    if (c.kept) {
      EXPECT_TRUE(IsCompacted(copy, before));
    }
    // Both files are removed so the next case's MakeDatabase can create table t again.
    fs::remove(src);
    fs::remove(copy);
  }
}

TEST_F(CompactionTest, AReadOnlyOldCopyIsDeletedFirst) {
  std::string src = MakeDatabase(dir_.File("sales.db"));
  Content before = ContentOf(src);
  std::string copy = dir_.File("sales-compact.db");
  WriteFile(copy, "an old copy");
  // A 0444 mode makes the stale copy read-only; Compact must still replace it with the compacted
  // data.
  ASSERT_EQ(::chmod(copy.c_str(), 0444), 0);
  auto app = NewApp("[Define]\nKeepCompactCopies=True\n");

  EXPECT_TRUE(Entry(app, Variant::I4(zepCompactFile), src)->Compact());

  EXPECT_TRUE(IsCompacted(copy, before));
  EXPECT_TRUE(IsCompacted(src, before));
}

TEST_F(CompactionTest, ANameWithoutExtensionGetsACopyEndingInADot) {
  std::string src = MakeDatabase(dir_.File("Sales"));
  Content before = ContentOf(src);
  auto app = NewApp("[Define]\nKeepCompactCopies=True\n");
  EXPECT_TRUE(Entry(app, Variant::I4(zepCompactFile), src)->Compact());
  // No extension still gives a trailing dot after -compact.
  EXPECT_TRUE(IsCompacted(dir_.File("Sales-compact."), before));
}

TEST(CompactCopyPathTest, TheCopySitsBesideTheFileWithCompactBeforeItsExtension) {
  struct Case {
    const char* file;
    const char* copy;
  };
  // Only the last dot of the final name counts, and a dot in a folder name is ignored. A leading
  // dot counts as the extension, so ".sales" gets an empty stem. A bare relative name gains "./".
  for (Case c : {Case{"/data/Sales.db", "/data/Sales-compact.db"},
                 Case{"/data/Sales", "/data/Sales-compact."},
                 Case{"/data/2024.q1/Sales", "/data/2024.q1/Sales-compact."},
                 Case{"/data/Sales.old.db", "/data/Sales.old-compact.db"},
                 Case{"/data/.sales", "/data/-compact.sales"},
                 Case{"/Sales.db", "/Sales-compact.db"}, Case{"Sales.db", "./Sales-compact.db"}}) {
    EXPECT_EQ(CompactCopyPath(c.file), c.copy) << c.file;
  }
}

TEST_F(CompactionTest, ACompactionLogsExactlyItsTwoLines) {
  std::string src = MakeDatabase(dir_.File("sales.db"));
  auto app = NewApp(LogDefine());
  EXPECT_TRUE(Entry(app, Variant::I4(zepCompactFile), src)->Compact());
  // The log is closed first so that all of its lines are in the file before it is read.
  app->CloseLogFile();

  std::vector<std::string> lines = LogLines(dir_.File("run.log"));
  ASSERT_EQ(lines.size(), 2u);
  // Each line opens with a bracketed prefix, and the message follows the "] ".
  EXPECT_THAT(lines[0], StartsWith("["));
  EXPECT_THAT(lines[0], testing::EndsWith("] Compacting : " + src));
  EXPECT_THAT(lines[1], testing::EndsWith("] " + src + " Compacted"));
}

TEST_F(CompactionTest, DataSourcesNameTheirFileByDbqElseDatabase) {
  auto app = NewApp("");
  struct Case {
    Variant type;
    const char* name;
    std::string file;
  };
  // Lookup of the data source name ignores case. Type may be given as text ("2" acts as
  // zepCompactFile). An empty type, type 3, an unknown source or one without DBQ or Database all
  // give "".
  for (const Case& c :
       {Case{Variant::I4(zepCompactDSN), "SalesDsn", OdbcEnvironment::File("dsn-sales.db")},
        Case{Variant::I4(zepCompactDSN), "salesdsn", OdbcEnvironment::File("dsn-sales.db")},
        Case{Variant::I4(zepCompactDSN), "DatabaseOnly", OdbcEnvironment::File("dsn-db.db")},
        Case{Variant::I4(zepCompactDSN), "NoDbq", ""},
        Case{Variant::I4(zepCompactDSN), "Unknown", ""},
        Case{Variant::I4(zepCompactFile), "/data/x.db", "/data/x.db"},
        Case{Variant::Text("2"), "/data/x.db", "/data/x.db"}, Case{Variant(), "/data/x.db", ""},
        Case{Variant::I4(3), "/data/x.db", ""}}) {
    EXPECT_EQ(Entry(app, c.type, c.name)->GetFileName(), c.file) << c.name;
  }
}

// The registry reader behind Type 1, on the keys it keeps and those it does not.
TEST(GetSettingTest, OnlyDataSourcesOfTheSystemAreKept) {
  using zepcpt::GetSetting;
  const std::string sales = OdbcEnvironment::File("dsn-sales.db");
  struct Case {
    const char* key;
    const char* value;
    zepcpt::RegistryRoot root;
    std::string expected;
  };
  // Keys may use backslashes or slashes and may end with a separator, and key and value names
  // ignore case. Only HKEY_LOCAL_MACHINE with exactly SOFTWARE\ODBC\odbc.ini\<name> is read;
  // subkeys, an empty name, other roots and other paths return the default.
  for (const Case& c : {
           Case{"SOFTWARE\\ODBC\\odbc.ini\\SalesDsn", "DBQ", zepcpt::HKEY_LOCAL_MACHINE, sales},
           Case{"software/odbc/ODBC.INI/SalesDsn/", "dbq", zepcpt::HKEY_LOCAL_MACHINE, sales},
           Case{"SOFTWARE\\ODBC\\odbc.ini\\SalesDsn", "Driver", zepcpt::HKEY_LOCAL_MACHINE,
                "SQLite3"},
           Case{"SOFTWARE\\ODBC\\odbc.ini\\SalesDsn", "Missing", zepcpt::HKEY_LOCAL_MACHINE,
                "default"},
           Case{"SOFTWARE\\ODBC\\odbc.ini\\SalesDsn", "DBQ", zepcpt::HKEY_CURRENT_USER, "default"},
           Case{"SOFTWARE\\ODBC\\odbc.ini\\SalesDsn\\Sub", "DBQ", zepcpt::HKEY_LOCAL_MACHINE,
                "default"},
           Case{"SOFTWARE\\ODBC\\odbc.ini\\", "DBQ", zepcpt::HKEY_LOCAL_MACHINE, "default"},
           Case{"SOFTWARE\\Velquor\\SalesDsn", "DBQ", zepcpt::HKEY_LOCAL_MACHINE, "default"},
       }) {
    EXPECT_EQ(GetSetting(c.key, c.value, c.root, "default"), c.expected) << c.key << " " << c.value;
  }
}

TEST_F(CompactionTest, ADataSourceWithDbqIsCompacted) {
  // The database is created at the path named by SalesDsn's DBQ, inside the shared folder.
  std::string src = MakeDatabase(OdbcEnvironment::File("dsn-sales.db"));
  Content before = ContentOf(src);
  auto app = NewApp("");
  EXPECT_TRUE(Entry(app, Variant::I4(zepCompactDSN), "SalesDsn")->Compact());
  EXPECT_TRUE(IsCompacted(src, before));
  // No KeepCompactCopies key is given, so no copy is kept next to the data source's file.
  EXPECT_FALSE(fs::exists(OdbcEnvironment::File("dsn-sales-compact.db")));
  // The folder outlives the test, so the file is removed to let a later MakeDatabase at this path
  // succeed.
  fs::remove(src);
}

TEST_F(CompactionTest, AFailureRaisesTheCompactErrorNamingTheEntryAndShowsNothing) {
  // 4096 bytes of 'x': a file that exists but is not a database.
  WriteFile(dir_.File("notes.db"), std::string(4096, 'x'));
  struct Case {
    Variant type;
    std::string name;
    const char* cause;  // how the description ends: the cause's number
  };
  // The four causes are an unknown type, a data source without a file, a missing file and a file
  // that is not a database; each must end the description with its own number.
  for (const Case& c : {Case{Variant::I4(0), "Orders", ", 3044"},
                        Case{Variant::I4(zepCompactDSN), "NoDbq", ", 3044"},
                        Case{Variant::I4(zepCompactFile), dir_.File("none.db"), ", 3024"},
                        Case{Variant::I4(zepCompactFile), dir_.File("notes.db"), ", 3343"}}) {
    SCOPED_TRACE(c.name);
    auto app = NewApp(LogDefine());
    Error e = ErrorOf([&] { Entry(app, c.type, c.name)->Compact(); });
    // The number is checked both as a literal and as zepProcessErrCompact, so the constant and the
    // raised value must agree.
    EXPECT_EQ(e.number(), -2147221501);
    EXPECT_EQ(e.number(), zepProcessErrCompact);
    EXPECT_EQ(e.source(), "ZEPPROC.AutoCompact.Compact");
    // The name appears as given, not resolved to a file, and the first line ends in CR alone; the
    // next check rules out any LF.
    EXPECT_THAT(e.description(), StartsWith("Could not compact '" + c.name + "'.\r"));
    EXPECT_EQ(e.description().find('\n'), std::string::npos);
    EXPECT_THAT(e.description(), testing::EndsWith(c.cause));
    app->CloseLogFile();
    // A failed compaction logs only its "Compacting" line, never a "Compacted" one.
    for (const std::string& line : LogLines(dir_.File("run.log"))) {
      EXPECT_THAT(line, HasSubstr("] Compacting : "));
    }
  }
  // Compact itself shows no message box, and the bad file is left byte-for-byte unchanged.
  EXPECT_TRUE(ui_->message_boxes().empty());
  EXPECT_EQ(test::ReadFile(dir_.File("notes.db")), std::string(4096, 'x'));
}

// ---- the list -------------------------------------------------------------------------------

TEST_F(CompactionTest, TheListRunsToTheFirstSectionWithoutADatabase) {
  // Sections 1 to 3 have a database and 4 has none, so reading stops at 4 and section 5 is never
  // seen. Section 3 has both keys and is reported as type 1 named Stock.
  auto app = NewApp(
      "[AutoCompact_1]\nDSN=SalesDsn\n"
      "[AutoCompact_2]\nFile=/data/orders.db\n"
      "[AutoCompact_3]\nDSN=Stock\nFile=/data/stock.db\n"
      "[AutoCompact_4]\nComment=no database\n"
      "[AutoCompact_5]\nFile=/data/never.db\n");
  Ref<AutoCompacts> compacts = app->AutoCompacts();
  EXPECT_EQ(compacts->Count(), 3);
  // Asking Item for 1 yields nothing that tests as true.
  EXPECT_FALSE(compacts->Item(Variant::I4(1)));

  struct Seen {
    int32_t number, type;
    std::string name;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  ForEach(compacts->NewEnum(), [&](const Variant& item) {
    // Each enumerated item must be an AutoCompact linked to this same Application.
    Ref<AutoCompact> c = RefFrom<AutoCompact>(item.ToObject());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Application().get(), app.get());
    seen.push_back({c->Value("Number").ToI4(), c->Value("Type").ToI4(), c->Value("Name").ToText()});
  });
  EXPECT_THAT(seen, ElementsAre(Seen{1, 1, "SalesDsn"}, Seen{2, 2, "/data/orders.db"},
                                Seen{3, 1, "Stock"}));

  // Read again on every call.
  WriteFile(dir_.File("run.ini"), "[AutoCompact_1]\nFile=/data/only.db\n");
  // The file is rewritten after compacts was obtained, and Count follows it, so the list is not
  // cached.
  EXPECT_EQ(compacts->Count(), 1);
  int n = 0;
  ForEach(compacts->NewEnum(), [&](const Variant&) { ++n; });
  EXPECT_EQ(n, 1);
}

class ProcessTest : public CompactionTest {
 protected:
  // `count` fresh databases a.db, b.db, ... and the definition file that lists them.
  Ref<core::ApplicationImpl> AppWith(int count, const std::string& define = "") {
    for (int i = 0; i < count; ++i) {
      // Names come from 'a' + i, so count must stay at 26 or below.
      std::string path = dir_.File(std::string(1, static_cast<char>('a' + i)) + ".db");
      files_.push_back(MakeDatabase(path));
      before_.push_back(ContentOf(path));
    }
    auto app = NewApp(LogDefine() + define + FileSections(files_));
    sink_ = MakeRef<RecordingSink>();
    app->AutoCompacts()->Advise(sink_.AsDispatch());
    return app;
  }
  bool Compacted(int i) { return IsCompacted(files_[i], before_[i]); }
  // Closes the log so the file is complete, then drops each line's bracketed prefix up to and
  // including "] ".
  std::vector<std::string> Log(const Ref<core::ApplicationImpl>& app) {
    app->CloseLogFile();
    std::vector<std::string> lines;
    for (const std::string& l : LogLines(dir_.File("run.log")))
      lines.push_back(l.substr(l.find("] ") + 2));
    return lines;
  }

  std::vector<std::string> files_;
  std::vector<Content> before_;
  Ref<RecordingSink> sink_;
  // -1 marks "not set", which lets a test prove that Process left finish_ untouched.
  DateTime start_ = -1, finish_ = -1;
};

TEST_F(ProcessTest, CompactsEveryDatabaseInOrderWithItsEvents) {
  auto app = AppWith(4);
  EXPECT_TRUE(app->AutoCompacts()->Process(&start_, &finish_));

  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Compacted(i)) << files_[i];
  // One StartCompacts event with the count, then one AutoCompact event per database, each
  // reporting i/count.
  EXPECT_THAT(sink_->start_counts, ElementsAre(4));
  ASSERT_EQ(sink_->calls.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sink_->calls[i].number, i + 1);
    EXPECT_EQ(sink_->calls[i].name, files_[i]);
    EXPECT_FLOAT_EQ(sink_->calls[i].percent, 0.25f * static_cast<float>(i + 1));
  }
  // One yield to the user interface per database.
  EXPECT_EQ(ui_->yield_count(), 4);
  EXPECT_GT(start_, 0);
  EXPECT_GE(finish_, start_);
  std::vector<std::string> expected = {"Start AutoCompacts"};
  for (const std::string& f : files_) {
    expected.push_back("Compacting : " + f);
    expected.push_back(f + " Compacted");
  }
  expected.push_back("End AutoCompacts");
  EXPECT_EQ(Log(app), expected);
}

TEST_F(ProcessTest, CancellingTheStartStopsBeforeAnyDatabase) {
  auto app = AppWith(2);
  sink_->cancel_start = true;
  // Cancelling at the start makes Process return false. start_ is set but finish_ keeps -1, and no
  // "End AutoCompacts" line is written.
  EXPECT_FALSE(app->AutoCompacts()->Process(&start_, &finish_));
  EXPECT_FALSE(Compacted(0));
  EXPECT_FALSE(Compacted(1));
  EXPECT_TRUE(sink_->calls.empty());
  EXPECT_GT(start_, 0);
  EXPECT_EQ(finish_, -1);
  EXPECT_THAT(Log(app), ElementsAre("Start AutoCompacts"));
}

TEST_F(ProcessTest, CancellingTheSecondEventEndsTheWalkAfterTheFirst) {
  auto app = AppWith(3);
  // Event 2 fires before database 2 is compacted, so cancelling there leaves b.db and c.db
  // untouched; Process still returns true and logs its end.
  sink_->cancel_at = 2;
  EXPECT_TRUE(app->AutoCompacts()->Process(&start_, &finish_));
  EXPECT_TRUE(Compacted(0));
  EXPECT_FALSE(Compacted(1));
  EXPECT_FALSE(Compacted(2));
  EXPECT_EQ(sink_->calls.size(), 2u);
  EXPECT_GE(finish_, start_);
  EXPECT_EQ(Log(app).back(), "End AutoCompacts");
}

TEST_F(ProcessTest, AFailureIsReportedAndEndsTheWalk) {
  auto app = AppWith(3);
  // The second database is overwritten with non-database bytes after it was listed.
  WriteFile(files_[1], std::string(4096, 'x'));  // no longer a database
  EXPECT_FALSE(app->AutoCompacts()->Process(&start_, &finish_));

  EXPECT_TRUE(Compacted(0));
  EXPECT_FALSE(Compacted(2));
  // Two events fired, so the failing entry still raised its event before the compaction was tried;
  // c.db is never reached.
  EXPECT_EQ(sink_->calls.size(), 2u);
  EXPECT_GE(finish_, start_);
  // Unlike a direct Compact call, Process reports the failure in exactly one message box.
  std::vector<MessageBoxCall> boxes = ui_->message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Velquor Error");
  EXPECT_EQ(boxes[0].style, 16);
  EXPECT_THAT(boxes[0].text, StartsWith("Auto Compacts failed.\r\nError -2147221501 (0x80040003)"));
  EXPECT_THAT(boxes[0].text, HasSubstr("Could not compact '" + files_[1] + "'."));
  std::vector<std::string> log = Log(app);
  ASSERT_FALSE(log.empty());
  // The last log line names Process, then the error from Compact; no end line follows a failure.
  EXPECT_THAT(log.back(), StartsWith("Error in Auto Compacts (ZEPPROC.AutoCompacts.Process): "
                                     "-2147221501 from ZEPPROC.AutoCompact.Compact: "
                                     "Could not compact '" +
                                     files_[1] + "'. "));
  EXPECT_THAT(log, testing::Not(testing::Contains("End AutoCompacts")));
}

// ---- the command line ---------------------------------------------------------------------------

// Sends this process's stderr to a file for the life of the object.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    // Buffered stderr output is flushed first, so it goes to the old target and not into the file.
    std::fflush(stderr);
    // Keeps a duplicate of descriptor 2, which the destructor puts back.
    saved_ = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    // Flushes so that everything written during the capture lands in the file before stderr is
    // restored.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST_F(ProcessTest, TheCommandLineRunPrintsOneLinePerDatabaseAndAnswersZero) {
  // Only the databases and run.ini are needed; RunFromCommandLine reads the definition file
  // itself.
  AppWith(2);
  int status;
  {
    StderrToFile capture(dir_.File("stderr.txt"));
    status = RunFromCommandLine(dir_.File("run.ini"), /*progress_lines=*/true);
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Compacted(0));
  EXPECT_TRUE(Compacted(1));
  // Each line gives the entry's position, the total and the share done: 1 of 2 is 50%.
  EXPECT_EQ(test::ReadFile(dir_.File("stderr.txt")),
            "zepproc: compacting 1 of 2 (50%): " + files_[0] + "\n" +
                "zepproc: compacting 2 of 2 (100%): " + files_[1] + "\n");
  EXPECT_THAT(test::ReadFile(dir_.File("run.log")), HasSubstr("End AutoCompacts"));
}

TEST_F(ProcessTest, TheCommandLineRunAnswersOneWhenACompactionFails) {
  AppWith(1);
  fs::remove(files_[0]);
  // A failed compaction turns into status 1 rather than an error, and the failure still shows one
  // message box.
  EXPECT_EQ(RunFromCommandLine(dir_.File("run.ini"), /*progress_lines=*/false), 1);
  EXPECT_EQ(ui_->message_boxes().size(), 1u);
  // A missing definition file raises ZEPProcessErrNoINI naming the path, instead of returning a
  // status.
  Error e = ErrorOf([&] { RunFromCommandLine(dir_.File("absent.ini"), false); });
  EXPECT_EQ(e.number(), ZEPProcessErrNoINI);
  EXPECT_THAT(e.description(), HasSubstr(dir_.File("absent.ini")));
}

}  // namespace
}  // namespace zep::compaction
