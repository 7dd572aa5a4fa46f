/*
 * Keeps a working database's linked tables usable through SQLite: each link's connection text is
 * resolved to a canonical source file, which is attached once per distinct file under a generated
 * schema name (or is "main" when it is the working file), described, and exposed as a TEMP virtual
 * table whose LinkTarget the shared LinkTargets holds. Load builds every link from the catalog
 * when the database opens; Refresh creates or re-points one link, CheckRefresh only verifies one,
 * Remove deletes one and List reports them all. Each attachment counts the links using it and is
 * detached by Release once that count reaches zero outside a transaction. A link that cannot be
 * used keeps its problem and is shown by an eponymous module or a problem-carrying TEMP table.
 */
#include "platform/dao/sqlite/links.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/automation/dispatch.h"
#include "platform/automation/text.h"
#include "platform/dao/sqlite/catalog.h"
#include "platform/dao/connect_text.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sql_text.h"

namespace zep::dao {
namespace {

std::string LinkContext(const std::string& name, const Connection& conn) {
  return "linked table '" + name + "' in " + FileContext(conn.path());
}

// realpath resolves symbolic links and "..", so two spellings of one file compare equal; when it
// fails, for instance on a missing file, the path is returned as given. Its buffer comes from
// malloc and is freed here.
std::string Canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  free(real);
  return out;
}

std::string WorkingFile(const Connection& conn) {
  std::error_code ec;
  // The error code is only there so that a failure is not thrown; the result is compared with
  // resolved source files to recognise a link to the working file itself.
  return Canonical(std::filesystem::absolute(conn.path(), ec).string());
}

// The error with the (masked) connection text it was about, unless the
// description quotes it already.
Error WithConnect(const Error& e, const std::string& connect) {
  std::string masked = MaskConnect(connect);
  // Compared with the masked text, so a description that already quotes the connection text is not
  // given it twice.
  if (e.description().find(masked) != std::string::npos) return e;
  return Error(e.number(), e.source(), e.description() + " (connection text '" + masked + "')");
}

void RequireNoTransaction(Connection& conn, const char* source, const std::string& context) {
  sqlite3* db = conn.Handle(source);
  // Both the connection's own depth counter and SQLite's autocommit flag are checked, so a
  // transaction begun by plain SQL text also counts as open.
  if (conn.transaction_depth() == 0 && sqlite3_get_autocommit(db) != 0) return;
  throw MakeError(errnum::kNotInTransaction, source, context,
                  "links change only while no transaction is open (a source file cannot be "
                  "attached inside one); change them before BeginTrans or after CommitTrans");
}

// Runs `change` in a transaction of its own: all of it happens, or none.
template <class F>
void InTransaction(Connection& conn, const char* source, const std::string& context, F change) {
  conn.ExecFixed("BEGIN", source, context);
  try {
    change();
    conn.ExecFixed("COMMIT", source, context);
  } catch (...) {
    sqlite3* db = conn.raw();
    // ROLLBACK runs only while SQLite is still in a transaction, since a failed COMMIT or an error
    // may already have ended it; its own result is ignored so that the original exception
    // propagates.
    if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    throw;
  }
}

std::string CreateSql(const std::string& name, int64_t id) {
  // Example: name Orders and id 7 give CREATE VIRTUAL TABLE temp."Orders" USING zep_link(7).
  return "CREATE VIRTUAL TABLE temp." + QuoteIdentifier(name) + " USING " + kLinkModule + "(" +
         std::to_string(id) + ")";
}

std::string DropSql(const std::string& name) {
  // IF EXISTS: a statement of the user's may have dropped it already.
  return "DROP TABLE IF EXISTS temp." + QuoteIdentifier(name);
}

// Runs a statement of this engine with text values bound to ?1, ?2 ...
int RunBound(Connection& conn, const char* sql, std::initializer_list<std::string> values,
             const char* source, const std::string& context) {
  // Returns the last step result instead of throwing (SQLITE_DONE on success) and discards any
  // rows; callers decide what a failure means.
  Statement s = conn.PrepareFixed(sql, source, context);
  int index = 0;
  for (const std::string& v : values) {
    sqlite3_bind_text64(s.get(), ++index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
  }
  return rc;
}

// True when the statement, with `value` bound to ?1, gives a row.
bool Exists(Connection& conn, const std::string& sql, const std::string& value) {
  // Preparation can throw; a step that fails reads as no row.
  Statement s = conn.PrepareFixed(sql, kSourceEngine, FileContext(conn.path()));
  sqlite3_bind_text64(s.get(), 1, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return sqlite3_step(s.get()) == SQLITE_ROW;
}

Error TooMany(int limit, const std::string& file, const char* source, const std::string& context) {
  return MakeError(errnum::kTooManyDatabases, source, context,
                   "the source file '" + file + "' would be one more than the " +
                       std::to_string(limit) +
                       " files SQLite can attach at once; link tables of fewer distinct "
                       "files (links to one file share its attachment)");
}

}  // namespace

// Only ASCII letters are folded, so "Orders" and "ORDERS" order as equal; every other byte
// compares by its char value.
bool LinkSet::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return text::AsciiLower(x) < text::AsciiLower(y);
  });
}

