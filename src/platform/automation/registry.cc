/*
 * Turns class identifiers into objects. Built-in classes are matched first, then a "<id>.ini"
 * registration found in the search folders. That file's Library is loaded with dlopen, and its
 * DllGetClassObject gives a factory whose member 1 makes the instance. Registrations are written
 * to and removed from the first search folder, and CreationProblem explains in advance why
 * creation would fail.
 */
#include "platform/automation/registry.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/automation/dispatch.h"
#include "platform/automation/shortened.h"

namespace zep::registry {

namespace {

// Filled with the library's own classes on first use (a function-local
// static is initialised exactly once, whichever thread gets here first).
std::vector<BuiltinClass>& BuiltinList() {
  // Allocated and never freed, so the list stays usable while statics are destroyed; it starts as
  // LibraryClasses() and RegisterBuiltin appends to it.
  static auto* list = new std::vector<BuiltinClass>(LibraryClasses());
  return *list;
}

Error CannotCreate(std::string_view progid, const std::string& why) {
  return Error(err::kCannotCreateObject, "ZEPPROC",
               "ActiveX component can't create object '" + Shortened(progid) + "': " + why);
}

std::string Trim(const std::string& s) {
  // Spaces, tabs and carriage returns go, so CRLF files read like LF ones: " a \r" gives "a", and
  // an all-blank line gives empty.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string NormalizeClsid(std::string_view id) {
  std::string s(id);
  // At most one brace goes from each end, and letters are upper-cased, so "{ab-1}" and "AB-1"
  // compare equal.
  if (!s.empty() && s.front() == '{') s.erase(0, 1);
  if (!s.empty() && s.back() == '}') s.pop_back();
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads the [Class] section of a registration file.
std::optional<Registration> ReadFile(const std::filesystem::path& file, std::string_view progid) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Registration r;
  r.progid = std::string(progid);
  r.file = file;
  bool in_class = false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Each section header switches the state; only keys under [Class] count, and the header is
      // matched without regard to case.
      in_class = EqualsNoCase(line, "[Class]");
      continue;
    }
    if (!in_class) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    // The first non-empty value of a key is kept: "CLSID=" then "CLSID=X" yields X, while a second
    // "CLSID=Y" after X is ignored.
    if (EqualsNoCase(key, "CLSID") && r.clsid.empty()) r.clsid = value;
    if (EqualsNoCase(key, "Library") && r.library.empty()) r.library = value;
  }
  return r;
}

using GetClassObjectFn = int32_t (*)(const char*, const char*, void**);

// The library a registration names, as a path dlopen takes as it is: a
// relative Library= (a bare file name too) is relative to the registration
// file's folder, never to the current folder or the system's library search.
std::string LibraryPath(const Registration& r) {
  std::filesystem::path library(r.library);
  // A registration at /etc/zepproc/classes/A.ini with Library=lib/a.so gives
  // /etc/zepproc/classes/lib/a.so; if absolute() fails, the joined path is normalised as it is.
  if (library.is_relative()) library = r.file.parent_path() / library;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(library, ec);
  return (ec ? library : absolute).lexically_normal().string();
}

// Loaded plugin libraries, by path; never unloaded, since objects they made
// may outlive any one use.
void* LoadLibrary(const std::string& path, std::string* why) {
  static std::mutex mu;
  static auto* loaded = new std::map<std::string, void*>();
  // The mutex guards the map across threads, and a path already loaded returns its cached handle
  // without calling dlopen again.
  std::lock_guard<std::mutex> lock(mu);
  auto it = loaded->find(path);
  if (it != loaded->end()) return it->second;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    *why = "the library '" + path + "' cannot be loaded (" + (e ? e : "unknown error") + ")";
    return nullptr;
  }
  (*loaded)[path] = h;
  return h;
}

// An identifier names a registration file inside a class folder, never a path.
bool IsPlainName(std::string_view progid) {
  // Refusing '/', NUL, "." and ".." keeps progid + ".ini" a file name inside a class folder.
  return !progid.empty() && progid.find('/') == std::string_view::npos &&
         progid.find('\0') == std::string_view::npos && progid != "." && progid != "..";
}

constexpr const char* kIidDispatch = "{00020400-0000-0000-C000-000000000046}";

}  // namespace

void EnsureBuiltins() { BuiltinList(); }

void RegisterBuiltin(BuiltinClass c) { BuiltinList().push_back(std::move(c)); }

const std::vector<BuiltinClass>& Builtins() { return BuiltinList(); }

const BuiltinClass* FindBuiltinByClsid(std::string_view clsid) {
  std::string want = NormalizeClsid(clsid);
  for (const auto& b : BuiltinList()) {
    if (NormalizeClsid(b.clsid) == want) return &b;
  }
  return nullptr;
}

std::vector<std::filesystem::path> SearchPath() {
  std::vector<std::filesystem::path> out;
  // A set, non-empty ZEPPROC_CLASS_PATH replaces the defaults entirely; its parts are split on ':'
  // and empty ones are skipped, so "a::b" gives a and b, and ":" gives no folders.
  if (const char* p = std::getenv("ZEPPROC_CLASS_PATH"); p != nullptr && *p != '\0') {
    std::stringstream ss(p);
    std::string part;
    while (std::getline(ss, part, ':')) {
      if (!part.empty()) out.emplace_back(part);
    }
    return out;
  }
  // Without it, the user's folder (XDG_DATA_HOME, else HOME) is searched before
  // /etc/zepproc/classes.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != '\0') {
    out.emplace_back(std::filesystem::path(x) / "zepproc" / "classes");
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    out.emplace_back(std::filesystem::path(h) / ".local" / "share" / "zepproc" / "classes");
  }
  out.emplace_back("/etc/zepproc/classes");
  return out;
}

