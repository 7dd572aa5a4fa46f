/*
 * Builds the per-test setting for run tests. The constructor installs a RecordingUserInterface as
 * the active interface for the fixture's lifetime, picks the log path and creates the default
 * database in the temporary folder. The SQLite helpers each open their own connection, do their
 * work and close it, so they see only committed data and never share a handle with the code under
 * test. Define and WriteIni compose definition files that point at this folder's log and database,
 * and LogMessages reads that log back without its stamps.
 */
#include "run_fixture.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>

namespace zep::test {

RunFixture::RunFixture()
    : ui_(std::make_shared<shell::RecordingUserInterface>()),
      scoped_ui_(std::make_unique<shell::ScopedUserInterface>(ui_)) {
  // dir_ already exists here because members are initialised in declaration order. log_ and db_
  // are declared before dir_, so they are assigned in the body rather than built from dir_ in the
  // initialiser list.
  log_ = dir_.File("run.log");
  db_ = MakeDatabase();
}

RunFixture::~RunFixture() = default;

namespace {
// The ASSERTs inside return from Exec only, not from the calling test. The caller's test still
// records the failure.
void Exec(const std::string& db, const std::string& sql, std::string* first = nullptr) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  // Waits up to five seconds on a locked database instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(h, 5000);
  sqlite3_stmt* st = nullptr;
  const char* tail = sql.c_str();
  // Runs each statement of a multi-statement string in turn; prepare moves tail past the statement
  // it compiled.
  while (tail && *tail) {
    ASSERT_EQ(sqlite3_prepare_v2(h, tail, -1, &st, &tail), SQLITE_OK) << sqlite3_errmsg(h);
    // A null statement with OK means the remaining text held only whitespace or comments.
    if (!st) break;
    int rc = sqlite3_step(st);
    // Each statement is stepped once, so only its first row counts. *first is filled only while
    // still empty, and a NULL cell becomes the text "NULL".
    if (rc == SQLITE_ROW && first && first->empty()) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      *first = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
}
}  // namespace

std::string RunFixture::MakeDatabase(const std::string& name) {
  std::string path = dir_.File(name);
  Exec(path,
       "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER NOT NULL, s TEXT UNIQUE);"
       "INSERT INTO t(id, v, s) VALUES (1, 0, 'a'), (2, 0, 'b'), (3, 0, 'c');"
       "CREATE TABLE zep_querydefs(name TEXT PRIMARY KEY COLLATE NOCASE, sql TEXT NOT NULL);");
  return path;
}

void RunFixture::AddQuery(const std::string& db, const std::string& name, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // OR REPLACE lets a test overwrite a stored query. Because name is COLLATE NOCASE, storing "ONE"
  // replaces "one".
  sqlite3_prepare_v2(h, "INSERT OR REPLACE INTO zep_querydefs(name, sql) VALUES (?, ?)", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, sql.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(h);
}

std::string RunFixture::Query(const std::string& db, const std::string& sql) {
  std::string out;
  Exec(db, sql, &out);
  return out;
}

std::string RunFixture::WriteIni(const std::string& text, const std::string& name) {
  std::string path = dir_.File(name);
  WriteFile(path, text);
  return path;
}

std::string RunFixture::Define(const std::string& more) const {
  return "[Define]\nLogFile=" + log_ + "\nDatabase=" + db_ + "\nDescription=Test run\n" + more;
}

Ref<core::ApplicationImpl> RunFixture::NewApp(const std::string& ini) {
  auto app = MakeRef<core::ApplicationImpl>();
  app->SetDefinitionFileName(ini);
  return app;
}

std::vector<std::string> RunFixture::LogMessages() const {
  std::ifstream in(log_, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // For example, "[x] Start Task 1: one" becomes "Start Task 1: one". A line that starts with
    // '[' but has no "] " is kept whole.
    if (!line.empty() && line[0] == '[') {
      auto close = line.find("] ");
      if (close != std::string::npos) line = line.substr(close + 2);
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace zep::test
