// Tests of creating objects by identifier: registration files in the class
// path, the real example plugin loaded with dlopen and called late-bound,
// zepproc's own creatable classes, and every way creation can fail.
#include "platform/automation/registry.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "test_util.h"

namespace zep {
namespace {

using test::ErrorOf;
using test::TempDir;
using test::WriteFile;
using testing::AllOf;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Class ids that the example plugin answers to. Each registration written below pairs an
// identifier with one of them, and the plugin decides which class to make from the id alone.
constexpr const char* kRecorderClsid = "{6A1D3E52-0F6B-4C8E-9D2B-5E4B3A2C1D01}";
constexpr const char* kNoStartClsid = "{6A1D3E52-0F6B-4C8E-9D2B-5E4B3A2C1D02}";

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedEnv {
 public:
  // The name pointer is kept, not copied, so it must outlive the object. Every caller here passes
  // a string literal. A missing variable is remembered as nullopt, so the destructor can tell
  // "unset" apart from "set to empty".
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Nested ScopedEnv objects for the same name unwind in reverse order. Each one restores the
  // value that was current when it was made.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Borrowed from the constructor's argument; it is used again in the destructor.
  const char* name_;
  std::optional<std::string> old_;
};

// The plugin is expected beside the test binary. SetUp stops the test if it is not there.
std::string PluginPath() { return (test::BinaryDir() / "libzep_example_plugin.so").string(); }

// Builds the text of one registration file. The CLSID and Library lines sit inside a [Class]
// section, and the BadRegistration cases show that lines outside that section are ignored.
std::string Registration(const std::string& clsid, const std::string& library) {
  return "[Class]\nCLSID=" + clsid + "\nLibrary=" + library + "\nThreadingModel=Apartment\n";
}

// Gives each test its own class folder, holding the two example registrations, and points
// ZEPPROC_CLASS_PATH at it.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(PluginPath()))
        << PluginPath() << " is missing: it is built from examples/plugin/zep_example_plugin.c";
    Register("ZepExample.Recorder", kRecorderClsid);
    Register("ZepExample.NoStart", kNoStartClsid);
  }

  // The file name is the identifier plus ".ini". Lookup finds a registration by that name inside a
  // folder of the class path.
  void Register(const std::string& progid, const std::string& clsid) {
    WriteFile(classes_.path() / (progid + ".ini"), Registration(clsid, PluginPath()));
  }

  TempDir classes_;
  // Declared after classes_ so that the folder exists before its path is read. It is also
  // destroyed first, so the variable is put back before the folder is removed.
  ScopedEnv class_path_{"ZEPPROC_CLASS_PATH", classes_.path().string()};
};

TEST_F(RegistryTest, RecorderStartAppendsToTheLog) {
  TempDir work;
  ScopedEnv log("ZEP_EXAMPLE_LOG", work.File("log.txt"));
  DispatchPtr recorder = registry::CreateObject("ZepExample.Recorder");
  ASSERT_TRUE(recorder);
  EXPECT_TRUE(recorder.Call("Start").IsEmpty());
  recorder.Call("start");  // names are looked up without regard to case
  EXPECT_EQ(test::ReadFile(work.File("log.txt")), "Start\nStart\n");

  // The same object fails after the variable changes, so the plugin reads ZEP_EXAMPLE_LOG on every
  // call. The failure is reported with the object's identifier as source and with the log path in
  // the description.
  ScopedEnv unwritable("ZEP_EXAMPLE_LOG", work.File("no/such/folder/log.txt"));
  Error e = ErrorOf([&] { recorder.Call("Start"); });
  EXPECT_EQ(e.source(), "ZepExample.Recorder");
  EXPECT_THAT(e.description(), HasSubstr(work.File("no/such/folder/log.txt")));
}

TEST_F(RegistryTest, RecorderFailCarriesThePluginsError) {
  DispatchPtr recorder = registry::CreateObject("ZepExample.Recorder");
  Error e = ErrorOf([&] { recorder.Call("Fail"); });
  // The number the plugin reports comes through unchanged as the Error's number, together with its
  // source and description.
  EXPECT_EQ(e.number(), static_cast<int32_t>(0x80040999u));
  EXPECT_EQ(e.source(), "ZepExample.Recorder");
  EXPECT_EQ(e.description(), "The example failed on purpose");
}