// The targets are shared so that the module Load registers keeps them alive for as long as SQLite
// holds it.
LinkSet::LinkSet() : targets_(std::make_shared<LinkTargets>()) {}
LinkSet::~LinkSet() = default;

std::string LinkSet::ResolveFile(Connection& conn, const std::string& name,
                                 const std::string& connect, const char* source) const {
  // An empty connection text is refused; a relative source path is taken from the working
  // database's folder, checked as a database file, then canonicalised for SchemaOf.
  std::string context = LinkContext(name, conn);
  ConnectTarget target = ParseConnect(connect, source, context);
  if (target.kind == ConnectTarget::Kind::kLocal) {
    throw MakeError(errnum::kInvalidArgument, source, context,
                    "the connection text is empty, which would make the link a local table; "
                    "delete the link instead");
  }
  std::error_code ec;
  std::string folder = std::filesystem::absolute(conn.path(), ec).parent_path().string();
  std::string file = SourceFile(target, folder, source, context);
  std::string absolute;
  if (std::optional<FileProblem> problem = CheckDatabaseFile(file, &absolute)) {
    throw MakeError(problem->number, source, context,
                    "source file '" + file + "': " + problem->detail);
  }
  return Canonical(absolute);
}

std::string LinkSet::SchemaOf(Connection& conn, const std::string& file) {
  // An empty result means the file is not attached yet; both sides are canonical paths, compared
  // exactly.
  if (file == WorkingFile(conn)) return "main";
  for (const Attachment& a : attachments_) {
    if (a.file == file) return a.schema;
  }
  return {};
}

LinkSet::Attachment* LinkSet::FindAttachment(const std::string& schema) {
  for (Attachment& a : attachments_) {
    if (a.schema == schema) return &a;
  }
  return nullptr;
}

