#include "platform/shell/module_info.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zep::shell {
namespace {

// The address whose module we look up. It has internal linkage so that no
// other module can interpose it: its address always lies inside our own code.
void Anchor() {}

std::filesystem::path Resolve(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(p, ec);
  return ec ? p : canonical;
}

std::filesystem::path FindModuleFile() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&Anchor), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return Resolve(map->l_name);
  }
  // The main program has no name in the loader's list (dladdr would fall back
  // to argv[0], which may be relative or a bare name found on PATH); the
  // kernel knows its file exactly.
  return Resolve("/proc/self/exe");
}

}  // namespace

std::filesystem::path ModuleFile() {
  static const std::filesystem::path file = FindModuleFile();
  return file;
}

std::filesystem::path ModuleFolder() { return ModuleFile().parent_path(); }

std::vector<std::string> CommandLineArgs() { return CommandLineArgsFrom("/proc/self/cmdline"); }

std::vector<std::string> CommandLineArgsFrom(const std::filesystem::path& file) {
  std::string text;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) text.clear();  // unreadable, e.g. a directory
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  std::vector<std::string> args;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace zep::shell
