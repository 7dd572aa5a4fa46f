// Reading the shape of a link's source table (link_module.h, DescribeSource).
#include <cctype>

#include "platform/automation/dispatch.h"
#include "platform/dao/engine_error.h"
#include "platform/dao/sqlite/link_module.h"
#include "platform/dao/sql_text.h"

namespace zep::dao {
namespace {

// ASCII-only upper-casing: the cast to unsigned char keeps std::toupper defined for bytes above
// 127, which pass through unchanged.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The affinity SQLite gives a column of this declared type, as the keyword
// that gives the same affinity to a column of the link.
const char* AffinityOf(const std::string& declared) {
  // The checks run in SQLite's own order, so the first match wins: "FLOATING POINT" holds "INT"
  // and gives INTEGER, "VARCHAR(10)" gives TEXT, an empty type gives BLOB and "DECIMAL(9,2)" falls
  // through to NUMERIC.
  std::string t = Upper(declared);
  auto has = [&](const char* word) { return t.find(word) != std::string::npos; };
  if (has("INT")) return "INTEGER";
  if (has("CHAR") || has("CLOB") || has("TEXT")) return "TEXT";
  if (t.empty() || has("BLOB")) return "BLOB";
  if (has("REAL") || has("FLOA") || has("DOUB")) return "REAL";
  return "NUMERIC";
}

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may go away before the statement
  // steps; the explicit size keeps embedded NULs.
  sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  // A NULL column reads as an empty string; the length comes from sqlite3_column_bytes, called
  // after sqlite3_column_text, so embedded NULs survive.
  return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(s, column));
}

// Steps `s`, calling `row` for each row; raises the engine's error on failure.
template <class Row>
void ForEachRow(Connection& conn, Statement& s, const char* source, std::string_view context,
                Row row) {
  // Any result other than SQLITE_DONE, a busy database included, ends the loop and throws; rows
  // already handed to `row` keep their effects.
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) row(s.get());
  if (rc != SQLITE_DONE) throw EngineError(conn.raw(), rc, source, context);
}

}  // namespace

// Works in four passes over the attached schema: the table's own spelling, its visible columns,
// their collations, then the rowid and the columns that lead an index.
LinkTarget DescribeSource(Connection& conn, const std::string& name, const std::string& schema,
                          const std::string& table, const std::string& file, const char* source,
                          std::string_view context) {
  sqlite3* db = conn.Handle(source);
  LinkTarget target;
  target.name = name;
  target.schema = schema;
  target.file = file;

  // Tables sort before views (false orders before true), and only the first row is kept, so a view
  // is reported only when no table matched.
  Statement find = conn.PrepareFixed(
      "SELECT name, type FROM " + QuoteIdentifier(schema) +
          ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE "
          "ORDER BY type = 'view'",
      source, context);
  BindText(find.get(), 1, table);
  std::string type;
  ForEachRow(conn, find, source, context, [&](sqlite3_stmt* s) {
    if (!type.empty()) return;
    // The source's spelling wins: asking for "orders" when the file holds "Orders" stores
    // "Orders".
    target.source_table = ColumnText(s, 0);
    type = ColumnText(s, 1);
  });
  // An empty type means nothing matched at all.
  if (type != "table") {
    throw MakeError(errnum::kObjectNotFound, source, context,
                    "the source file '" + file + "' holds no table '" + table + "'" +
                        (type == "view" ? " (a view of that name; links reach tables only)" : ""));
  }

  // table_xinfo, unlike table_info, also lists hidden columns: hidden 1 is a hidden column of a
  // virtual table, 2 and 3 are generated columns; pk is the column's position in the primary key,
  // 0 when it is not part of it.
  Statement columns = conn.PrepareFixed(
      "SELECT name, type, dflt_value IS NOT NULL, hidden, pk FROM pragma_table_xinfo(?1, ?2) "
      "ORDER BY cid",
      source, context);
  BindText(columns.get(), 1, target.source_table);
  BindText(columns.get(), 2, schema);
  int key_columns = 0;
  int integer_key = -1;
  ForEachRow(conn, columns, source, context, [&](sqlite3_stmt* s) {
    int hidden = sqlite3_column_int(s, 3);
    if (hidden == 1) return;  // a hidden column of a virtual table: not part of its rows
    LinkColumn c;
    c.name = ColumnText(s, 0);
    std::string declared = ColumnText(s, 1);
    c.affinity = AffinityOf(declared);
    c.has_default = sqlite3_column_int(s, 2) != 0;
    c.generated = hidden >= 2;
    if (sqlite3_column_int(s, 4) > 0) {
      ++key_columns;
      // Only a type spelled exactly INTEGER, in any case, makes a single-column key an alias of
      // the rowid; "INT" or "BIGINT" does not.
      if (Upper(declared) == "INTEGER") integer_key = static_cast<int>(target.columns.size());
    }
    target.columns.push_back(std::move(c));
  });
  if (target.columns.empty()) {
    throw MakeError(
        errnum::kObjectNotFound, source, context,
        "the columns of table '" + target.source_table + "' in '" + file + "' cannot be read");
  }

  for (LinkColumn& c : target.columns) {
    const char* collation = nullptr;
    int rc = sqlite3_table_column_metadata(db, schema.c_str(), target.source_table.c_str(),
                                           c.name.c_str(), nullptr, &collation, nullptr, nullptr,
                                           nullptr);
    // A failed lookup or no collation leaves the column with the default collation.
    if (rc != SQLITE_OK || collation == nullptr) continue;
    // Built-in collations only: another one would not exist on this connection.
    if (EqualsNoCase(collation, "NOCASE")) c.collation = "NOCASE";
    // BINARY and any custom collation stay "", so the link compares them bytewise.
    if (EqualsNoCase(collation, "RTRIM")) c.collation = "RTRIM";
  }

  // The rowid, under the first of its three names that no column has taken.
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    // Only the first candidate not taken by a column is asked about; the loop stops there whether
    // or not it exists, so a WITHOUT ROWID table, or one whose columns take all three names, ends
    // with no rowid.
    bool taken = false;
    for (const LinkColumn& c : target.columns) taken = taken || EqualsNoCase(c.name, candidate);
    if (taken) continue;
    int rc = sqlite3_table_column_metadata(db, schema.c_str(), target.source_table.c_str(),
                                           candidate, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) target.rowid = candidate;
    break;
  }
  // Example: "id INTEGER PRIMARY KEY" marks id as indexed, since lookups on it are rowid lookups;
  // a two-column key or "id INT PRIMARY KEY" marks nothing here.
  if (!target.rowid.empty() && key_columns == 1 && integer_key >= 0) {
    target.columns[static_cast<size_t>(integer_key)].indexed = true;  // the rowid itself
  }

  Statement leads = conn.PrepareFixed(
      "SELECT ii.name FROM pragma_index_list(?1, ?2) AS il, pragma_index_info(il.name, ?2) AS ii "
      "WHERE ii.seqno = 0",
      source, context);
  BindText(leads.get(), 1, target.source_table);
  BindText(leads.get(), 2, schema);
  ForEachRow(conn, leads, source, context, [&](sqlite3_stmt* s) {
    std::string column = ColumnText(s, 0);
    for (LinkColumn& c : target.columns) c.indexed = c.indexed || EqualsNoCase(c.name, column);
  });
  return target;
}

}  // namespace zep::dao
