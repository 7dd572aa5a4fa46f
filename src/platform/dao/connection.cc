#include "platform/dao/connection.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

// SQLite is handed a "file:" URI built here, with every character of the path
// other than the unreserved ones percent-encoded. A path that happens to look
// like a URI ("file:x.db?mode=rwc") or holds '?' or '#' therefore always means
// the file of that exact name and can never switch on an option.
std::string FileUri(const std::string& absolute_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

[[noreturn]] void Fail(int32_t number, const std::string& path, std::string_view detail) {
  throw MakeError(number, kSourceEngine, FileContext(path), detail);
}

// Checks the path before SQLite sees it and returns it made absolute.
std::string CheckPath(const std::string& path) {
  if (path.empty()) Fail(errnum::kNotValidPath, path, "the database file name is empty");
  if (path.find('\0') != std::string::npos) {
    throw MakeError(errnum::kNotValidPath, kSourceEngine, "the database file name",
                    "the name holds a NUL character");
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) Fail(errnum::kNotValidPath, path, ec.message());
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT) {
      std::filesystem::path folder = abs.parent_path();
      if (!std::filesystem::is_directory(folder, ec)) {
        Fail(errnum::kNotValidPath, path, "the folder '" + folder.string() + "' does not exist");
      }
      Fail(errnum::kCouldNotFindFile, path, "no such file (a database is never created here)");
    }
    if (e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP) {
      Fail(errnum::kNotValidPath, path, std::strerror(e));
    }
    Fail(errnum::kCannotOpen, path, std::strerror(e));
  }
  if (S_ISDIR(st.st_mode)) Fail(errnum::kNotValidPath, path, "it is a folder, not a database file");
  if (!S_ISREG(st.st_mode)) Fail(errnum::kNotValidPath, path, "it is not a regular file");
  return abs.string();
}

}  // namespace

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    Reset();
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

void Statement::Reset() {
  if (s_ != nullptr) sqlite3_finalize(s_);
  s_ = nullptr;
}

std::shared_ptr<Connection> Connection::Open(const std::string& path) {
  std::string uri = FileUri(CheckPath(path));
  const std::string context = FileContext(path);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    Error e = EngineError(db, rc, kSourceEngine, context, Phase::kOpen);
    sqlite3_close(db);
    throw e;
  }
  // From here on the connection closes itself when a check below throws.
  std::shared_ptr<Connection> conn(new Connection(path, db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (sqlite3_db_readonly(db, "main") == 1) {
    Fail(errnum::kCannotOpen, path,
         "the file is write-protected, and databases are opened for reading and writing");
  }

  // Reading the schema makes SQLite read (and check) the file header now.
  sqlite3_stmt* raw = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &raw, nullptr);
  Statement probe(raw);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe.get());
  if (rc != SQLITE_ROW) throw EngineError(db, rc, kSourceEngine, context, Phase::kOpen);
  probe.Reset();

  conn->ExecFixed("PRAGMA synchronous=FULL", kSourceEngine, context);
  conn->ExecFixed("PRAGMA foreign_keys=ON", kSourceEngine, context);
  return conn;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

sqlite3* Connection::Handle(const char* source) const {
  if (db_ == nullptr) {
    throw MakeError(errnum::kObjectClosed, source, FileContext(path_), "the database is closed");
  }
  return db_;
}

void Connection::Close(const char* source) {
  sqlite3* db = Handle(source);
  // Closing rolls back an open transaction; the statements of this engine are
  // all finalized by the time a call returns, so the handle goes at once.
  sqlite3_close_v2(db);
  db_ = nullptr;
  depth_ = 0;
}

void Connection::ExecFixed(const char* sql, const char* source, std::string_view context) {
  sqlite3* db = Handle(source);
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw EngineError(db, rc, source, context);
}

Statement Connection::PrepareFixed(std::string_view sql, const char* source,
                                   std::string_view context) {
  sqlite3* db = Handle(source);
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement s(raw);
  if (rc != SQLITE_OK) throw EngineError(db, rc, source, context);
  return s;
}

bool Connection::ForgetLostTransaction() {
  if (db_ == nullptr || depth_ == 0 || sqlite3_get_autocommit(db_) == 0) return false;
  depth_ = 0;
  return true;
}

}  // namespace zep::dao