std::string LinkSet::Attach(Connection& conn, const std::string& file,
                            const std::string& schema_wanted, const char* source,
                            const std::string& context) {
  sqlite3* db = conn.Handle(source);
  // Generated names are never reused: with next_schema_ at 3 the file is attached as
  // "zep_source_3" and the counter moves to 4.
  std::string schema =
      schema_wanted.empty() ? "zep_source_" + std::to_string(next_schema_++) : schema_wanted;
  // mode=rw: a file that vanished since it was checked is never created; a
  // read-only connection reads its sources read-only too.
  int rc = RunBound(conn, "ATTACH DATABASE ?1 AS ?2",
                    {DatabaseUri(file, conn.read_only() ? "mode=ro" : "mode=rw"), schema}, source,
                    context);
  // The error number follows SQLite's extended code.
  if (rc != SQLITE_DONE) {
    throw MakeError(NumberForCode(sqlite3_extended_errcode(db)), source, context,
                    "source file '" + file + "': " + sqlite3_errmsg(db));
  }
  if (conn.read_only()) {
    // A new attachment starts with no users; the caller counts the link only once the source has
    // been described.
    attachments_.push_back({schema, file, 0});
    return schema;
  }
  // SQLite opens a file it may not write read-only and reports that here, which a read-write
  // connection refuses.
  if (sqlite3_db_readonly(db, schema.c_str()) == 1) {
    RunBound(conn, "DETACH DATABASE ?1", {schema}, source, context);
    throw MakeError(errnum::kCannotOpen, source, context,
                    "source file '" + file +
                        "' is write-protected, and sources are opened for reading and writing");
  }
  attachments_.push_back({schema, file, 0});
  conn.ExecFixed(("PRAGMA " + QuoteIdentifier(schema) + ".synchronous=FULL").c_str(), source,
                 context);
  return schema;
}

// The count drops before anything else, so a caller wanting to drop an attachment nobody uses
// raises the count first (as Load, Refresh and CheckRefresh do).
void LinkSet::Release(Connection& conn, const std::string& schema) {
  auto it = std::find_if(attachments_.begin(), attachments_.end(),
                         [&](const Attachment& a) { return a.schema == schema; });
  if (it == attachments_.end()) return;  // "main", or nothing
  if (--it->users > 0) return;
  // Outside a transaction DETACH succeeds; should it fail, the file stays
  // attached without users and is used again by the next link to it.
  if (conn.raw() != nullptr && sqlite3_get_autocommit(conn.raw()) != 0 &&
      RunBound(conn, "DETACH DATABASE ?1", {schema}, kSourceDatabase, schema) == SQLITE_DONE) {
    attachments_.erase(it);
  }
}

void LinkSet::Restore(Connection& conn, const Attachment& freed, Link* current) {
  try {
    // Attaches under the freed schema name and gives back its user count; FindAttachment cannot be
    // null after a successful Attach, which appends the entry.
    Attach(conn, freed.file, freed.schema, kSourceDatabase, FileContext(freed.file));
    FindAttachment(freed.schema)->users = freed.users;
  } catch (const Error& e) {
    // When reattaching fails, the link that owned the freed attachment loses its schema and keeps
    // the failure as its problem.
    if (current != nullptr) {
      current->schema.clear();
      current->problem = e.description();
    }
  }
}

bool LinkSet::Shadowed(Connection& conn, const std::string& name) {
  // An eponymous module is found only when no table has the name, so a table
  // of that name in the working database or in a source would take its place.
  std::vector<std::string> schemas{"main"};
  for (const Attachment& a : attachments_) schemas.push_back(a.schema);
  try {
    for (const std::string& schema : schemas) {
      std::string sql = "SELECT 1 FROM " + QuoteIdentifier(schema) +
                        ".sqlite_master WHERE type IN ('table', 'view') AND "
                        "name = ?1 COLLATE NOCASE";
      // Prepare errors from a schema that cannot be read go to the catch below.
      if (Exists(conn, sql, name)) return true;
    }
  } catch (const Error&) {
    return true;  // unknown: the TEMP table stands in, which nothing can hide
  }
  return false;
}

void LinkSet::HideShadowedUnavailable(Connection& conn) {
  for (auto& [key, link] : links_) {
    // Called after a new file is attached, whose tables may now take the place of an eponymous
    // module.
    if (!link.eponymous || !Shadowed(conn, link.name)) continue;
    UnregisterUnavailable(conn.raw(), link.name);
    link.eponymous = false;
    ShowUnavailable(conn, link);
  }
}

