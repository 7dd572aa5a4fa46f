// What README.md, docs/ and the examples' READMEs show runs as written: every
// shell block (and every crontab line) is run by bash in a folder of its
// own that holds what the text assumes (the nightly example, a working
// database, a linked source), with the zepproc of this build first on PATH
// and neither a display nor a terminal; every SQL block runs on a fresh
// database; no definition-file block carries an end-of-line comment (the
// definition file keeps it as part of the value). A shell block the table
// below does not know fails the test: run it or say why not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "postgresql/pg_schema.h"
#include "docs/markdown.h"
#include "test_util.h"

namespace zep::test {
namespace {

namespace fs = std::filesystem;

// A folder set up for one block, and how to run the block there.
struct Sandbox {
  TempDir dir;
  std::string Path() const { return dir.File(""); }
  // Paths of the reader's machine the block names, and what stands for
  // them here.
  std::vector<std::pair<std::string, std::string>> replace;
  std::vector<std::pair<std::string, std::string>> env;
  fs::path cwd;                  // empty: the folder itself
  std::shared_ptr<PgSchema> pg;  // a schema on the PostgreSQL test server, when the block needs one
};

void CopyNightly(const fs::path& to) {
  fs::create_directories(to);
  for (const char* f : {"nightly.ini", "nightly.vbs", "nightly.sql"}) {
    fs::copy_file(SourceDir() / "examples/nightly" / f, to / f,
                  fs::copy_options::overwrite_existing);
  }
}

// Runs the SQL of `sql_file` on `db` as `sqlite3 DB < FILE` does.
Outcome SqliteFromFile(const std::string& db, const std::string& sql_file) {
  return Spawn("bash", {"-c", "sqlite3 -bail \"$0\" < \"$1\"", db, sql_file});
}

void BuildNightly(const fs::path& folder) {
  CopyNightly(folder);
  const Outcome o =
      SqliteFromFile((folder / "nightly.db").string(), (folder / "nightly.sql").string());
  ASSERT_EQ(o.status, 0) << o.err;
}

using Setup = std::function<void(Sandbox&)>;

// The nightly example with its database built, standing for /srv/nightly.
// The nightly example built in build/example of a folder laid out as a
// checkout, for the Python host: ../../python and ../../examples reach the
// sources, ../libzepproc.so this build's library.
void PythonNightly(Sandbox& s) {
  BuildNightly(s.dir.File("build/example"));
  fs::create_directory_symlink(SourceDir() / "python", s.dir.File("python"));
  fs::create_directory_symlink(SourceDir() / "examples", s.dir.File("examples"));
  fs::create_symlink(BinaryDir() / "libzepproc.so", s.dir.File("build/libzepproc.so"));
  s.env.push_back({"ZEPPROC_LIBRARY", (BinaryDir() / "libzepproc.so").string()});
  s.env.push_back({"PYTHONDONTWRITEBYTECODE", "1"});
}

// A Python interpreter cannot load a library built with AddressSanitizer
// (its runtime must come first in the process); the Python tests run the
// host against the optimised build of every test run.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
constexpr const char* kPythonNotRun =
    kSanitizedBuild ? "a sanitizer build's library cannot be loaded by python3" : nullptr;
Setup PythonHost() { return kSanitizedBuild ? Setup() : Setup(PythonNightly); }

void NightlyAtSrv(Sandbox& s) {
  BuildNightly(s.Path());
  s.replace.push_back({"/srv/nightly", s.dir.File("").substr(0, s.Path().size() - 1)});
}

// A schema on the PostgreSQL test server named by the libpq service
// "nightly" of a service file in the folder, with the nightly example's
// files for PostgreSQL beside it.
void PgNightlyService(Sandbox& s) {
  s.pg = std::make_shared<PgSchema>();
  ASSERT_TRUE(s.pg->ok());
  for (const char* f : {"nightly.ini", "nightly.vbs", "nightly.sql"}) {
    fs::copy_file(SourceDir() / "examples/postgresql" / f, s.dir.File(f));
  }
  std::string service = "[nightly]\n";
  std::istringstream words(s.pg->server());
  for (std::string word; words >> word;) service += word + "\n";
  service += "options=-c search_path=" + s.pg->schema() + "\n";
  WriteFile(s.dir.File("pg_service.conf"), service);
  s.env.push_back({"PGSERVICEFILE", s.dir.File("pg_service.conf")});
}

// Every block the documents show in a shell fence, by document and first
// line: how to set up its folder, or why it is not run.
struct Plan {
  const char* file;
  const char* first_line;
  Setup setup;  // null: not run
  const char* why_not_run;
};

std::vector<Plan> Plans() {
  return {
      {"README.md", "scripts/example.sh", nullptr,
       "installs packages and builds the whole project"},
      {"README.md", "scripts/install-deps.sh", nullptr,
       "installs packages and builds the whole project"},
      {"examples/nightly/README.md", "scripts/example.sh", nullptr,
       "installs packages and builds the whole project"},
      {"README.md", "cmake -S . -B build -G Ninja", nullptr,
       "builds and installs the whole project: scripts/install-test.sh does, in every test run"},
      {"docs/embedding.md", "cmake -S . -B build -G Ninja", nullptr,
       "builds and installs the whole project: scripts/install-test.sh does, in every test run"},
      {"docs/embedding.md", "cc -o nightly_host host.c", nullptr,
       "needs an installed zepproc: scripts/install-test.sh builds this host through pkg-config"},
      {"docs/python.md", "/usr/bin/python3 -m pip install --no-build-isolation --target", nullptr,
       "the test command installs the package this way, into a temporary folder, in every run"},
      {"docs/python.md", "PYTHONPATH=$PWD/python python3 -c 'import zepproc'", nullptr,
       "names the reader's checkout and build folder; the Python tests import the package "
       "against this build in every run"},
      {"docs/python.md", "cd build/example && PYTHONPATH=../../python", PythonHost(),
       kPythonNotRun},
      {"examples/python/README.md", "cd build/example", PythonHost(), kPythonNotRun},
      {"docs/scheduling.md", "systemctl daemon-reload", nullptr,
       "needs systemd and the unit files installed as root"},
      {"docs/command.md", "cd /srv/nightly && zepproc run nightly.ini --progress none",
       [](Sandbox& s) {
         NightlyAtSrv(s);
         WriteFile(s.dir.File("month-end.ini"),
                   "[Define]\nDatabase=nightly.db\n[MonthEnd_1]\nName=RecordRun\n");
       },
       nullptr},
      {"docs/command.md",
       "zepproc querydef set work.db LoadOrders \"INSERT INTO orders SELECT * FROM staging\"",
       [](Sandbox& s) {
         Sqlite(s.dir.File("work.db"),
                "CREATE TABLE orders(id INTEGER, item TEXT);"
                "CREATE TABLE staging(id INTEGER, item TEXT);");
       },
       nullptr},
      {"docs/command.md", "zepproc link set work.db Customers \";DATABASE=/data/crm.db\"",
       [](Sandbox& s) {
         Sqlite(s.dir.File("work.db"), "CREATE TABLE local(v INTEGER);");
         fs::create_directories(s.dir.File("data"));
         Sqlite(s.dir.File("data/crm.db"), "CREATE TABLE Customers(name TEXT);");
         Sqlite(s.dir.File("warehouse.db"), "CREATE TABLE stock_levels(item TEXT, n INTEGER);");
         const std::string odbc =
             "[Warehouse]\nDriver=SQLite3\nDatabase=" + s.dir.File("warehouse.db") + "\n";
         WriteFile(s.dir.File("odbc.ini"), odbc);
         s.replace.push_back({"/data/", s.dir.File("data/")});
         s.env.push_back({"ODBCINI", s.dir.File("odbc.ini")});
         s.env.push_back({"ODBCSYSINI", s.Path()});
       },
       nullptr},
      {"docs/scheduling.md",
       "cd /srv/nightly && env -i PATH=\"$PATH\" HOME=\"$HOME\" zepproc run nightly.ini --progress "
       "none </dev/null >>nightly.out 2>&1; echo \"exit status: $?\"",
       NightlyAtSrv, nullptr},
      {"examples/nightly/README.md", "cd build/example",
       [](Sandbox& s) {
         BuildNightly(s.dir.File("build/example"));
         fs::create_symlink(BinaryDir() / "zepproc", s.dir.File("build/zepproc"));
       },
       nullptr},
      {"examples/nightly/README.md", "sqlite3 nightly.db < nightly.sql",
       [](Sandbox& s) { CopyNightly(s.Path()); }, nullptr},
      {"examples/nightly/README.md",
       "zepproc querydef set nightly.db PurgePaid \"DELETE FROM orders WHERE status = 'paid'\"",
       [](Sandbox& s) { BuildNightly(s.Path()); }, nullptr},
      {"examples/postgresql/README.md", "psql -v ON_ERROR_STOP=1 \"service=nightly\"",
       PgNightlyService, nullptr},
      {"docs/postgresql.md", "zepproc querydef set postgres:service=nightly PurgePaid",
       [](Sandbox& s) {
         PgNightlyService(s);
         s.pg->Exec("CREATE TABLE orders(id integer, status text)");
       },
       nullptr},
      {"examples/plugin/README.md", "gcc -shared -fPIC -Wall -Wextra -I include \\",
       [](Sandbox& s) {
         fs::create_directory_symlink(SourceDir() / "include", s.dir.File("include"));
         fs::create_directory_symlink(SourceDir() / "examples", s.dir.File("examples"));
       },
       nullptr},
  };
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Replaced(std::string text, const Sandbox& s) {
  for (const auto& [from, to] : s.replace) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// Runs a script with bash in the sandbox: this build's zepproc first on
// PATH, no display, no terminal (standard input /dev/null, output caught).
Outcome RunScript(const std::string& script, const Sandbox& s) {
  ChildSetup setup;
  setup.cwd = s.cwd.empty() ? fs::path(s.Path()) : s.cwd;
  const char* path = std::getenv("PATH");
  setup.env = {{"PATH", BinaryDir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""},
               {"QT_QPA_PLATFORM", ""}};
  for (const auto& e : s.env) setup.env.push_back(e);
  return Spawn("bash", {"-e", "-o", "pipefail", "-c", script}, setup);
}

TEST(Documents, EveryShellBlockRunsAsWritten) {
  std::vector<Plan> plans = Plans();
  std::set<size_t> used;
  for (const std::string& doc : UserDocuments(SourceDir())) {
    for (const FencedBlock& block : FencedBlocks(SourceDir(), doc)) {
      if (block.language != "sh") continue;
      const std::string where = block.file + ":" + std::to_string(block.line);
      SCOPED_TRACE(where + "\n" + block.text);
      const std::string first = FirstLine(block.text);
      size_t found = plans.size();
      for (size_t i = 0; i < plans.size(); ++i) {
        if (doc == plans[i].file && first.rfind(plans[i].first_line, 0) == 0) found = i;
      }
      if (found == plans.size()) {
        ADD_FAILURE() << "a shell block this test does not know: add it to Plans()";
        continue;
      }
      used.insert(found);
      if (!plans[found].setup) continue;
      Sandbox s;
      plans[found].setup(s);
      const Outcome o = RunScript(Replaced(block.text, s), s);
      EXPECT_EQ(o.status, 0) << "stdout:\n" << o.out << "stderr:\n" << o.err;
    }
  }
  for (size_t i = 0; i < plans.size(); ++i) {
    EXPECT_TRUE(used.count(i)) << "no longer in the documents: " << plans[i].file << ": "
                               << plans[i].first_line;
  }
}

// A crontab line is five time fields and a command for /bin/sh: the command
// runs as cron would run it, /srv/nightly standing for the example's folder.
TEST(Documents, EveryCrontabCommandRuns) {
  for (const std::string& doc : UserDocuments(SourceDir())) {
    for (const FencedBlock& block : FencedBlocks(SourceDir(), doc)) {
      if (block.language != "crontab") continue;
      std::istringstream lines(block.text);
      std::string line;
      while (std::getline(lines, line)) {
        static const std::regex kJob(R"(^\s*(\S+\s+){5}(.+)$)");
        std::smatch m;
        if (line.empty() || line[0] == '#' || line.find('=') < line.find(' ') ||
            !std::regex_match(line, m, kJob)) {
          continue;
        }
        SCOPED_TRACE(block.file + ":" + std::to_string(block.line) + ": " + line);
        Sandbox s;
        NightlyAtSrv(s);
        const Outcome o = RunScript(Replaced(m[2].str(), s), s);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(o.out, "") << "cron would mail this";
      }
    }
  }
}

// The script lines the nightly example's README shows run as the body of a
// procedure of its script file, against its database, in a real run.
TEST(Documents, TheNightlyScriptLinesRunInARun) {
  const std::string doc = "examples/nightly/README.md";
  int blocks = 0;
  for (const FencedBlock& block : FencedBlocks(SourceDir(), doc)) {
    const bool vb = block.language == "vb";
    if (!vb && block.language != "js") continue;
    ++blocks;
    SCOPED_TRACE(block.file + ":" + std::to_string(block.line) + "\n" + block.text);
    Sandbox s;
    BuildNightly(s.Path());
    if (vb) {
      WriteFile(s.dir.File("doc.vbs"),
                "Function DocBlock()\n" + block.text + "DocBlock = True\nEnd Function\n");
      WriteFile(s.dir.File("doc.ini"),
                "[Define]\nDatabase=nightly.db\n[Task_1]\nScriptName=DocBlock\n");
    } else {
      WriteFile(s.dir.File("doc.js"), "function DocBlock() {\n" + block.text + "return true;\n}\n");
      WriteFile(s.dir.File("doc.ini"),
                "[Define]\nDatabase=nightly.db\nScriptLanguage=JScript\n"
                "[Task_1]\nScriptName=DocBlock\n");
    }
    const Outcome o = RunScript("zepproc run doc.ini --progress none", s);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
  }
  EXPECT_GT(blocks, 0) << "no script block in " << doc;
}

// The plugin README: built with its gcc line, registered with the class
// files it shows (each block follows a line naming its file), its Recorder
// runs as a plugin task of a real run.
TEST(Documents, ThePluginBuiltAndRegisteredAsShownRunsAsATask) {
  const std::string doc = "examples/plugin/README.md";
  Sandbox s;
  fs::create_directory_symlink(SourceDir() / "include", s.dir.File("include"));
  fs::create_directory_symlink(SourceDir() / "examples", s.dir.File("examples"));
  fs::create_directories(s.dir.File("classes"));
  std::vector<std::string> lines;
  {
    std::istringstream in(ReadFile(SourceDir() / doc));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  static const std::regex kClassFile(R"(^`(\S+\.ini)`$)");
  int registered = 0;
  for (const FencedBlock& block : FencedBlocks(SourceDir(), doc)) {
    if (block.language == "sh" && block.text.starts_with("gcc ")) {
      const Outcome o = RunScript(block.text, s);
      ASSERT_EQ(o.status, 0) << o.err;
    } else if (block.language == "ini") {
      std::smatch m;
      int i = block.line - 2;  // the line before the fence, from 0
      while (i >= 0 && lines[static_cast<size_t>(i)].empty()) --i;
      ASSERT_GE(i, 0);
      const std::string named = lines[static_cast<size_t>(i)];
      ASSERT_TRUE(std::regex_match(named, m, kClassFile)) << doc << ":" << block.line;
      std::string text = block.text;
      const std::string placeholder = "/absolute/path/to/libzep_example_plugin.so";
      ASSERT_NE(text.find(placeholder), std::string::npos) << text;
      text.replace(text.find(placeholder), placeholder.size(),
                   s.dir.File("libzep_example_plugin.so"));
      WriteFile(s.dir.File("classes/" + m[1].str()), text);
      ++registered;
    }
  }
  ASSERT_GT(registered, 0);
  Sqlite(s.dir.File("w.db"), "CREATE TABLE t(v INTEGER)");
  WriteFile(s.dir.File("plugin.ini"),
            "[Define]\nDatabase=w.db\n[Task_1]\nDLLName=ZepExample.Recorder\n");
  s.env.push_back({"ZEPPROC_CLASS_PATH", s.dir.File("classes")});
  s.env.push_back({"ZEP_EXAMPLE_LOG", s.dir.File("recorder.log")});
  const Outcome o = RunScript("zepproc run plugin.ini --progress none", s);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(ReadFile(s.dir.File("recorder.log")), "Start\n");
}

TEST(Documents, EverySqlBlockRunsOnAFreshDatabase) {
  for (const std::string& doc : UserDocuments(SourceDir())) {
    for (const FencedBlock& block : FencedBlocks(SourceDir(), doc)) {
      if (block.language != "sql") continue;
      SCOPED_TRACE(block.file + ":" + std::to_string(block.line) + "\n" + block.text);
      TempDir dir;
      WriteFile(dir.File("block.sql"), block.text);
      const Outcome o = SqliteFromFile(dir.File("fresh.db"), dir.File("block.sql"));
      EXPECT_EQ(o.status, 0) << o.err;
    }
  }
}

// In a definition file a comment is a line of its own: "Key=value ; note"
// gives the value "value ; note".
TEST(Documents, NoDefinitionFileBlockHasAnEndOfLineComment) {
  static const std::regex kValueWithComment(R"(^\s*[^;#\[\s][^=]*=.*\s;.*$)");
  for (const std::string& doc : UserDocuments(SourceDir())) {
    for (const FencedBlock& block : FencedBlocks(SourceDir(), doc)) {
      if (block.language != "ini") continue;
      std::istringstream lines(block.text);
      std::string line;
      int n = block.line;
      while (std::getline(lines, line)) {
        ++n;
        EXPECT_FALSE(std::regex_match(line, kValueWithComment))
            << block.file << ":" << n << ": " << line;
      }
    }
  }
}

}  // namespace
}  // namespace zep::test
