// The linked tables of one working-database connection: tables of other
// SQLite files that stored queries use under a local name.
//
// Links are listed in the working database's zep_linkdefs (catalog.h) with
// their connection text (connect_text.h) and the table's name in its source.
// Each source file is attached to the connection once, however many links
// use it (a link to the working database itself needs no attachment), and
// each link is a TEMP virtual table (link_module.h). The connection owns its
// LinkSet (Connection::links()); Database and TableDef use it:
//
//   conn.links().Refresh(conn, "Orders", ";DATABASE=/data/b.db", "Orders",
//                        LinkSet::Mode::kExisting, kSourceTableDef);
//
// Load, at open, attaches every link; a link whose source cannot be used
// leaves the open working and fails when a statement names it, with a
// message naming the link and the reason. Refresh and Remove change links
// only while no transaction is open (ATTACH and DETACH cannot run inside
// one; 3246 otherwise); each does its whole change, the zep_linkdefs row
// included, in a transaction of its own, or nothing. SQLite attaches at most
// SQLITE_LIMIT_ATTACHED (10 in Debian's build) files at once; more distinct
// source files fail with 3048.
#ifndef ZEPPROC_PLATFORM_DAO_LINKS_H_
#define ZEPPROC_PLATFORM_DAO_LINKS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dao/sqlite/connection.h"
#include "platform/dao/sqlite/link_module.h"
#include "platform/dao/engine_types.h"

namespace zep::dao {

class LinkSet {
 public:
  enum class Mode {
    kExisting,         // the link must exist (TableDef::RefreshLink); 3265 otherwise
    kCreateOrReplace,  // a new name is added (Database::SetLink)
  };

  LinkSet();
  ~LinkSet();
  LinkSet(const LinkSet&) = delete;
  LinkSet& operator=(const LinkSet&) = delete;

  // Registers the link module on the connection and attaches every link of
  // zep_linkdefs. Problems of single links are kept, not raised; only a
  // zep_linkdefs that cannot be read raises.
  void Load(Connection& conn);

  // Points link `name` at `table` of the file `connect` names. The file must
  // exist, be an SQLite database open for writing and hold the table; the
  // link then reads it at once. Errors name the link and the file or table,
  // with the connection text masked; after an error the link is as it was.
  // A new link may not take a local table's name (3010) nor a blank name
  // (3001). `source` is the error source of the caller.
  void Refresh(Connection& conn, const std::string& name, const std::string& connect,
               const std::string& table, Mode mode, const char* source);

  // Meets what Refresh(kExisting) would meet, changing nothing in any file:
  // the link must exist, its connection text must name an SQLite file and
  // that file must hold `table`. A source not attached yet is attached for
  // the look and detached again; a read-only connection, which re-points
  // nothing, attaches it read-only and keeps it for the next looks. When all
  // attachment slots are taken only the file is checked. Throws the error
  // Refresh would throw, outside a transaction.
  void CheckRefresh(Connection& conn, const std::string& name, const std::string& connect,
                    const std::string& table, const char* source);

  // Removes a link and its zep_linkdefs row; false when there is none.
  bool Remove(Connection& conn, const std::string& name, const char* source);

  // Every link of zep_linkdefs, ordered by name, with what keeps it unusable.
  std::vector<LinkListing> List(Connection& conn, const char* source);

 private:
  struct Attachment {
    std::string schema;  // "zep_source_<n>"
    std::string file;    // canonical path
    int users = 0;
  };
  struct Link {
    std::string name;        // as stored
    std::string schema;      // where its source is; "" while unusable
    int64_t target_id = 0;   // of its TEMP table; 0 when it has none
    bool eponymous = false;  // unusable, shown by an eponymous module
    std::string problem;
  };
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::string ResolveFile(Connection& conn, const std::string& name, const std::string& connect,
                          const char* source) const;
  std::string SchemaOf(Connection& conn, const std::string& file);
  std::string Attach(Connection& conn, const std::string& file, const std::string& schema,
                     const char* source, const std::string& context);
  void Release(Connection& conn, const std::string& schema);
  Attachment* FindAttachment(const std::string& schema);
  // Attaches `freed` again under its old schema after a failed re-point;
  // when that fails too, `current` becomes unusable.
  void Restore(Connection& conn, const Attachment& freed, Link* current);
  // True when main or an attached source has a table or view named `name`.
  bool Shadowed(Connection& conn, const std::string& name);
  // Shows an unusable link: by an eponymous module, else by a TEMP table.
  void ShowUnavailable(Connection& conn, Link& link);
  // After an attachment, turns eponymous modules that a table of the new
  // source now hides into TEMP tables.
  void HideShadowedUnavailable(Connection& conn);

  std::shared_ptr<LinkTargets> targets_;
  std::vector<Attachment> attachments_;
  std::map<std::string, Link, NoCaseLess> links_;
  int next_schema_ = 1;
};

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_LINKS_H_
