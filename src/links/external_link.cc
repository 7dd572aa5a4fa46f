// One linked table: comparing its connection with the wanted one, and
// re-pointing it.
#include "links/links.h"
#include "links/table_link.h"
#include "object_model/log_line.h"

namespace zep::links {

// Reads the table's connection from the working database on each call, so it sees any earlier
// re-pointing in the same run. The comparison ignores only ASCII case, so "ODBC;DSN=Sales" and
// "odbc;dsn=sales" count as unchanged.
bool ExternalLinkImpl::Changed() {
  Ref<zep::Application> app = RequireApplication("ExternalLink");
  std::string current = CurrentConnect(*app, Value("TableName").ToText());
  return UpperCase(current) != UpperCase(Value("Connect").ToText());
}

bool ExternalLinkImpl::Update() {
  std::string table, connect;
  // Any Error raised here, including one from the log, is replaced by an error that names the
  // table and the masked wanted connection and ends with the inner description and number. If
  // reading a field fails first, the table name in the message is empty.
  try {
    table = Value("TableName").ToText();
    connect = Value("Connect").ToText();
    Ref<zep::Application> app = RequireApplication("ExternalLink");
    LogStep(*app, "Start External Link : " + table);
    Repoint(*app, table, connect);
    LogStep(*app, "End External Link : " + table + " Updated");
    return true;
  } catch (const Error& e) {
    throw Error(zepProcessErrExternalTable, "ZEPPROC.ExternalLink.Update",
                "The connection for external table '" + table + "' cannot be changed to '" +
                    MaskSecrets(connect) + "'\r" + e.description() + ", " +
                    std::to_string(e.number()));
  }
}

}  // namespace zep::links
