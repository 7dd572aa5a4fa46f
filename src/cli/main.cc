// The zepproc command's entry point; everything else is in cli.h.
#include "cli.h"

int main(int argc, char** argv) { return zep::cli::Main(argc, argv); }
