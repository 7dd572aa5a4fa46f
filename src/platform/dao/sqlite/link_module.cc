#include "platform/dao/sqlite/link_module.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sql_text.h"

namespace zep::dao {
namespace {

// Row estimates the planner weighs a link's access paths by: the source's
// size is not known, so a scan is taken to be large and an indexed lookup
// cheap, which puts links with usable indexes on the inner side of joins.
constexpr double kScanRows = 1e6;
constexpr double kRangeRows = 1e4;
constexpr double kLookupRows = 10;

struct LinkTable : sqlite3_vtab {
  LinkTable(sqlite3* d, std::shared_ptr<const LinkTarget> s)
      : sqlite3_vtab{}, db(d), target(std::move(s)) {}
  sqlite3* db;
  std::shared_ptr<const LinkTarget> target;
  std::map<std::string, Statement> writes;  // by the shape of the write
};

struct LinkCursor : sqlite3_vtab_cursor {
  LinkCursor() : sqlite3_vtab_cursor{} {}
  Statement stmt;
  std::string sql;  // the text of stmt, to reuse it for the next filter of the same shape
  bool eof = true;
  int64_t row = 0;  // stands in for the rowid of a source that has none
};

LinkTable* TableOf(sqlite3_vtab* v) { return static_cast<LinkTable*>(v); }
LinkCursor* CursorOf(sqlite3_vtab_cursor* c) { return static_cast<LinkCursor*>(c); }

char* Copy(const std::string& text) { return sqlite3_mprintf("%s", text.c_str()); }

// Puts a message on the table for SQLite to report, naming the link.
int Fail(sqlite3_vtab* v, int rc, const std::string& detail) {
  const LinkTarget& s = *TableOf(v)->target;
  sqlite3_free(v->zErrMsg);
  // The problem of an unavailable link names the link already.
  v->zErrMsg = Copy(!s.problem.empty() ? detail
                                       : "linked table '" + s.name + "' (table '" + s.source_table +
                                             "' of '" + s.file + "'): " + detail);
  return rc;
}

// Runs `f`, turning an exception into an SQLite error: no C++ exception may
// cross SQLite's frames.
template <class F>
int Guard(sqlite3_vtab* v, F f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    return v != nullptr ? Fail(v, SQLITE_ERROR, e.what()) : SQLITE_ERROR;
  }
}

std::string QualifiedSource(const LinkTarget& s) {
  return QuoteIdentifier(s.schema) + "." + QuoteIdentifier(s.source_table);
}

std::string Declaration(const LinkTarget& s) {
  if (!s.problem.empty()) return "CREATE TABLE x(zep_unavailable)";
  std::string sql = "CREATE TABLE x(";
  for (size_t i = 0; i < s.columns.size(); ++i) {
    const LinkColumn& c = s.columns[i];
    if (i > 0) sql += ", ";
    sql += QuoteIdentifier(c.name) + " " + c.affinity;
    if (!c.collation.empty()) sql += " COLLATE " + QuoteIdentifier(c.collation);
  }
  return sql + ")";
}

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
            char** err) {
  try {
    const auto& targets = *static_cast<std::shared_ptr<LinkTargets>*>(aux);
    std::shared_ptr<const LinkTarget> target;
    if (argc == 4) target = targets->Find(std::strtoll(argv[3], nullptr, 10));
    if (!target) {
      *err = Copy(std::string("linked table '") + (argc > 2 ? argv[2] : "") +
                  "' has no definition on this connection; open the database again");
      return SQLITE_ERROR;
    }
    int rc = sqlite3_declare_vtab(db, Declaration(*target).c_str());
    if (rc != SQLITE_OK) {
      *err = Copy("linked table '" + target->name + "': " + sqlite3_errmsg(db));
      return rc;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1);
    *out = new LinkTable(db, std::move(target));
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    *err = Copy(e.what());
    return SQLITE_ERROR;
  }
}

int Disconnect(sqlite3_vtab* v) {
  delete TableOf(v);
  return SQLITE_OK;
}

// The filters pushed to the source, as idxStr: "<op><column>," per argument,
// op one of = > g(>=) < l(<=), column -1 for the rowid.
char OpCode(unsigned char op) {
  switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
      return '=';
    case SQLITE_INDEX_CONSTRAINT_GT:
      return '>';
    case SQLITE_INDEX_CONSTRAINT_GE:
      return 'g';
    case SQLITE_INDEX_CONSTRAINT_LT:
      return '<';
    case SQLITE_INDEX_CONSTRAINT_LE:
      return 'l';
    default:
      return 0;
  }
}

