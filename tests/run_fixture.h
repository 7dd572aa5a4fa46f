// A fixture for tests that drive runs: a temporary folder with a working
// SQLite database (table t(id, v) with rows 1..3, and the stored-query
// catalog), definition files, a recording user interface in place of the
// operator, and readers for the run log.
#ifndef ZEPPROC_TESTS_RUN_FIXTURE_H_
#define ZEPPROC_TESTS_RUN_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/application.h"
#include "recording_user_interface.h"
#include "platform/shell/user_interface.h"
#include "test_util.h"

namespace zep::test {

class RunFixture : public ::testing::Test {
 protected:
  RunFixture();
  ~RunFixture() override;

  // A new working database `name` in the folder; returns its path.
  std::string MakeDatabase(const std::string& name = "w.db");
  // Stores a query in the catalog of `db` (no checks).
  void AddQuery(const std::string& db, const std::string& name, const std::string& sql);
  // Runs SQL on `db` and returns the first column of the first row as text.
  std::string Query(const std::string& db, const std::string& sql);
  // Writes the definition file `name` and returns its path.
  std::string WriteIni(const std::string& text, const std::string& name = "run.ini");
  // "[Define]" with the log and database of this folder, plus `more`.
  std::string Define(const std::string& more = "") const;
  Ref<core::ApplicationImpl> NewApp(const std::string& ini);
  // The run log's lines without their time stamps ("[...] " taken off).
  std::vector<std::string> LogMessages() const;

  std::string db_;   // the default working database
  std::string log_;  // the default log path
  TempDir dir_;
  std::shared_ptr<shell::RecordingUserInterface> ui_;

 private:
  std::unique_ptr<shell::ScopedUserInterface> scoped_ui_;
};

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_RUN_FIXTURE_H_
