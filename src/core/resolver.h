// Locating the definition file when a host has not named one: from the
// host's command-line option /INI:"path", else from the component's own file
// name ("<folder>/zepproc.INI" beside libzepproc.so).
#ifndef ZEPPROC_CORE_RESOLVER_H_
#define ZEPPROC_CORE_RESOLVER_H_

#include <filesystem>
#include <string>
#include <vector>

namespace zep::core {

// The host's arguments (without the program name) as one line of text, the
// way the option search reads them: arguments joined by single blanks, an
// argument with a blank wrapped in double quotes, and an argument "/INI:path"
// whose quotes the shell already removed written back as /INI:"path".
std::string CommandLineText(const std::vector<std::string>& args_without_program);

// The path that /INI: names in `command_line`, or "" when the option is
// absent. The character after the colon is skipped as the opening quote; the
// path runs to the next double quote (invalid argument, 5, when there is
// none); ".ini" is appended unless the path already ends in ".INI" in any case.
std::string PathFromIniOption(const std::string& command_line);

// "<folder>/<name>.INI" for the module file: the name is the file name up to
// ".so" (so libzepproc.so.0 gives zepproc), without a "lib" prefix, and for
// any other file its name without the last extension.
std::filesystem::path DefaultDefinitionFile(const std::filesystem::path& module_file);

// The whole resolution: `current` when not empty; else the /INI: option of
// the host's command line, else the default beside the module file. Raises
// ZEPProcessErrNoINI when no file exists at the resolved path.
std::string GetDefinitionFileName(const std::string& current);

// Raises ZEPProcessErrNoINI from `source` unless `path` names a regular file,
// saying what is wrong: "<path> does not exist.", "<path> is a folder, not a
// definition file.", "<path> is a FIFO, not a regular file.", or that the
// name holds a NUL character.
void CheckDefinitionFile(const std::string& path, const char* source);

}  // namespace zep::core

#endif  // ZEPPROC_CORE_RESOLVER_H_
