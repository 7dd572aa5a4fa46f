// The object model as a late-bound host in C sees it: objects created by
// programmatic identifier, members called by name with omitted optionals,
// collections, field records, back references and the library entry points.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "zepproc/zepproc.h"

namespace {

// A thin owner of a zep_dispatch reference for the tests.
struct Obj {
  // The single owned reference; null means there is nothing to release, which is also the state a
  // moved-from Obj is left in.
  zep_dispatch* p = nullptr;
  Obj() = default;
  explicit Obj(zep_dispatch* q) : p(q) {}
  Obj(const Obj&) = delete;
  // Moving clears the source, so only one Obj releases the reference; Create relies on this to
  // return by value.
  Obj(Obj&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~Obj() {
    // Each Obj gives up exactly the one reference it was handed, so a test that also copies the
    // pointer into a variant must clear that variant separately.
    if (p) p->vtbl->Release(p);
  }
};

// A failed creation is recorded but still returns an Obj, holding whatever the library left in p.
Obj Create(const char* progid) {
  zep_dispatch* p = nullptr;
  EXPECT_EQ(zep_create_object(progid, &p), 0) << progid;
  return Obj(p);
}

// The text is freshly allocated; Call frees every text argument after the invoke, so a Text handed
// to Call needs no further cleanup, while one passed to Invoke directly must be freed by hand, as
// FieldRecordNamesIgnoreCase does.
zep_variant Text(const char* s) {
  zep_variant v{};
  v.vt = ZEP_VT_BSTR;
  v.bstrVal = zep_string_alloc(s);
  return v;
}

zep_variant Int(int32_t i) {
  zep_variant v{};
  v.vt = ZEP_VT_I4;
  v.lVal = i;
  return v;
}

zep_variant ObjArg(zep_dispatch* d) {
  zep_variant v{};
  v.vt = ZEP_VT_DISPATCH;
  v.pdispVal = d;  // borrowed: the callee takes its own reference
  return v;
}

// hr is the code of the name lookup or, when that succeeded, of Invoke; value belongs to the
// caller, who clears it with zep_variant_clear, and ex holds the exception record a failing call
// fills, released with zep_excepinfo_clear.
struct CallResult {
  int32_t hr;
  zep_variant value;
  zep_excepinfo ex;
};

// Calls `name` with `args` (texts in `args` are freed afterwards).
CallResult Call(zep_dispatch* o, const char* name, uint16_t flags,
                std::vector<zep_variant> args = {}) {
  // Resolves the name to a dispatch id first; a lookup failure is returned as hr, Invoke is never
  // reached and value stays empty.
  int32_t id = 0;
  CallResult r{};
  r.hr = o->vtbl->GetIDsOfNames(o, name, &id);
  if (r.hr == 0) {
    r.hr = o->vtbl->Invoke(o, id, flags, args.data(), static_cast<uint32_t>(args.size()), &r.value,
                           &r.ex);
  }
  // Texts are freed whatever the outcome, a failed name lookup included, so callers never free
  // arguments they built with Text.
  for (auto& a : args) {
    if (a.vt == ZEP_VT_BSTR) zep_string_free(a.bstrVal);
  }
  return r;
}

std::string TextOf(const zep_variant& v) {
  EXPECT_EQ(v.vt, ZEP_VT_BSTR);
  // A value that is not text yields an empty string after the expectation fails, so the test keeps
  // running.
  return v.vt == ZEP_VT_BSTR ? std::string(v.bstrVal, zep_string_len(v.bstrVal)) : "";
}

class LateBound : public ::testing::Test {
 protected:
  // DllCanUnloadNow answering 0 means no object of the library is still alive, so each test must
  // clear every variant it got and let every Obj go before it ends; dir_ is destroyed only after
  // this check.
  void TearDown() override {
    // Every test releases what it made.
    EXPECT_EQ(DllCanUnloadNow(), 0) << "objects are still alive after the test";
  }
  // Holds the files a test writes; File builds a path inside it.
  zep::test::TempDir dir_;
};

TEST_F(LateBound, OmittedOptionalTakesItsDefault) {
  Obj app = Create("ZEPPROC.Application");
  std::string ini = dir_.File("run.ini");
  zep::test::WriteFile(ini, "[Define]\nDescription = Nightly\n");
  // Loads the definition file that GetProfileString reads; the first lookup uses "define" and
  // "DESCRIPTION" against [Define] and Description, so section and key names match without regard
  // to case.
  CallResult put = Call(app.p, "DefinitionFileName", ZEP_DISPATCH_PROPERTYPUT, {Text(ini.c_str())});
  ASSERT_EQ(put.hr, 0);

  CallResult found =
      Call(app.p, "GetProfileString", ZEP_DISPATCH_METHOD, {Text("define"), Text("DESCRIPTION")});
  ASSERT_EQ(found.hr, 0);
  EXPECT_EQ(TextOf(found.value), "Nightly");
  zep_variant_clear(&found.value);

  // With the optional Default omitted, a key that is not in the section reads as empty text, still
  // with success.
  CallResult missing =
      Call(app.p, "GetProfileString", ZEP_DISPATCH_METHOD, {Text("Define"), Text("Nope")});
  ASSERT_EQ(missing.hr, 0);
  EXPECT_EQ(TextOf(missing.value), "");
  zep_variant_clear(&missing.value);

  // KeyName is required, so a single argument is refused with a failure code and no value to
  // clear.
  CallResult too_few = Call(app.p, "GetProfileString", ZEP_DISPATCH_METHOD, {Text("Define")});
  EXPECT_EQ(static_cast<uint32_t>(too_few.hr), 0x8002000Eu);
}

TEST_F(LateBound, CollectionsAreMadeOnceAndPointBackAtTheirApplication) {
  Obj app = Create("ZEPPROC.Application");
  // Each collection method is called twice to show that the same object comes back, not a new one.
  for (const char* method : {"Tasks", "ExternalLinks", "AutoCompacts"}) {
    SCOPED_TRACE(method);
    CallResult first = Call(app.p, method, ZEP_DISPATCH_METHOD);
    CallResult second = Call(app.p, method, ZEP_DISPATCH_METHOD);
    ASSERT_EQ(first.hr, 0);
    ASSERT_EQ(first.value.vt, ZEP_VT_DISPATCH);
    EXPECT_EQ(first.value.pdispVal, second.value.pdispVal);

    // The collection's Application property returns the very application it was obtained from.
    CallResult back = Call(first.value.pdispVal, "Application", ZEP_DISPATCH_PROPERTYGET);
    ASSERT_EQ(back.hr, 0);
    EXPECT_EQ(back.value.pdispVal, app.p);

    // A collection that has not been filled answers Item, by index or by name, with success and a
    // null object.
    for (zep_variant arg : {Int(1), Text("Task_1")}) {
      CallResult item = Call(first.value.pdispVal, "Item", ZEP_DISPATCH_METHOD, {arg});
      ASSERT_EQ(item.hr, 0);
      EXPECT_EQ(item.value.vt, ZEP_VT_DISPATCH);
      EXPECT_EQ(item.value.pdispVal, nullptr);
    }
    // back, first and second each hold a reference of their own and need their own clear, even
    // though first and second are the same object.
    zep_variant_clear(&back.value);
    zep_variant_clear(&first.value);
    zep_variant_clear(&second.value);
  }
}

// Inside the block app is still held, so the library reports live objects (1); once app goes, the
// collections it made go with it and the answer drops to 0, showing they form no reference cycle.
TEST_F(LateBound, ApplicationAndCollectionsDoNotKeepEachOtherAlive) {
  {
    Obj app = Create("ZEPPROC.Application");
    for (const char* method : {"Tasks", "ExternalLinks", "AutoCompacts"}) {
      CallResult c = Call(app.p, method, ZEP_DISPATCH_METHOD);
      zep_variant_clear(&c.value);
    }
    EXPECT_EQ(DllCanUnloadNow(), 1);
  }
  EXPECT_EQ(DllCanUnloadNow(), 0);
}

// Runs twice so that the second creation starts after everything from the first run, database
// included, has been released.
TEST_F(LateBound, LibraryCanUnloadAgainAfterARunThatOpenedADatabase) {
  std::string db = dir_.File("work.db");
  zep::test::WriteFile(db, "");  // an empty file is an empty database
  std::string ini = dir_.File("run.ini");
  // The definition points Database at the empty file, so Start opens it.
  zep::test::WriteFile(ini, "[Define]\nDatabase=" + db + "\n");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    {
      Obj app = Create("ZEPPROC.Application");
      ASSERT_EQ(Call(app.p, "DefinitionFileName", ZEP_DISPATCH_PROPERTYPUT, {Text(ini.c_str())}).hr,
                0);
      CallResult started = Call(app.p, "Start", ZEP_DISPATCH_METHOD);
      ASSERT_EQ(started.hr, 0);
      // A true Boolean result reads as -1.
      EXPECT_EQ(started.value.boolVal, -1);
    }
    // Nothing of the run (the database engine included) outlives the host's
    // last reference.
    EXPECT_EQ(DllCanUnloadNow(), 0);
  }
}

TEST_F(LateBound, BackReferenceOfAHeldCollectionReadsNullOnceTheApplicationIsGone) {
  zep_variant tasks{};
  {
    Obj app = Create("ZEPPROC.Application");
    // The variant copied out of the temporary result owns the collection's reference, which
    // outlives the application released at the end of the block.
    tasks = Call(app.p, "Tasks", ZEP_DISPATCH_METHOD).value;
  }
  // The back reference of the surviving collection now reports null, not a stale object.
  CallResult back = Call(tasks.pdispVal, "Application", ZEP_DISPATCH_PROPERTYGET);
  ASSERT_EQ(back.hr, 0);
  EXPECT_EQ(back.value.vt, ZEP_VT_DISPATCH);
  EXPECT_EQ(back.value.pdispVal, nullptr);
  zep_variant_clear(&tasks);
}

TEST_F(LateBound, FieldRecordNamesIgnoreCase) {
  Obj task = Create("ZEPPROC.Task");
  // SetValue stores a field under the given name; Value then reads it back under any case of that
  // name.
  ASSERT_EQ(Call(task.p, "SetValue", ZEP_DISPATCH_METHOD, {Text("Name"), Text("Orders")}).hr, 0);
  CallResult upper = Call(task.p, "Value", ZEP_DISPATCH_PROPERTYGET, {Text("NAME")});
  EXPECT_EQ(TextOf(upper.value), "Orders");
  zep_variant_clear(&upper.value);

  // Writing under "name" replaces the earlier text field, because names match without case, and
  // the new value keeps its integer type.
  ASSERT_EQ(Call(task.p, "SetValue", ZEP_DISPATCH_METHOD, {Text("name"), Int(7)}).hr, 0);
  // Value is the default member: dispatch id 0.
  zep_variant arg = Text("nAmE");
  zep_variant out{};
  zep_excepinfo ex{};
  ASSERT_EQ(task.p->vtbl->Invoke(task.p, 0, ZEP_DISPATCH_PROPERTYGET, &arg, 1, &out, &ex), 0);
  // The argument text was built here rather than passed through Call, so it is freed by hand.
  zep_string_free(arg.bstrVal);
  EXPECT_EQ(out.vt, ZEP_VT_I4);
  EXPECT_EQ(out.lVal, 7);

  // A field that was never stored reads as EMPTY with success, so there is nothing to clear.
  CallResult never = Call(task.p, "Value", ZEP_DISPATCH_PROPERTYGET, {Text("NeverSet")});
  ASSERT_EQ(never.hr, 0);
  EXPECT_EQ(never.value.vt, ZEP_VT_EMPTY);
}

TEST_F(LateBound, BackReferencesStoreWhatIsSet) {
  Obj app = Create("ZEPPROC.Application");
  Obj task = Create("ZEPPROC.Task");
  Obj tasks = Create("ZEPPROC.Tasks");
  // A freshly created Task has no parent.
  CallResult unset = Call(task.p, "Parent", ZEP_DISPATCH_PROPERTYGET);
  EXPECT_EQ(unset.value.pdispVal, nullptr);

  // Reference writes store the object passed, and the reads below return the same pointers.
  ASSERT_EQ(Call(task.p, "Application", ZEP_DISPATCH_PROPERTYPUTREF, {ObjArg(app.p)}).hr, 0);
  ASSERT_EQ(Call(task.p, "Parent", ZEP_DISPATCH_PROPERTYPUTREF, {ObjArg(tasks.p)}).hr, 0);
  CallResult a = Call(task.p, "Application", ZEP_DISPATCH_PROPERTYGET);
  CallResult p = Call(task.p, "Parent", ZEP_DISPATCH_PROPERTYGET);
  EXPECT_EQ(a.value.pdispVal, app.p);
  EXPECT_EQ(p.value.pdispVal, tasks.p);
  zep_variant_clear(&a.value);
  zep_variant_clear(&p.value);

  // Writing a null object clears the back reference.
  ASSERT_EQ(Call(task.p, "Application", ZEP_DISPATCH_PROPERTYPUTREF, {ObjArg(nullptr)}).hr, 0);
  CallResult cleared = Call(task.p, "Application", ZEP_DISPATCH_PROPERTYGET);
  EXPECT_EQ(cleared.value.pdispVal, nullptr);

  // Only an Application can be an Application.
  CallResult wrong = Call(task.p, "Application", ZEP_DISPATCH_PROPERTYPUTREF, {ObjArg(tasks.p)});
  EXPECT_NE(wrong.hr, 0);
  // The failing write filled the exception record, which is released here.
  zep_excepinfo_clear(&wrong.ex);
}

TEST_F(LateBound, OnlyTasksAndExternalLinksEnumerateByTheStandardId) {
  Obj app = Create("ZEPPROC.Application");
  struct Case {
    const char* method;
    bool standard_id;
  };
  // standard_id says whether the collection answers the enumeration id -4; the type library
  // declares NewEnum at 0xFFFFFFFC for Tasks and ExternalLinks but at an id of its own for
  // AutoCompacts.
  for (Case c : {Case{"Tasks", true}, Case{"ExternalLinks", true}, Case{"AutoCompacts", false}}) {
    SCOPED_TRACE(c.method);
    CallResult coll = Call(app.p, c.method, ZEP_DISPATCH_METHOD);
    zep_dispatch* d = coll.value.pdispVal;
    zep_variant out{};
    zep_excepinfo ex{};
    int32_t hr = d->vtbl->Invoke(d, -4, ZEP_DISPATCH_PROPERTYGET, nullptr, 0, &out, &ex);
    if (c.standard_id) {
      EXPECT_EQ(hr, 0);
      EXPECT_EQ(out.vt, ZEP_VT_DISPATCH);
    } else {
      // AutoCompacts refuses id -4 with a failure code, while its NewEnum called by name below
      // still succeeds.
      EXPECT_EQ(static_cast<uint32_t>(hr), 0x80020003u);
    }
    // out starts zeroed, so clearing it is done the same way in both branches.
    zep_variant_clear(&out);
    CallResult by_name = Call(d, "NewEnum", ZEP_DISPATCH_PROPERTYGET);
    EXPECT_EQ(by_name.hr, 0);
    zep_variant_clear(&by_name.value);
    zep_variant_clear(&coll.value);
  }
}

TEST_F(LateBound, ErrorsArriveAsExceptionRecords) {
  Obj app = Create("ZEPPROC.Application");
  // The reason for the failure is carried only by the record, through scode and description, and
  // the caller must clear the record afterwards.
  CallResult r = Call(app.p, "WriteLogMessage", ZEP_DISPATCH_METHOD, {Text("x")});
  ASSERT_EQ(static_cast<uint32_t>(r.hr), 0x80020009u);
  EXPECT_EQ(r.ex.scode, 91);
  ASSERT_NE(r.ex.description, nullptr);
  EXPECT_NE(std::string(r.ex.description).find("not set"), std::string::npos);
  zep_excepinfo_clear(&r.ex);
}

TEST_F(LateBound, UnknownProgidIsNotRegistered) {
  zep_dispatch* p = nullptr;
  // A failed creation leaves the output pointer null.
  EXPECT_EQ(static_cast<uint32_t>(zep_create_object("ZEPPROC.Nothing", &p)), 0x80040154u);
  EXPECT_EQ(p, nullptr);
}

TEST_F(LateBound, ClassObjectsCreateInstances) {
  void* ppv = nullptr;
  // Asks the class object of one class for the interface named by the second identifier; ppv then
  // holds a reference that factory takes over.
  ASSERT_EQ(DllGetClassObject("{4D083F2A-8583-4DB5-9424-FF78E5EE433F}",
                              "{00020400-0000-0000-C000-000000000046}", &ppv),
            0);
  Obj factory(static_cast<zep_dispatch*>(ppv));
  zep_variant out{};
  zep_excepinfo ex{};
  // Member 1 of the class object, called as a method with no arguments, returns a new instance in
  // out.
  ASSERT_EQ(factory.p->vtbl->Invoke(factory.p, 1, ZEP_DISPATCH_METHOD, nullptr, 0, &out, &ex), 0);
  // app takes over the reference in out, so out is not cleared separately.
  Obj app(out.pdispVal);
  CallResult version = Call(app.p, "Version", ZEP_DISPATCH_PROPERTYGET);
  EXPECT_FALSE(TextOf(version.value).empty());
  zep_variant_clear(&version.value);

  // The two registration-only classes have no class object.
  EXPECT_LT(DllGetClassObject("{2AD123DF-B7A8-47D6-8737-456EAF227541}", "", &ppv), 0);
}

TEST_F(LateBound, RegisterServerWritesTheFiveCreatableClasses) {
  // The current class path is saved so it can be put back after the test points it at the
  // temporary directory.
  const char* old = getenv("ZEPPROC_CLASS_PATH");
  std::string saved = old ? old : "";
  setenv("ZEPPROC_CLASS_PATH", dir_.path().c_str(), 1);
  // Registration writes one .ini file for each creatable class into that directory.
  ASSERT_EQ(DllRegisterServer(), 0);
  for (const char* cls : {"Application", "Tasks", "Task", "ExternalLinks", "AutoCompacts"}) {
    auto file = dir_.path() / (std::string("ZEPPROC.") + cls + ".ini");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    std::string text = zep::test::ReadFile(file);
    EXPECT_NE(text.find("[Class]"), std::string::npos);
    EXPECT_NE(text.find("ThreadingModel=Apartment"), std::string::npos);
    // The Library line holds an absolute path to the shared library.
    EXPECT_NE(text.find("Library=/"), std::string::npos);
    EXPECT_NE(text.find("libzepproc.so"), std::string::npos) << text;
  }
  // ExternalLink is not creatable, so no file is written for it.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ZEPPROC.ExternalLink.ini"));
  ASSERT_EQ(DllUnregisterServer(), 0);
  // Unregistering removes the files again.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ZEPPROC.Application.ini"));
  // Restores or removes the variable so that later tests see the environment as it was.
  if (old) {
    setenv("ZEPPROC_CLASS_PATH", saved.c_str(), 1);
  } else {
    unsetenv("ZEPPROC_CLASS_PATH");
  }
}

}  // namespace