TEST_F(RegistryTest, RecorderMembersTakeArgumentsLateBound) {
  DispatchPtr recorder = registry::CreateObject("ZepExample.Recorder");
  // Add(2) gives 3 and Add(2, Missing) gives 3, so an omitted or Missing second argument counts as
  // 1. Add(I2 2, I4 40) gives 42, so an I2 argument is widened before adding.
  EXPECT_EQ(recorder.Call("Add", {Variant::I4(2)}), Variant::I4(3));
  EXPECT_EQ(recorder.Call("Add", {Variant::I4(2), Variant::Missing()}), Variant::I4(3));
  EXPECT_EQ(recorder.Call("Add", {Variant::I2(2), Variant::I4(40)}), Variant::I4(42));

  // Eight bytes with a NUL in the middle. Reading the label back whole shows that the text travels
  // by its length through Put and Get.
  std::string label("with\0nul", 8);
  recorder.Put("Label", Variant::Text(label));
  EXPECT_EQ(recorder.Get("Label"), Variant::Text(label));

  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t number;
  };
  // A Missing first argument counts as no argument at all, so "Add without a" is a wrong argument
  // count rather than a type mismatch.
  const Case cases[] = {
      {"Add without arguments", [&] { recorder.Call("Add"); }, err::kWrongArgCount},
      {"Add without a", [&] { recorder.Call("Add", {Variant::Missing()}); }, err::kWrongArgCount},
      {"Add of a text", [&] { recorder.Call("Add", {Variant::Text("x")}); }, err::kTypeMismatch},
      {"Start with an argument", [&] { recorder.Call("Start", {Variant::I4(1)}); },
       err::kWrongArgCount},
      {"Label of a number", [&] { recorder.Put("Label", Variant::I4(1)); }, err::kTypeMismatch},
      {"unknown member", [&] { recorder.Call("Stop"); }, err::kNotSupported},
  };
  // Only the error number is compared; c.what names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call).number(), c.number) << c.what;
}

TEST_F(RegistryTest, NoStartHasNoStart) {
  DispatchPtr object = registry::CreateObject("ZepExample.NoStart");
  // Name is the one member that NoStart has. Calling Start fails as unsupported, and the
  // description quotes the member name.
  EXPECT_EQ(object.Get("Name"), Variant::Text("ZepExample.NoStart"));
  Error e = ErrorOf([&] { object.Call("Start"); });
  EXPECT_EQ(e.number(), err::kNotSupported);
  EXPECT_THAT(e.description(), HasSubstr("'Start'"));
}

TEST_F(RegistryTest, PluginCountsItsObjects) {
  DispatchPtr recorder = registry::CreateObject("ZepExample.Recorder");
  // The registry keeps the library loaded; this only finds that handle.
  void* lib = dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  // Called through the handle of the library that is already loaded. It returns 1 while any object
  // from the plugin is still alive, and 0 once none is.
  auto can_unload = reinterpret_cast<ZEP_HRESULT (*)()>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), 1);
  DispatchPtr copy = recorder;
  // One of the two references is gone, but the copy still holds the object, so the plugin still
  // reports 1.
  recorder = DispatchPtr();
  EXPECT_EQ(can_unload(), 1);
  copy = DispatchPtr();
  EXPECT_EQ(can_unload(), 0);  // the class object went as well
  // Balances the dlopen above. The registry's own handle keeps the library loaded.
  dlclose(lib);
}

TEST_F(RegistryTest, CreateObjectThroughTheCInterface) {
  // A non-null placeholder, so the test can check that a failed creation writes nullptr into the
  // out parameter.
  zep_dispatch* d = reinterpret_cast<zep_dispatch*>(1);
  EXPECT_EQ(zep_create_object("ZepExample.Unregistered", &d), err::kClassNotRegistered);
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(zep_create_object("ZepExample.Recorder", &d), 0);
  ASSERT_NE(d, nullptr);
  int32_t id = 0;
  // "ADD" in capitals still resolves, so names are also looked up without regard to case through
  // the C interface.
  EXPECT_EQ(d->vtbl->GetIDsOfNames(d, "ADD", &id), 0);
  zep_variant a{};
  a.vt = ZEP_VT_I4;
  a.lVal = 41;
  zep_variant result{};
  zep_excepinfo ex{};
  // The single argument 41 with b omitted gives 41 + 1 = 42.
  EXPECT_EQ(d->vtbl->Invoke(d, id, ZEP_DISPATCH_METHOD, &a, 1, &result, &ex), 0);
  EXPECT_EQ(result.vt, ZEP_VT_I4);
  EXPECT_EQ(result.lVal, 42);
  // Release returns the count that remains. Zero means this was the only reference.
  EXPECT_EQ(d->vtbl->Release(d), 0u);
  // A null identifier is refused with kPointer before any lookup happens.
  EXPECT_EQ(zep_create_object(nullptr, &d), err::kPointer);
}

