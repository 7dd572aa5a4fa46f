// A PostgreSQL database for one test: a schema of its own on the server that
// scripts/pg-test-server.sh started (its connection text in ZEP_TEST_PG),
// made empty and dropped at the end, so that tests run side by side. Without
// a server the test fails, saying how to start one; it never skips.
#ifndef ZEPPROC_TESTS_POSTGRESQL_PG_SCHEMA_H_
#define ZEPPROC_TESTS_POSTGRESQL_PG_SCHEMA_H_

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace zep::test {

class PgSchema {
 public:
  PgSchema() {
    const char* server = std::getenv("ZEP_TEST_PG");
    if (server == nullptr || std::string(server).rfind("postgres:", 0) != 0) {
      ADD_FAILURE() << "no PostgreSQL test server: ZEP_TEST_PG is not set (scripts/test.sh "
                       "starts one with scripts/pg-test-server.sh start)";
      return;
    }
    static std::atomic<int> counter{0};
    schema_ = "zt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    server_ = std::string(server).substr(std::string("postgres:").size());
    conn_ = PQconnectdb(server_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      ADD_FAILURE() << "the PostgreSQL test server (" << server
                    << ") refused: " << PQerrorMessage(conn_);
      return;
    }
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_ +
         "; SET search_path = " + schema_);
    text_ = std::string(server) + " options='-c search_path=" + schema_ + "'";
    ok_ = !::testing::Test::HasFailure();
  }
  ~PgSchema() {
    if (ok_) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    if (conn_ != nullptr) PQfinish(conn_);
  }
  PgSchema(const PgSchema&) = delete;
  PgSchema& operator=(const PgSchema&) = delete;

  bool ok() const { return ok_; }
  // The working database's name for zepproc: "postgres:" and keywords.
  const std::string& text() const { return text_; }
  const std::string& schema() const { return schema_; }
  // The server's keyword text alone (no "postgres:").
  const std::string& server() const { return server_; }

  // Runs fixed SQL of the test on its own connection; a failure fails the test.
  void Exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
    }
    PQclear(r);
  }
  // The first column of the first row as text ("NULL" for null, "" for no row).
  std::string Query(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    std::string out;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
    } else if (PQntuples(r) > 0) {
      out = PQgetisnull(r, 0, 0) ? "NULL" : PQgetvalue(r, 0, 0);
    }
    PQclear(r);
    return out;
  }

 private:
  std::string schema_;
  std::string server_;
  std::string text_;
  PGconn* conn_ = nullptr;
  bool ok_ = false;
};

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_POSTGRESQL_PG_SCHEMA_H_