const char* OpText(char code) {
  switch (code) {
    case '=':
      return " = ";
    case '>':
      return " > ";
    case 'g':
      return " >= ";
    case '<':
      return " < ";
    default:
      return " <= ";
  }
}

int BestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
  return Guard(v, [&] {
    const LinkTarget& s = *TableOf(v)->target;
    if (!s.problem.empty()) return Fail(v, SQLITE_ERROR, s.problem);
    std::string plan;
    int args = 0, equalities = 0;
    bool unique = false, lookup = false, range = false;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      char op = OpCode(c.op);
      if (!c.usable || op == 0 || (c.iColumn < 0 && s.rowid.empty())) continue;
      bool indexed = c.iColumn < 0 || s.columns[static_cast<size_t>(c.iColumn)].indexed;
      info->aConstraintUsage[i].argvIndex = ++args;
      plan += op + std::to_string(c.iColumn) + ",";
      if (op == '=') {
        ++equalities;
        unique = unique || c.iColumn < 0;
        lookup = lookup || indexed;
      } else {
        range = range || indexed;
      }
    }
    double rows = unique   ? 1
                  : lookup ? kLookupRows
                  : range  ? kRangeRows
                           : kScanRows / (1 + 9 * equalities);
    info->estimatedRows = static_cast<sqlite3_int64>(rows);
    info->estimatedCost = rows;
    if (unique) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
    if (!plan.empty()) {
      info->idxStr = Copy(plan);
      info->needToFreeIdxStr = 1;
    }
    return SQLITE_OK;
  });
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  try {
    *out = new LinkCursor();
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

int Close(sqlite3_vtab_cursor* c) {
  delete CursorOf(c);
  return SQLITE_OK;
}

int Step(LinkCursor* cur) {
  int rc = sqlite3_step(cur->stmt.get());
  if (rc == SQLITE_ROW) {
    cur->eof = false;
    ++cur->row;
    return SQLITE_OK;
  }
  cur->eof = true;
  if (rc == SQLITE_DONE) return SQLITE_OK;
  LinkTable* t = TableOf(cur->pVtab);
  std::string message = sqlite3_errmsg(t->db);
  sqlite3_reset(cur->stmt.get());
  return Fail(t, rc, message);
}

int Filter(sqlite3_vtab_cursor* c, int, const char* plan, int argc, sqlite3_value** argv) {
  LinkCursor* cur = CursorOf(c);
  LinkTable* t = TableOf(c->pVtab);
  return Guard(t, [&] {
    const LinkTarget& s = *t->target;
    std::string sql = "SELECT ";
    if (!s.rowid.empty()) sql += s.rowid + ", ";
    for (size_t i = 0; i < s.columns.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(s.columns[i].name);
    }
    sql += " FROM " + QualifiedSource(s);
    int arg = 0;
    for (const char* p = plan; p != nullptr && *p != '\0';) {
      char op = *p++;
      char* end = nullptr;
      long column = std::strtol(p, &end, 10);
      p = *end == ',' ? end + 1 : end;
      sql += arg == 0 ? " WHERE " : " AND ";
      sql += column < 0 ? s.rowid : QuoteIdentifier(s.columns[static_cast<size_t>(column)].name);
      sql += OpText(op) + ("?" + std::to_string(++arg));
    }
    if (cur->stmt && cur->sql == sql) {
      sqlite3_reset(cur->stmt.get());
      sqlite3_clear_bindings(cur->stmt.get());
    } else {
      cur->stmt.Reset();
      sqlite3_stmt* raw = nullptr;
      int rc = sqlite3_prepare_v3(t->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
      cur->stmt = Statement(raw);
      if (rc != SQLITE_OK) {
        cur->sql.clear();
        return Fail(t, rc, sqlite3_errmsg(t->db));
      }
      cur->sql = std::move(sql);
    }
    for (int i = 0; i < argc; ++i) sqlite3_bind_value(cur->stmt.get(), i + 1, argv[i]);
    cur->row = 0;
    return Step(cur);
  });
}

int Next(sqlite3_vtab_cursor* c) { return Step(CursorOf(c)); }

int Eof(sqlite3_vtab_cursor* c) { return CursorOf(c)->eof ? 1 : 0; }

int Column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i) {
  // An UPDATE asks for the columns it leaves alone this way; they stay out
  // of the forwarded UPDATE, so the source's triggers see only real changes.
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  LinkCursor* cur = CursorOf(c);
  int offset = TableOf(c->pVtab)->target->rowid.empty() ? 0 : 1;
  sqlite3_result_value(ctx, sqlite3_column_value(cur->stmt.get(), i + offset));
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* c, sqlite3_int64* rowid) {
  LinkCursor* cur = CursorOf(c);
  bool has_rowid = !TableOf(c->pVtab)->target->rowid.empty();
  *rowid = has_rowid ? sqlite3_column_int64(cur->stmt.get(), 0) : cur->row;
  return SQLITE_OK;
}

const char* ConflictClause(int mode) {
  switch (mode) {
    case SQLITE_IGNORE:
      return " OR IGNORE";
    case SQLITE_REPLACE:
      return " OR REPLACE";
    default:
      return "";  // ROLLBACK, FAIL and ABORT: the outer statement acts on the error
  }
}

// The cached statement of this shape, prepared from `make()` the first time.
template <class Make>
sqlite3_stmt* WriteStatement(LinkTable* t, const std::string& shape, Make make, int* rc) {
  auto it = t->writes.find(shape);
  if (it != t->writes.end()) return it->second.get();
  sqlite3_stmt* raw = nullptr;
  *rc = sqlite3_prepare_v3(t->db, make().c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (*rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return t->writes.emplace(shape, Statement(raw)).first->second.get();
}

// Runs one forwarded write. A row that the source skipped under OR IGNORE
// is reported as a constraint failure, which SQLite then skips and leaves
// uncounted.
int RunWrite(LinkTable* t, sqlite3_stmt* s, int mode) {
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) {
    std::string message = sqlite3_errmsg(t->db);
    sqlite3_reset(s);
    // Under OR IGNORE the source skipped what can be skipped; a constraint
    // failure that still comes (a foreign key, a trigger's RAISE) must stop
    // the statement, and SQLite would skip the row on any constraint code.
    if (mode == SQLITE_IGNORE && (rc & 0xff) == SQLITE_CONSTRAINT) rc = SQLITE_ERROR;
    return Fail(t, rc, message);
  }
  sqlite3_reset(s);
  if (mode == SQLITE_IGNORE && sqlite3_changes(t->db) == 0) return SQLITE_CONSTRAINT;
  return SQLITE_OK;
}

int Update(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* new_rowid) {
  LinkTable* t = TableOf(v);
  return Guard(v, [&] {
    const LinkTarget& s = *t->target;
    if (!s.problem.empty()) return Fail(v, SQLITE_ERROR, s.problem);
    if (s.rowid.empty()) {
      return Fail(v, SQLITE_READONLY,
                  "the source table has no rowid (WITHOUT ROWID); it can be read through a "
                  "link but not changed");
    }
    int rc = SQLITE_OK;
    if (argc == 1) {
      sqlite3_stmt* del = WriteStatement(
          t, "D",
          [&] { return "DELETE FROM " + QualifiedSource(s) + " WHERE " + s.rowid + " = ?1"; }, &rc);
      if (del == nullptr) return Fail(v, rc, sqlite3_errmsg(t->db));
      sqlite3_bind_value(del, 1, argv[0]);
      return RunWrite(t, del, SQLITE_ABORT);
    }
    int mode = sqlite3_vtab_on_conflict(t->db);
    bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
    // Which columns this row writes, as the shape of the statement.
    std::string shape = std::string(insert ? "I" : "U") + std::to_string(mode) + ":";
    std::vector<sqlite3_value*> values;
    std::vector<const std::string*> names;
    for (size_t i = 0; i < s.columns.size(); ++i) {
      sqlite3_value* value = argv[i + 2];
      const LinkColumn& c = s.columns[i];
      bool skip = c.generated || (insert ? c.has_default && sqlite3_value_type(value) == SQLITE_NULL
                                         : sqlite3_value_nochange(value) != 0);
      shape += skip ? '0' : '1';
      if (skip) continue;
      values.push_back(value);
      names.push_back(&c.name);
    }
    bool new_key = insert ? sqlite3_value_type(argv[1]) != SQLITE_NULL
                          : sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1]);
    if (new_key) {
      values.push_back(argv[1]);
      names.push_back(&s.rowid);
      shape += 'K';
    }
    if (!insert && values.empty()) return SQLITE_OK;
    sqlite3_stmt* w = WriteStatement(
        t, shape,
        [&] {
          std::string sql;
          if (insert) {
            sql = std::string("INSERT") + ConflictClause(mode) + " INTO " + QualifiedSource(s);
            if (names.empty()) return sql + " DEFAULT VALUES";
            std::string params;
            for (size_t i = 0; i < names.size(); ++i) {
              bool key = names[i] == &s.rowid;
              sql += (i == 0 ? "(" : ", ") + (key ? s.rowid : QuoteIdentifier(*names[i]));
              params += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
            }
            return sql + ") VALUES(" + params + ")";
          }
          sql = std::string("UPDATE") + ConflictClause(mode) + " " + QualifiedSource(s) + " SET ";
          for (size_t i = 0; i < names.size(); ++i) {
            bool key = names[i] == &s.rowid;
            sql += (i == 0 ? "" : ", ") + (key ? s.rowid : QuoteIdentifier(*names[i])) + " = ?" +
                   std::to_string(i + 1);
          }
          return sql + " WHERE " + s.rowid + " = ?" + std::to_string(names.size() + 1);
        },
        &rc);
    if (w == nullptr) return Fail(v, rc, sqlite3_errmsg(t->db));
    for (size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_value(w, static_cast<int>(i + 1), values[i]);
    }
    if (!insert) sqlite3_bind_value(w, static_cast<int>(values.size() + 1), argv[0]);
    rc = RunWrite(t, w, mode);
    if (rc == SQLITE_OK && insert) *new_rowid = sqlite3_last_insert_rowid(t->db);
    return rc;
  });
}