// A relative Library= is found beside the registration file, never in the
// current folder or through the system's library search.
TEST_F(RegistryTest, ARelativeLibraryIsTakenFromTheRegistrationsFolder) {
  TempDir cwd;
  // A copy of the plugin in the current folder. A relative Library= must not pick it up.
  fs::copy_file(PluginPath(), cwd.path() / "libplugin-copy.so");
  // The destructor puts the old current folder back, even when an ASSERT leaves the test early.
  struct Chdir {
    fs::path old = fs::current_path();
    explicit Chdir(const fs::path& p) { fs::current_path(p); }
    ~Chdir() { fs::current_path(old); }
  } in_cwd(cwd.path());
  // Both the "./" form and the bare name are tried. Each pass overwrites the same registration
  // file.
  for (const char* library : {"./libplugin-copy.so", "libplugin-copy.so"}) {
    SCOPED_TRACE(library);
    WriteFile(classes_.path() / "ZepExample.Relative.ini", Registration(kRecorderClsid, library));
    zep_dispatch* d = nullptr;
    // Failure codes are negative, so a negative value means creation did not succeed.
    EXPECT_LT(zep_create_object("ZepExample.Relative", &d), 0) << "loaded from the current folder";
    // Releases the object if it was made after all, so a failed expectation does not leak it.
    if (d != nullptr) d->vtbl->Release(d);
    Error e = ErrorOf([] { registry::CreateObject("ZepExample.Relative"); });
    // The error names the path that was actually tried: the relative name joined to the class
    // folder.
    EXPECT_THAT(e.description(), HasSubstr((classes_.path() / "libplugin-copy.so").string()));
  }
  // Once the copy sits beside the registration, the same relative Library= loads.
  fs::copy_file(PluginPath(), classes_.path() / "libplugin-copy.so");
  zep_dispatch* d = nullptr;
  ASSERT_EQ(zep_create_object("ZepExample.Relative", &d), 0);
  EXPECT_EQ(d->vtbl->Release(d), 0u);
}

// ---- registrations that do not lead to an object -------------------------------------------

struct BadRegistration {
  // Used as the test's name by the instantiation, so it must be unique and usable in a test name.
  const char* name;
  std::string progid;   // what is asked for
  std::string file;     // registration file written, relative to the class folder's parent
  std::string content;  // its content; "$PLUGIN" stands for the plugin's path
  std::vector<std::string> in_description;  // "$CLASSES" stands for the class folder
};

class BadRegistrationTest : public testing::TestWithParam<BadRegistration> {};

std::string Expand(std::string s, const std::string& key, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the key is not expanded
  // again.
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
    s.replace(at, key.size(), value);
  }
  return s;
}

TEST_P(BadRegistrationTest, CannotCreateAndSaysWhy) {
  const BadRegistration& c = GetParam();
  // A fresh root per case, with the class folder one level down. This lets ParentInIdentifier put
  // a file beside the class folder, outside it.
  TempDir root;
  fs::path classes = root.path() / "classes";
  fs::create_directories(classes);
  ScopedEnv path("ZEPPROC_CLASS_PATH", classes.string());
  // An empty file name writes nothing. This is used for the case where no registration exists at
  // all.
  if (!c.file.empty()) {
    fs::create_directories((root.path() / c.file).parent_path());
    WriteFile(root.path() / c.file, Expand(c.content, "$PLUGIN", PluginPath()));
  }
  Error e = ErrorOf([&] { registry::CreateObject(c.progid); });
  EXPECT_EQ(e.number(), err::kCannotCreateObject);
  // Every failure quotes the identifier that was asked for, whatever the cause.
  EXPECT_THAT(e.description(), HasSubstr("'" + c.progid + "'"));
  for (const auto& part : c.in_description) {
    EXPECT_THAT(e.description(), HasSubstr(Expand(part, "$CLASSES", classes.string())));
  }
}

