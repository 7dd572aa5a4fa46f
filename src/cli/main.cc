// The zepproc command's entry point; everything else is in cli.h.
#include <sqlite3.h>

#include "cli/cli.h"

int main(int argc, char** argv) {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 512, 1024);
  return zep::cli::Main(argc, argv);
}
