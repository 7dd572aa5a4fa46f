// The class registry: creating objects by programmatic identifier.
//
// Built-in classes (zepproc's own creatable classes) are always creatable.
// Other classes come from registration files, one per identifier, named
// "<ProgID>.ini" with a section [Class] holding CLSID=, Library= (the path
// of a plugin shared library; a relative one, a bare file name included, is
// taken relative to the registration file's folder) and
// ThreadingModel=Apartment. The files are
// looked up in $ZEPPROC_CLASS_PATH (a ':'-separated list) when it is set, else
// in $XDG_DATA_HOME/zepproc/classes (default ~/.local/share/zepproc/classes),
// then /etc/zepproc/classes. A plugin library exports DllGetClassObject; its
// class object is a zep_dispatch whose method CreateInstance (dispatch id 1)
// returns the new object. Libraries stay loaded for the life of the process.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_REGISTRY_H_
#define ZEPPROC_PLATFORM_AUTOMATION_REGISTRY_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zepproc/object.hpp"

namespace zep::registry {

using Factory = Ref<Object> (*)();

struct BuiltinClass {
  std::string progid;  // "ZEPPROC.Application"
  std::string clsid;   // "{4D083F2A-...}"
  Factory create;
};

// The library's own creatable classes, all listed in one place
// (core/builtin_classes.cc), which also puts their interfaces and
// enumerations into the readable type library. The registry takes them
// once, on its first use: nothing registers itself as the library loads.
std::vector<BuiltinClass> LibraryClasses();

// Makes sure the library's own classes are in the registry and the type
// library; the entry points that read either call it first.
void EnsureBuiltins();

// Makes one more class of this process creatable by identifier and class id.
void RegisterBuiltin(BuiltinClass c);
const std::vector<BuiltinClass>& Builtins();
const BuiltinClass* FindBuiltinByClsid(std::string_view clsid);

struct Registration {
  std::string progid;
  std::string clsid;
  std::string library;
  std::filesystem::path file;  // where it was found
};

// The folders searched, in order.
std::vector<std::filesystem::path> SearchPath();
// The folder that registrations are written to: the first of the search path
// that is not a system folder.
std::filesystem::path WriteFolder();
std::optional<Registration> Lookup(std::string_view progid);
// Writes (replaces) the registration file of `r` in WriteFolder().
std::filesystem::path Write(const Registration& r);
// Removes the registration file of `progid` from WriteFolder(); false when absent.
bool Remove(std::string_view progid);

// Why CreateObject could not create `progid`, found without loading any
// library: the class is not registered, its registration names no library,
// or that library file does not exist. "" when CreateObject would go on.
std::string CreationProblem(std::string_view progid);

// Creates an object by identifier. Throws zep::Error 429 ("can't create
// object") with a description that names the identifier and the reason.
DispatchPtr CreateObject(std::string_view progid);

}  // namespace zep::registry

#endif  // ZEPPROC_PLATFORM_AUTOMATION_REGISTRY_H_