// NotAPlugin loads a real library that lacks DllGetClassObject. LibraryOutsideTheSection shows
// that a Library line counts only inside [Class]. The last two cases have a file at the path the
// identifier spells, yet they still read as not registered.
INSTANTIATE_TEST_SUITE_P(
    Registry, BadRegistrationTest,
    testing::Values(
        BadRegistration{
            "Unregistered", "ZepExample.Nothing", "", "", {"not registered", "$CLASSES"}},
        BadRegistration{"MissingLibrary",
                        "ZepExample.Gone",
                        "classes/ZepExample.Gone.ini",
                        Registration(kRecorderClsid, "/nonexistent/libgone.so"),
                        {"/nonexistent/libgone.so"}},
        BadRegistration{"NotAPlugin",
                        "ZepExample.Math",
                        "classes/ZepExample.Math.ini",
                        Registration(kRecorderClsid, "/lib/x86_64-linux-gnu/libm.so.6"),
                        {"/lib/x86_64-linux-gnu/libm.so.6", "DllGetClassObject"}},
        BadRegistration{"UnknownClassId",
                        "ZepExample.Other",
                        "classes/ZepExample.Other.ini",
                        Registration("{00000000-1111-2222-3333-444444444444}", "$PLUGIN"),
                        {"{00000000-1111-2222-3333-444444444444}"}},
        BadRegistration{"NoLibraryLine",
                        "ZepExample.Half",
                        "classes/ZepExample.Half.ini",
                        std::string("[Class]\nCLSID=") + kRecorderClsid + "\n",
                        {"names no Library"}},
        BadRegistration{"LibraryOutsideTheSection",
                        "ZepExample.Stray",
                        "classes/ZepExample.Stray.ini",
                        "[Other]\nLibrary=$PLUGIN\n[Class]\nCLSID=x\n",
                        {"names no Library"}},
        // An identifier is a name, never a path to a registration elsewhere.
        BadRegistration{"SlashInIdentifier",
                        "sub/ZepExample.Recorder",
                        "classes/sub/ZepExample.Recorder.ini",
                        Registration(kRecorderClsid, "$PLUGIN"),
                        {"not registered"}},
        BadRegistration{"ParentInIdentifier",
                        "../ZepExample.Recorder",
                        "ZepExample.Recorder.ini",
                        Registration(kRecorderClsid, "$PLUGIN"),
                        {"not registered"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ClassPathTest, FoldersAreSearchedInOrderAndAllNamedWhenNothingIsFound) {
  TempDir first, second;
  // Folders in the variable are separated by ':'.
  ScopedEnv path("ZEPPROC_CLASS_PATH", first.path().string() + ":" + second.path().string());
  EXPECT_EQ(registry::SearchPath(), (std::vector<fs::path>{first.path(), second.path()}));
  // At first only the second folder has the registration, so the lookup finds it there.
  WriteFile(second.path() / "Zep.Twice.ini", Registration("{2}", "/second.so"));
  EXPECT_EQ(registry::Lookup("Zep.Twice")->library, "/second.so");
  // Now the first folder has one too, and it wins, because folders are searched in order.
  WriteFile(first.path() / "Zep.Twice.ini", Registration("{1}", "/first.so"));
  EXPECT_EQ(registry::Lookup("Zep.Twice")->library, "/first.so");

  // When nothing is found, the description names the identifier and every folder that was
  // searched.
  Error e = ErrorOf([] { registry::CreateObject("Zep.Nowhere"); });
  EXPECT_THAT(e.description(), AllOf(HasSubstr("Zep.Nowhere"), HasSubstr(first.path().string()),
                                     HasSubstr(second.path().string())));
}

TEST(ClassPathTest, WriteAndRemoveRoundTrip) {
  TempDir classes;
  // The "made" folder does not exist yet; Write has to create it.
  ScopedEnv path("ZEPPROC_CLASS_PATH", (classes.path() / "made").string());
  registry::Registration r{"Zep.RoundTrip", kRecorderClsid, "/opt/zep/libround.so", {}};
  fs::path file = registry::Write(r);  // creates the folder as well
  EXPECT_EQ(file, classes.path() / "made" / "Zep.RoundTrip.ini");
  auto back = registry::Lookup("Zep.RoundTrip");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->clsid, r.clsid);
  EXPECT_EQ(back->library, r.library);
  EXPECT_EQ(back->file, file);
  r.library = "/opt/zep/libnewer.so";
  // Writing the same identifier again overwrites the file, so the lookup sees the new library.
  registry::Write(r);  // replaces
  EXPECT_EQ(registry::Lookup("Zep.RoundTrip")->library, "/opt/zep/libnewer.so");
  // Remove returns true only when a registration was there to delete. The second call finds
  // nothing and returns false.
  EXPECT_TRUE(registry::Remove("Zep.RoundTrip"));
  EXPECT_FALSE(registry::Lookup("Zep.RoundTrip"));
  EXPECT_FALSE(registry::Remove("Zep.RoundTrip"));
}

TEST(ClassPathTest, WriteAndRemoveNeverReachOutsideTheFolder) {
  TempDir root;
  fs::create_directories(root.path() / "classes");
  ScopedEnv path("ZEPPROC_CLASS_PATH", (root.path() / "classes").string());
  WriteFile(root.path() / "victim.ini", "keep me");
  // An identifier that climbs out of the class folder is refused: false is returned and the file
  // outside is left alone.
  EXPECT_FALSE(registry::Remove("../victim"));
  EXPECT_TRUE(fs::exists(root.path() / "victim.ini"));
  // Write throws instead, with the identifier in the description, and creates no file outside the
  // folder.
  Error e = ErrorOf([] { registry::Write({"../escaped", "{1}", "/x.so", {}}); });
  EXPECT_THAT(e.description(), HasSubstr("../escaped"));
  EXPECT_FALSE(fs::exists(root.path() / "escaped.ini"));
}

// ---- zepproc's own creatable classes ------------------------------------------------------------

class Thing : public Object {
 public:
  const ClassInfo& class_info() const noexcept override {
    // Static so that every Thing shares one description. Kind is member id 1, read only, and
    // returns text.
    static const InterfaceInfo iface{
        "_Thing", "{5E0C1A2B-3D4E-4F50-8192-A3B4C5D6E7F8}", {{"Kind", 1, kGet, {}, ZEP_VT_BSTR}}};
    // The binding uses the same dispatch id 1 that the interface gives Kind. It always returns
    // "thing".
    static const ClassInfo info{
        "Thing", &iface, nullptr, {Bind<Thing>(1, kGet, [](Thing&, CallArgs&) {
          return Variant::Text("thing");
        })}};
    return info;
  }
};

constexpr const char* kThingClsid = "{5E0C1A2B-3D4E-4F50-8192-A3B4C5D6E7F9}";
constexpr const char* kBrokenClsid = "{5E0C1A2B-3D4E-4F50-8192-A3B4C5D6E7FA}";

void RegisterTestBuiltins() {
  // The static is initialised only once per process, so the two builtins are registered once even
  // though several tests call this function.
  static bool done = [] {
    registry::RegisterBuiltin(
        {"ZepTest.Thing", kThingClsid, []() -> Ref<Object> { return MakeRef<Thing>(); }});
    // A factory that throws, so the failure path of creation can be observed.
    registry::RegisterBuiltin({"ZepTest.Broken", kBrokenClsid, []() -> Ref<Object> {
                                 throw Error::InvalidArgument("the test class refuses");
                               }});
    return true;
  }();
  ASSERT_TRUE(done);
}

TEST(BuiltinTest, CreatableByIdentifierAndThroughTheClassObject) {
  RegisterTestBuiltins();
  // Taken before anything is made. Comparing it at the end shows that every object created here
  // was destroyed.
  long live = Object::LiveCount();
  // The identifier is given in lower case, so builtin identifiers also match without regard to
  // case.
  EXPECT_EQ(registry::CreateObject("zeptest.thing").Get("Kind"), Variant::Text("thing"));

  void* ppv = nullptr;
  // Class ids match without regard to case.
  ASSERT_EQ(DllGetClassObject("{5e0c1a2b-3d4e-4f50-8192-a3b4c5d6e7f9}", nullptr, &ppv), 0);
  // DllGetClassObject hands back a reference that is already counted, so it is adopted without
  // another AddRef.
  DispatchPtr factory(static_cast<zep_dispatch*>(ppv), /*add_ref=*/false);
  std::vector<Variant> none;
  // Calling member 1 of the class object as a method makes a new instance.
  Variant made = factory.Invoke(1, kMethod, none);
  EXPECT_EQ(made.ToObject().Get("Kind"), Variant::Text("thing"));
  // An unknown class id fails and writes nullptr to the out parameter.
  EXPECT_EQ(DllGetClassObject("{00000000-0000-0000-0000-000000000000}", nullptr, &ppv),
            err::kClassNotAvailable);
  EXPECT_EQ(ppv, nullptr);
  // Both references are dropped before counting, so the instance and the class object can go.
  made = Variant();
  factory = DispatchPtr();
  EXPECT_EQ(Object::LiveCount(), live);
}

TEST(BuiltinTest, FailedCreationIsAFailureCode) {
  RegisterTestBuiltins();
  zep_dispatch* d = nullptr;
  // The exception thrown by the factory comes back as a returned code, not as an exception through
  // the C interface.
  int32_t hr = zep_create_object("ZepTest.Broken", &d);
  EXPECT_LT(hr, 0) << "a failure must never read as success";
  EXPECT_EQ(hr, static_cast<int32_t>(0x800A0005u));  // the runtime's code for error 5
  EXPECT_EQ(d, nullptr);
}

}  // namespace
}  // namespace zep