// The methods shared by both modules; the others stay null.
sqlite3_module ReadingModule() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xDestroy = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = Column;
  m.xRowid = Rowid;
  return m;
}

const sqlite3_module kModule = [] {
  sqlite3_module m = ReadingModule();
  m.xCreate = Connect;
  m.xConnect = Connect;
  m.xUpdate = Update;
  return m;
}();

// An unavailable link: connecting (which SQLite does when a statement names
// it) fails with the message kept as the module's data.
int UnavailableConnect(sqlite3*, void* aux, int, const char* const*, sqlite3_vtab**, char** err) {
  *err = sqlite3_mprintf("%s", static_cast<std::string*>(aux)->c_str());
  return SQLITE_ERROR;
}

// No xCreate: the module is eponymous only, a table of its own name.
const sqlite3_module kUnavailableModule = [] {
  sqlite3_module m = ReadingModule();
  m.xConnect = UnavailableConnect;
  return m;
}();

}  // namespace

int64_t LinkTargets::Add(std::shared_ptr<const LinkTarget> target) {
  int64_t id = next_++;
  targets_.emplace(id, std::move(target));
  return id;
}

std::shared_ptr<const LinkTarget> LinkTargets::Find(int64_t id) const {
  auto it = targets_.find(id);
  return it == targets_.end() ? nullptr : it->second;
}

