/*
 * Works out which definition file a run uses when the host has named none. GetDefinitionFileName
 * joins the host's arguments into one line with CommandLineText, takes the /INI: path from that
 * line with PathFromIniOption, and otherwise falls back to the file DefaultDefinitionFile places
 * beside the module. CheckDefinitionFile then requires the result to be an existing regular file.
 * The option is found in any letter case because PathFromIniOption searches an upper-cased copy
 * whose positions match the original text.
 */
#include "core/resolver.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/automation/dispatch.h"
#include "platform/automation/regular_file.h"
#include "platform/shell/module_info.h"
#include "zepproc/application.hpp"

namespace zep::core {

namespace {

// Only ASCII letters change; every other byte, UTF-8 included, passes through and the length stays
// the same.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return s;
}

bool StartsWithIniOption(const std::string& arg) {
  return arg.size() >= 5 && EqualsNoCase(arg.substr(0, 5), "/INI:");
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    // A shell-unquoted '/ini:my jobs' comes back as /ini:"my jobs", with the prefix as written,
    // because PathFromIniOption expects the quotes.
    if (StartsWithIniOption(arg) && (arg.size() == 5 || arg[5] != '"')) {
      out += arg.substr(0, 5) + "\"" + arg.substr(5) + "\"";
    } else if (arg.find_first_of(" \t") != std::string::npos &&
               arg.find('"') == std::string::npos) {
      // An argument with a blank or tab is quoted only when it holds no double quote of its own;
      // one that does is written as it is.
      out += "\"" + arg + "\"";
    } else {
      out += arg;
    }
  }
  return out;
}

std::string PathFromIniOption(const std::string& command_line) {
  std::string upper = Upper(command_line);
  size_t at = upper.find("/INI:");
  if (at == std::string::npos) return {};
  // When /INI: ends the text, begin is one past its end, and the guard on the next line turns that
  // into the missing-quote error.
  size_t begin = at + 6;  // one past the character after the colon
  size_t quote = begin <= upper.size() ? upper.find('"', begin) : std::string::npos;
  if (quote == std::string::npos) {
    throw Error(err::kInvalidArgument, "ZEPPROC.frmTask.GetDefinitionFileName",
                "Invalid procedure call or argument: the /INI: option has no closing double "
                "quote (write /INI:\"path\")");
  }
  std::string path = command_line.substr(begin, quote - begin);
  // Example: /INI:"jobs/nightly" yields jobs/nightly.ini, while jobs/Nightly.Ini is kept
  // unchanged.
  if (path.size() < 4 || Upper(path.substr(path.size() - 4)) != ".INI") path += ".ini";
  return path;
}

std::filesystem::path DefaultDefinitionFile(const std::filesystem::path& module_file) {
  std::string name = module_file.filename().string();
  size_t so = name.find(".so");
  // The name counts as a shared library only when '.so' ends it or another dot follows it, as in
  // libzepproc.so.0.
  if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.')) {
    name = name.substr(0, so);
    // A bare 'lib' keeps its name, because stripping the prefix would leave nothing.
    if (name.rfind("lib", 0) == 0 && name.size() > 3) name = name.substr(3);
  } else {
    name = module_file.stem().string();
  }
  return module_file.parent_path() / (name + ".INI");
}

std::string GetDefinitionFileName(const std::string& current) {
  // A name that is already set is returned without being checked.
  if (!current.empty()) return current;
  auto args = shell::CommandLineArgs();
  // The first argument is the program itself and is never searched.
  if (!args.empty()) args.erase(args.begin());
  std::string path = PathFromIniOption(CommandLineText(args));
  if (path.empty()) path = DefaultDefinitionFile(shell::ModuleFile()).string();
  CheckDefinitionFile(path, "ZEPPROC.frmTask.GetDefinitionFileName");
  return path;
}

void CheckDefinitionFile(const std::string& path, const char* source) {
  if (auto bad = files::NameProblem(path)) {
    std::string shown = path.substr(0, path.find('\0'));
    throw Error(ZEPProcessErrNoINI, source,
                "The definition file name '" + shown + "...' is not valid: " + *bad + ".");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw Error(ZEPProcessErrNoINI, source, path + " does not exist.");
  if (S_ISDIR(st.st_mode)) {
    throw Error(ZEPProcessErrNoINI, source, path + " is a folder, not a definition file.");
  }
  if (!S_ISREG(st.st_mode)) {
    throw Error(ZEPProcessErrNoINI, source,
                path + " is " + files::KindOf(st.st_mode) + ", not a regular file.");
  }
}

}  // namespace zep::core
