// Where zepproc's code lives and how the host process was started.
//
// Plugins, helper programs and default files are found next to the module that
// holds zepproc's code, not next to whatever program happens to host it:
//
//   std::filesystem::path helpers = zep::shell::ModuleFolder() / "helpers";
//
// When zepproc is loaded as libzepproc.so the module is that library; when it
// is linked statically (the command, the tests) it is the executable.
#ifndef ZEPPROC_PLATFORM_SHELL_MODULE_INFO_H_
#define ZEPPROC_PLATFORM_SHELL_MODULE_INFO_H_

#include <filesystem>
#include <string>
#include <vector>

namespace zep::shell {

// The canonical file of the module holding zepproc's code (symbolic links
// resolved). Worked out once, on the first call, so that a later change of the
// current folder cannot change the answer. Never throws; when the file can no
// longer be resolved (deleted meanwhile) the path the loader knows is returned.
std::filesystem::path ModuleFile();

// The folder of ModuleFile().
std::filesystem::path ModuleFolder();

// The host process's arguments, argv[0] included, as the kernel holds them in
// /proc/self/cmdline. Empty when that file is empty or unreadable.
std::vector<std::string> CommandLineArgs();

// CommandLineArgs as read from any file laid out like /proc/<pid>/cmdline:
// arguments each ended by a NUL; a last argument without its NUL (a process
// that rewrote its argument area) still counts. Empty arguments are kept.
// Empty when `file` is empty, missing or unreadable.
std::vector<std::string> CommandLineArgsFrom(const std::filesystem::path& file);

}  // namespace zep::shell

#endif  // ZEPPROC_PLATFORM_SHELL_MODULE_INFO_H_