void LinkSet::ShowUnavailable(Connection& conn, Link& link) {
  sqlite3* db = conn.raw();
  std::string message = "linked table '" + link.name + "' cannot be used: " + link.problem;
  // The eponymous module is tried first; a name it cannot take, or one a table shadows, gets a
  // TEMP table whose target carries the message instead.
  if (!Shadowed(conn, link.name) && RegisterUnavailable(db, link.name, message)) {
    link.eponymous = true;
    return;
  }
  auto target = std::make_shared<LinkTarget>();
  target->name = link.name;
  target->problem = message;
  int64_t id = targets_->Add(target);
  if (sqlite3_exec(db, CreateSql(link.name, id).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
    link.target_id = id;
  } else {
    // When both ways fail the link keeps target_id 0 and only List shows its problem.
    targets_->Remove(id);  // a name SQLite refuses: no statement can name it either
  }
}

// Four phases: resolve, attach and describe every catalog link; create all TEMP tables in one
// transaction; show each link with a problem; then detach files no link ended up using.
void LinkSet::Load(Connection& conn) {
  sqlite3* db = conn.Handle(kSourceEngine);
  RegisterLinkModule(db, targets_);
  std::vector<catalog::LinkDef> defs = catalog::ListLinks(conn, kSourceEngine);
  // A negative new value makes sqlite3_limit only report the current limit.
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1);
  std::vector<std::pair<Link*, std::shared_ptr<LinkTarget>>> ready;
  for (const catalog::LinkDef& def : defs) {
    Link& link = links_[def.name];
    link.name = def.name;
    std::string context = LinkContext(def.name, conn);
    try {
      std::string file = ResolveFile(conn, def.name, def.connect, kSourceEngine);
      std::string schema = SchemaOf(conn, file);
      if (schema.empty()) {
        // The limit is checked before attaching so the error can name the file and the remedy.
        if (static_cast<int>(attachments_.size()) >= limit) {
          throw TooMany(limit, file, kSourceEngine, context);
        }
        schema = Attach(conn, file, "", kSourceEngine, context);
      }
      auto target = std::make_shared<LinkTarget>(
          DescribeSource(conn, def.name, schema, def.source_table, file, kSourceEngine, context));
      // "main" has no attachment entry and is never counted or detached.
      if (Attachment* a = FindAttachment(schema)) ++a->users;
      link.schema = schema;
      ready.emplace_back(&link, std::move(target));
    } catch (const Error& e) {
      link.problem = WithConnect(e, def.connect).description();
    }
  }
  try {
    InTransaction(conn, kSourceEngine, FileContext(conn.path()), [&] {
      for (auto& [link, target] : ready) {
        int64_t id = targets_->Add(target);
        int rc = sqlite3_exec(db, CreateSql(link->name, id).c_str(), nullptr, nullptr, nullptr);
        // A CREATE failing inside the transaction only marks that link; the others still commit
        // together.
        if (rc == SQLITE_OK) {
          link->target_id = id;
          continue;
        }
        targets_->Remove(id);
        link->problem =
            EngineError(db, rc, kSourceEngine, LinkContext(link->name, conn)).description();
      }
    });
  } catch (const Error& e) {
    // Here BEGIN or COMMIT failed, so no TEMP table survives; ids start at 1, so 0 means none was
    // added.
    for (auto& [link, target] : ready) {
      if (link->target_id != 0) targets_->Remove(link->target_id);
      link->target_id = 0;
      link->problem = e.description();
    }
  }
  for (auto& [name, link] : links_) {
    if (link.problem.empty()) continue;
    // A link that failed after being counted gives its count back; one that failed before Attach's
    // count was raised has no schema and its attachment is left for the loop below.
    if (!link.schema.empty()) Release(conn, link.schema);
    link.schema.clear();
    ShowUnavailable(conn, link);
  }
  // Walking backwards keeps lower indexes valid while Release erases entries; raising the count
  // first lets Release bring it to zero and detach.
  for (size_t i = attachments_.size(); i-- > 0;) {
    if (attachments_[i].users == 0) {
      ++attachments_[i].users;
      Release(conn, attachments_[i].schema);
    }
  }
}