std::filesystem::path WriteFolder() {
  auto path = SearchPath();
  // The defaults always include /etc/zepproc/classes, so the list is empty only for a
  // ZEPPROC_CLASS_PATH made of separators.
  if (path.empty()) {
    throw Error(err::kPathNotFound, "ZEPPROC.Registry",
                "No folder for class registrations: set ZEPPROC_CLASS_PATH or HOME");
  }
  // The write folder is also the first one searched, so a registration written here shadows one of
  // the same name further along the path.
  return path.front();
}

std::optional<Registration> Lookup(std::string_view progid) {
  if (!IsPlainName(progid)) return std::nullopt;
  for (const auto& dir : SearchPath()) {
    auto file = dir / (std::string(progid) + ".ini");
    std::error_code ec;
    // The first folder holding the file decides; its ReadFile result is returned as is, even
    // nullopt, without trying later folders.
    if (std::filesystem::is_regular_file(file, ec)) return ReadFile(file, progid);
  }
  return std::nullopt;
}

std::filesystem::path Write(const Registration& r) {
  if (!IsPlainName(r.progid)) {
    throw Error(err::kInvalidArgument, "ZEPPROC.Registry",
                "'" + r.progid + "' is not a class identifier");
  }
  auto dir = WriteFolder();
  std::error_code ec;
  // A failure here is not reported by itself; it shows up as the write or rename failing below.
  std::filesystem::create_directories(dir, ec);
  auto file = dir / (r.progid + ".ini");
  // Writing to a .tmp beside the file and renaming it over the old one means readers see either
  // the old file or the complete new one.
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Class]\nCLSID=" << r.clsid << "\nLibrary=" << r.library
        << "\nThreadingModel=Apartment\n";
    if (!out) {
      throw Error(err::kPermissionDenied, "ZEPPROC.Registry",
                  "Cannot write the class registration '" + file.string() + "'");
    }
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    throw Error(err::kPermissionDenied, "ZEPPROC.Registry",
                "Cannot write the class registration '" + file.string() + "': " + ec.message());
  }
  return file;
}

bool Remove(std::string_view progid) {
  if (!IsPlainName(progid)) return false;
  std::error_code ec;
  // Only the write folder is looked at; the result is false when no file was removed.
  return std::filesystem::remove(WriteFolder() / (std::string(progid) + ".ini"), ec);
}

namespace {

std::string NotRegistered() {
  std::string where;
  for (const auto& d : SearchPath()) where += (where.empty() ? "" : ", ") + d.string();
  return "the class is not registered (looked in " + where + ")";
}

std::string NoLibrary(const Registration& reg) {
  return "its registration '" + reg.file.string() + "' names no Library";
}

}  // namespace

std::string CreationProblem(std::string_view progid) {
  // It runs the same checks as CreateObject but loads nothing; an empty string means none of them
  // failed, and creation can still fail later.
  for (const auto& b : BuiltinList()) {
    if (EqualsNoCase(b.progid, progid)) return {};
  }
  auto reg = Lookup(progid);
  if (!reg) return NotRegistered();
  if (reg->library.empty()) return NoLibrary(*reg);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(reg->library, ec)) {
    return "its library '" + reg->library + "' (registered in '" + reg->file.string() +
           "') does not exist";
  }
  return {};
}

DispatchPtr CreateObject(std::string_view progid) {
  for (const auto& b : BuiltinList()) {
    // Built-in identifiers are matched without regard to case and before any file lookup, so a
    // registration cannot override a built-in.
    if (EqualsNoCase(b.progid, progid)) return b.create().AsDispatch();
  }
  auto reg = Lookup(progid);
  if (!reg) throw CannotCreate(progid, NotRegistered());
  if (reg->library.empty()) throw CannotCreate(progid, NoLibrary(*reg));
  std::string why;
  void* lib = LoadLibrary(LibraryPath(*reg), &why);
  if (lib == nullptr) throw CannotCreate(progid, why);
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  if (get == nullptr) {
    throw CannotCreate(progid, "the library '" + reg->library + "' has no DllGetClassObject");
  }
  void* ppv = nullptr;
  // The registration's CLSID text and the interface id text are handed to the library as they are.
  int32_t hr = get(reg->clsid.c_str(), kIidDispatch, &ppv);
  if (hr < 0 || ppv == nullptr) {
    throw CannotCreate(progid, "the library '" + reg->library + "' has no class " + reg->clsid);
  }
  // add_ref is false, so the pointer takes over the reference the library returned.
  DispatchPtr factory(static_cast<zep_dispatch*>(ppv), /*add_ref=*/false);
  std::vector<Variant> none;
  Variant obj;
  try {
    // Member 1 of the factory, called with no arguments, must return the new object.
    obj = factory.Invoke(1, kMethod, none, "CreateInstance");
  } catch (const Error& e) {
    // Only the factory error's description is kept, wrapped as a creation error for this
    // identifier.
    throw CannotCreate(progid, "CreateInstance failed: " + e.description());
  }
  // Anything but a non-null object result is refused.
  if (obj.vt() != ZEP_VT_DISPATCH || obj.raw().pdispVal == nullptr) {
    throw CannotCreate(progid, "CreateInstance returned no object");
  }
  return obj.ToObject();
}

}  // namespace zep::registry