void RegisterLinkModule(sqlite3* db, std::shared_ptr<LinkTargets> targets) {
  auto* holder = new std::shared_ptr<LinkTargets>(std::move(targets));
  sqlite3_create_module_v2(db, kLinkModule, &kModule, holder,
                           [](void* p) { delete static_cast<std::shared_ptr<LinkTargets>*>(p); });
}

bool RegisterUnavailable(sqlite3* db, const std::string& name, const std::string& message) {
  if (name.empty() || EqualsNoCase(name.substr(0, std::min<size_t>(name.size(), 7)), "pragma_")) {
    return false;
  }
  // A module of this name (a built-in such as json_each, or the engine's
  // own) must not be replaced.
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_module_list WHERE name = ?1 COLLATE NOCASE",
                              -1, &raw, nullptr);
  Statement probe(raw);
  if (rc != SQLITE_OK) return false;
  sqlite3_bind_text64(probe.get(), 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (sqlite3_step(probe.get()) != SQLITE_DONE) return false;
  probe.Reset();
  auto* text = new std::string(message);
  rc = sqlite3_create_module_v2(db, name.c_str(), &kUnavailableModule, text,
                                [](void* p) { delete static_cast<std::string*>(p); });
  return rc == SQLITE_OK;
}

void UnregisterUnavailable(sqlite3* db, const std::string& name) {
  sqlite3_create_module_v2(db, name.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace zep::dao