void LinkSet::Refresh(Connection& conn, const std::string& name, const std::string& connect,
                      const std::string& table, Mode mode, const char* source) {
  std::string context = LinkContext(name, conn);
  try {
    sqlite3* db = conn.Handle(source);
    // ATTACH and DETACH below cannot run inside a transaction.
    RequireNoTransaction(conn, source, context);
    std::optional<catalog::LinkDef> def = catalog::FindLink(conn, name, source);
    if (mode == Mode::kExisting && !def) {
      throw MakeError(errnum::kItemNotFound, source, context, "there is no such linked table");
    }
    if (mode == Mode::kCreateOrReplace) {
      if (name.empty() || text::IsBlank(name.front()) || text::IsBlank(name.back())) {
        throw MakeError(errnum::kInvalidArgument, source, context,
                        "a linked table needs a name that neither is empty nor starts or ends "
                        "with a blank");
      }
      if (table.find_first_not_of(" \t\r\n\f") == std::string::npos) {
        throw MakeError(errnum::kInvalidArgument, source, context,
                        "the name of the table in the source file is empty");
      }
      // A new link may not take the name of a local table; replacing an existing link skips this
      // check.
      if (!def && catalog::TableName(conn, name, source)) {
        throw MakeError(errnum::kTableExists, source, context,
                        "the working database has a local table of that name");
      }
    }
    // For kExisting the catalog's spelling is used, so "orders" refreshes a link stored as
    // "Orders".
    const std::string stored = mode == Mode::kExisting ? def->name : name;
    std::string file = ResolveFile(conn, stored, connect, source);
    auto found = links_.find(stored);
    Link* current = found == links_.end() ? nullptr : &found->second;

    std::string schema = SchemaOf(conn, file);
    bool attached = false;
    std::optional<Attachment> freed;  // the link's own attachment, let go to make room
    if (schema.empty()) {
      int limit = sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1);
      // At the limit, room is made only when this link is the sole user of its own attachment:
      // with limit 10, 10 files attached and users 1, that file is detached and remembered in
      // `freed` so it can be restored if anything later fails.
      if (static_cast<int>(attachments_.size()) >= limit) {
        Attachment* own = current != nullptr ? FindAttachment(current->schema) : nullptr;
        if (own == nullptr || own->users > 1) throw TooMany(limit, file, source, context);
        freed = *own;
        if (RunBound(conn, "DETACH DATABASE ?1", {own->schema}, source, context) != SQLITE_DONE) {
          throw TooMany(limit, file, source, context);
        }
        // Pointer difference from data() gives the entry's index.
        attachments_.erase(attachments_.begin() + (own - attachments_.data()));
      }
      try {
        schema = Attach(conn, file, "", source, context);
        attached = true;
      } catch (...) {
        if (freed) Restore(conn, *freed, current);
        throw;
      }
    }
    // Zero means no target was added yet, which the cleanup below relies on.
    int64_t id = 0;
    try {
      auto target = std::make_shared<LinkTarget>(
          DescribeSource(conn, stored, schema, table, file, source, context));
      id = targets_->Add(target);
      // Drop, create and catalog row commit together, so a failure leaves the old TEMP table and
      // catalog entry as they were.
      InTransaction(conn, source, context, [&] {
        if (current != nullptr && current->target_id != 0) {
          conn.ExecFixed(DropSql(current->name).c_str(), source, context);
        }
        conn.ExecFixed(CreateSql(stored, id).c_str(), source, context);
        catalog::PutLink(conn, {stored, connect, target->source_table}, source);
      });
    } catch (...) {
      if (id != 0) targets_->Remove(id);
      // A fresh attachment is counted then released, which detaches it again.
      if (attached) {
        ++FindAttachment(schema)->users;
        Release(conn, schema);
      }
      if (freed) Restore(conn, *freed, current);
      throw;
    }

    // Counting the new use before releasing the old keeps a shared attachment alive when the link
    // stays on the same file; a freed attachment is gone already and is not released twice.
    if (Attachment* a = FindAttachment(schema)) ++a->users;
    if (current != nullptr) {
      if (current->target_id != 0) targets_->Remove(current->target_id);
      if (current->eponymous) UnregisterUnavailable(db, current->name);
      if (!freed) Release(conn, current->schema);
    }
    Link& link = links_[stored];
    // The entry is replaced whole, so no problem or eponymous flag of the old link carries over.
    link = Link{stored, schema, id, false, ""};
    // Only a newly attached file can bring tables that shadow an eponymous module.
    if (attached) HideShadowedUnavailable(conn);
  } catch (const Error& e) {
    throw WithConnect(e, connect);
  }
}

void LinkSet::CheckRefresh(Connection& conn, const std::string& name, const std::string& connect,
                           const std::string& table, const char* source) {
  std::string context = LinkContext(name, conn);
  try {
    // Unlike Refresh, no transaction check: nothing is changed, and any attachment made is dropped
    // again except on a read-only connection.
    std::optional<catalog::LinkDef> def = catalog::FindLink(conn, name, source);
    if (!def)
      throw MakeError(errnum::kItemNotFound, source, context, "there is no such linked table");
    std::string file = ResolveFile(conn, def->name, connect, source);
    std::string schema = SchemaOf(conn, file);
    bool attached = false;
    if (schema.empty()) {
      if (static_cast<int>(attachments_.size()) >=
          sqlite3_limit(conn.Handle(source), SQLITE_LIMIT_ATTACHED, -1)) {
        // No room to look: Refresh would make room by letting the link's own
        // attachment go, which a look must not do. The file is checked above.
        return;
      }
      schema = Attach(conn, file, "", source, context);
      attached = true;
    }
    // A read-only connection, which re-points nothing, keeps the source
    // attached for the looks at the next links to it (ATTACH reads the
    // file's whole schema).
    auto detach = [&] {
      if (!attached || conn.read_only()) return;
      ++FindAttachment(schema)->users;
      Release(conn, schema);
    };
    try {
      DescribeSource(conn, def->name, schema, table, file, source, context);
    } catch (...) {
      detach();
      throw;
    }
    detach();
  } catch (const Error& e) {
    throw WithConnect(e, connect);
  }
}

// Returns false when the catalog has no such link; the TEMP table and the catalog row go in one
// transaction, and memory and the attachment count are cleared only after it commits.
bool LinkSet::Remove(Connection& conn, const std::string& name, const char* source) {
  std::string context = LinkContext(name, conn);
  RequireNoTransaction(conn, source, context);
  std::optional<catalog::LinkDef> def = catalog::FindLink(conn, name, source);
  if (!def) return false;
  auto found = links_.find(def->name);
  Link* current = found == links_.end() ? nullptr : &found->second;
  InTransaction(conn, source, context, [&] {
    if (current != nullptr && current->target_id != 0) {
      conn.ExecFixed(DropSql(current->name).c_str(), source, context);
    }
    catalog::RemoveLink(conn, def->name, source);
  });
  if (current != nullptr) {
    if (current->target_id != 0) targets_->Remove(current->target_id);
    if (current->eponymous) UnregisterUnavailable(conn.raw(), current->name);
    Release(conn, current->schema);
    links_.erase(found);
  }
  return true;
}

std::vector<LinkListing> LinkSet::List(Connection& conn, const char* source) {
  std::vector<LinkListing> out;
  for (const catalog::LinkDef& def : catalog::ListLinks(conn, source)) {
    auto found = links_.find(def.name);
    // A catalog row with no in-memory entry was not loaded by this connection, so it is reported
    // with a problem asking for a reopen.
    std::string problem = found != links_.end()
                              ? found->second.problem
                              : "added by another program after the database was opened here; "
                                "open the database again";
    out.push_back({def.name, MaskConnect(def.connect), def.source_table, MaskSecrets(problem)});
  }
  return out;
}

}  // namespace zep::dao
