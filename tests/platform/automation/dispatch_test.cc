// Tests of late binding on our own objects: a small class defined here with
// its own type information and member table is called through the C function
// table, the way hosts and plugins call it, and through DispatchPtr.
#include "platform/automation/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/enumerator.h"
#include "test_util.h"
#include "zepproc/object.hpp"

namespace zep {
namespace {

using testing::HasSubstr;

// The success code meaning "no more": the enumerator past its end and the type library past its
// last member both answer it.
constexpr int32_t kSFalse = 1;

using test::LiveObjectCheck;

// These ids double as dispids in the interface and in the bindings; Value at 0 is the default
// member, which DefaultMemberGivesAnObjectsValue relies on.
enum ProbeId : int32_t {
  kValue = 0,
  kDescribe,
  kStamp,
  kSwap,
  kCaption,
  kPartner,
  kExplode,
  kTwice,
  kItems,
  kUnfinished,
  kCell,
  kVanish,
};

// Declares what callers see: each row gives name, dispid, kind, parameters and result type, and in
// a parameter row the third and fourth fields mark it optional and by reference while the fifth is
// its default text. Caption is declared as read and value write, Partner as read and reference
// write, and Unfinished has no binding below.
const InterfaceInfo kProbeInterface{
    "_Probe",
    "{0B5E7A10-3C1F-4B6D-8E2A-9F0C1D2E3F40}",
    {
        {"Value", kValue, kGet, {}, ZEP_VT_I4},
        {"Describe",
         kDescribe,
         kMethod,
         {{"Count", ZEP_VT_I4},
          {"Name", ZEP_VT_BSTR, true, false, "Task"},
          {"Enabled", ZEP_VT_BOOL, true, false, "True"}},
         ZEP_VT_BSTR},
        {"Stamp", kStamp, kMethod, {{"When", ZEP_VT_DATE, false, true}}},
        {"Swap", kSwap, kMethod, {{"Value", ZEP_VT_VARIANT, false, true}}, ZEP_VT_VARIANT},
        {"Caption", kCaption, kGet, {}, ZEP_VT_BSTR},
        {"Caption", kCaption, kLet, {{"Value", ZEP_VT_BSTR}}},
        {"Partner", kPartner, kGet, {}, ZEP_VT_DISPATCH},
        {"Partner", kPartner, kSet, {{"Value", ZEP_VT_DISPATCH}}},
        {"Explode", kExplode, kMethod, {}},
        {"Twice", kTwice, kMethod, {{"N", ZEP_VT_I4}}, ZEP_VT_I4},
        {"Items", kItems, kMethod, {}, ZEP_VT_DISPATCH},
        {"Unfinished", kUnfinished, kMethod, {}},
        {"Cell", kCell, kGet, {{"Index", ZEP_VT_I4, true, false, "0"}}, ZEP_VT_I4},
        {"Cell", kCell, kLet, {{"Index", ZEP_VT_I4, true, false, "0"}, {"Value", ZEP_VT_I4}}},
        {"Vanish", kVanish, kMethod, {}, ZEP_VT_BSTR},
    },
};

// The object under test; its bindings read and write these fields, and the tests reach them both
// through its dispatch and directly.
class Probe : public Object {
 public:
  const ClassInfo& class_info() const noexcept override;

  std::string caption;
  DispatchPtr partner;
  // Backs Value, which reads cell 0, and the indexed Cell property.
  int32_t cells[3] = {};
  Ref<Probe> hold_self;  // lets Vanish drop the last reference from inside a call
};

// The bindings are built once; each Bind ties a dispid and kind to a lambda that receives the
// object and the already converted arguments.
const ClassInfo& Probe::class_info() const noexcept {
  static const ClassInfo info{
      "Probe",
      &kProbeInterface,
      nullptr,
      {
          Bind<Probe>(kValue, kGet, [](Probe& p, CallArgs&) { return Variant::I4(p.cells[0]); }),
          Bind<Probe>(kDescribe, kMethod,
                      [](Probe&, CallArgs& a) {
                        // Arguments arrive converted, with omitted optionals filled from their
                        // declared defaults, so Describe(3) gives "3|Task|True".
                        return Variant::Text(std::to_string(a.I4(0)) + "|" + a.Text(1) + "|" +
                                             a[2].ToText());
                      }),
          Bind<Probe>(kStamp, kMethod,
                      [](Probe&, CallArgs& a) {
                        // Writes through the by-reference argument into the caller's storage.
                        a.SetRef(0, Variant::Date(date::FromCivil(2026, 4, 12, 8, 51, 34)));
                        return Variant();
                      }),
          Bind<Probe>(kSwap, kMethod,
                      [](Probe&, CallArgs& a) {
                        // The old value is copied before SetRef replaces it and is then returned,
                        // so an object it held stays alive in the result.
                        Variant old = a[0];
                        a.SetRef(0, Variant::Text("swapped"));
                        return old;
                      }),
          Bind<Probe>(kCaption, kGet, [](Probe& p, CallArgs&) { return Variant::Text(p.caption); }),
          Bind<Probe>(kCaption, kLet,
                      [](Probe& p, CallArgs& a) {
                        p.caption = a.Text(0);
                        return Variant();
                      }),
          Bind<Probe>(kPartner, kGet,
                      [](Probe& p, CallArgs&) { return Variant::Object(p.partner); }),
          Bind<Probe>(kPartner, kSet,
                      [](Probe& p, CallArgs& a) {
                        // Stores a reference to the passed object, or null.
                        p.partner = a.Obj(0);
                        return Variant();
                      }),
          Bind<Probe>(kExplode, kMethod,
                      [](Probe&, CallArgs&) -> Variant {
                        // The thrown error's number, source, description, help file and help
                        // context become the caller's exception record.
                        throw Error(static_cast<int32_t>(0x80040002u), "Probe.Explode",
                                    "It blew up", "probe.chm", 42);
                      }),
          Bind<Probe>(kTwice, kMethod,
                      [](Probe&, CallArgs& a) { return Variant::I4(2 * a.I4(0)); }),
          Bind<Probe>(kItems, kMethod,
                      [](Probe&, CallArgs&) {
                        // An enumerator over two values, handed out as a dispatch object.
                        auto e = MakeRef<Enumerator>(
                            std::vector<Variant>{Variant::I4(1), Variant::Text("two")});
                        return Variant::Object(e.AsDispatch());
                      }),
          Bind<Probe>(kCell, kGet,
                      [](Probe& p, CallArgs& a) { return Variant::I4(p.cells[a.I4(0)]); }),
          Bind<Probe>(kCell, kLet,
                      [](Probe& p, CallArgs& a) {
                        // The value is the last argument, after the optional index.
                        p.cells[a.I4(0)] = a.I4(1);
                        return Variant();
                      }),
          Bind<Probe>(kVanish, kMethod,
                      [](Probe& p, CallArgs&) {
                        p.hold_self = nullptr;  // the caller holds no reference of its own
                        // Caption is read after the last reference was dropped; the call keeps the
                        // object alive until it returns, as ACallMayDropTheLastReference checks.
                        return Variant::Text(p.caption);
                      }),
      },
  };
  return info;
}

// What one call through the C function table gave back.
struct Outcome {
  // The code Invoke returned, whatever its kind.
  int32_t hr;
  Variant result;
  zep_excepinfo ex{};

  Outcome() = default;
  // Not copyable, so the exception record is cleared once, by the destructor.
  Outcome(const Outcome&) = delete;
  ~Outcome() { zep_excepinfo_clear(&ex); }
};

// Calls `d` with the arguments given as C variants (borrowed, as a caller passes them).
void CallC(zep_dispatch* d, int32_t dispid, uint16_t flags, std::vector<zep_variant> args,
           Outcome* out) {
  zep_variant result{};
  out->hr = d->vtbl->Invoke(d, dispid, flags, args.data(), static_cast<uint32_t>(args.size()),
                            &result, &out->ex);
  // Adopt takes over the returned value, so it is released together with the Outcome.
  out->result = Variant::Adopt(&result);
}

void Call(zep_dispatch* d, int32_t dispid, uint16_t flags, const std::vector<Variant>& args,
          Outcome* out) {
  std::vector<zep_variant> raw;
  // raw() gives C views of the variants without passing ownership; args keeps them alive for the
  // call.
  for (const auto& a : args) raw.push_back(a.raw());
  CallC(d, dispid, flags, raw, out);
}

class DispatchTest : public LiveObjectCheck {
 protected:
  // The C function table of the fixture's probe, which probe_ keeps alive.
  zep_dispatch* probe() { return probe_->dispatch(); }
  Ref<Probe> probe_ = MakeRef<Probe>();
};

TEST_F(DispatchTest, NamesResolveWithoutRegardToCase) {
  int32_t id = 0;
  // Name lookup ignores case; an unknown name sets the id to -1, and a null name is rejected with
  // its own code.
  EXPECT_EQ(probe()->vtbl->GetIDsOfNames(probe(), "dEsCrIbE", &id), 0);
  EXPECT_EQ(id, kDescribe);
  EXPECT_EQ(probe()->vtbl->GetIDsOfNames(probe(), "Nonexistent", &id), err::kUnknownName);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(probe()->vtbl->GetIDsOfNames(probe(), nullptr, &id), err::kPointer);
}

TEST_F(DispatchTest, UnknownIdIsMemberNotFound) {
  Outcome o;
  // 999 is not one of the probe's ids.
  Call(probe(), 999, kMethod, {}, &o);
  EXPECT_EQ(o.hr, err::kMemberNotFound);
  // A value written to a property that can only be read is no member either.
  Outcome put;
  // Value has only a read, so a write finds no member.
  Call(probe(), kValue, kLet, {Variant::I4(1)}, &put);
  EXPECT_EQ(put.hr, err::kMemberNotFound);
}

struct ArgsCase {
  // Also the suffix of the instantiated test's name.
  const char* name;
  std::vector<Variant> args;
  int32_t hr;
  std::string text;  // Describe's result when hr is S_OK
};

class DescribeArgsTest : public testing::TestWithParam<ArgsCase> {};

TEST_P(DescribeArgsTest, ConvertsChecksAndFillsDefaults) {
  const ArgsCase& c = GetParam();
  Ref<Probe> probe = MakeRef<Probe>();
  Outcome o;
  // Method and read flags together still reach Describe.
  Call(probe->dispatch(), kDescribe, kMethod | kGet, c.args, &o);
  EXPECT_EQ(o.hr, c.hr);
  if (c.hr == 0) {
    EXPECT_EQ(o.result, Variant::Text(c.text));
  }
}

// Cases cover omitted and explicitly missing optionals, conversion to the declared types and each
// refusal: " 4 " becomes 4, 7 becomes "7" and "0" becomes False, a Missing in the required Count
// counts as too few, and "yes" is not a Boolean.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DescribeArgsTest,
    testing::Values(
        ArgsCase{"AllGiven",
                 {Variant::I4(3), Variant::Text("Job"), Variant::Bool(false)},
                 0,
                 "3|Job|False"},
        ArgsCase{"TrailingOptionalsOmitted", {Variant::I4(3)}, 0, "3|Task|True"},
        ArgsCase{"LastOptionalOmitted", {Variant::I4(3), Variant::Text("Job")}, 0, "3|Job|True"},
        ArgsCase{"ExplicitlyMissing",
                 {Variant::I4(3), Variant::Missing(), Variant::Bool(false)},
                 0,
                 "3|Task|False"},
        ArgsCase{"AllOptionalsMissing",
                 {Variant::I4(3), Variant::Missing(), Variant::Missing()},
                 0,
                 "3|Task|True"},
        ArgsCase{"ConvertedToDeclaredTypes",
                 {Variant::Text(" 4 "), Variant::I4(7), Variant::Text("0")},
                 0,
                 "4|7|False"},
        ArgsCase{"TooFew", {}, err::kBadParamCount, ""},
        ArgsCase{"RequiredMissing", {Variant::Missing()}, err::kBadParamCount, ""},
        ArgsCase{"TooMany",
                 {Variant::I4(3), Variant::Text("a"), Variant::Bool(true), Variant::I4(4)},
                 err::kBadParamCount,
                 ""},
        ArgsCase{"TextForANumber", {Variant::Text("abc")}, err::kDispTypeMismatch, ""},
        ArgsCase{"NullForANumber", {Variant::Null()}, err::kDispTypeMismatch, ""},
        ArgsCase{"NotABoolean",
                 {Variant::I4(1), Variant::Text("x"), Variant::Text("yes")},
                 err::kDispTypeMismatch,
                 ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DispatchTest, ByReferenceDateIsWrittenThrough) {
  // Starts at 1.0 so that the write-through is visible.
  double when = 1.0;
  zep_variant arg{};
  arg.vt = ZEP_VT_BYREF | ZEP_VT_DATE;
  arg.byref = &when;
  Outcome o;
  CallC(probe(), kStamp, kMethod, {arg}, &o);
  EXPECT_EQ(o.hr, 0);
  EXPECT_EQ(when, date::FromCivil(2026, 4, 12, 8, 51, 34));
  EXPECT_TRUE(o.result.IsEmpty());  // a method with no result leaves EMPTY

  // Passed by value, the parameter is a copy that the member may change alone.
  Outcome by_value;
  // By value the date is a private copy: the call still succeeds and nothing outside changes.
  Call(probe(), kStamp, kMethod, {Variant::Date(1.0)}, &by_value);
  EXPECT_EQ(by_value.hr, 0);
}

TEST_F(DispatchTest, ByReferenceVariantReleasesWhatItReplaces) {
  Ref<Probe> other = MakeRef<Probe>();
  // watch follows the object without keeping it alive.
  WeakRef<Probe> watch(other);
  zep_variant held{};
  held.vt = ZEP_VT_DISPATCH;
  held.pdispVal = other.AsDispatch().Detach();  // the variant owns this reference
  // Drops the test's own reference, so only held keeps the object alive.
  other = nullptr;

  zep_variant arg{};
  arg.vt = ZEP_VT_BYREF | ZEP_VT_VARIANT;
  arg.byref = &held;
  {
    Outcome o;
    CallC(probe(), kSwap, kMethod, {arg}, &o);
    EXPECT_EQ(o.hr, 0);
    ASSERT_EQ(held.vt, ZEP_VT_BSTR);
    EXPECT_STREQ(held.bstrVal, "swapped");
    // The old object came back as the result, so it is still alive here.
    ASSERT_TRUE(o.result.IsObject());
    // Still alive, held only by the result.
    EXPECT_TRUE(watch.Lock());
  }
  // The Outcome is gone, nothing holds the object, and it has been destroyed.
  EXPECT_FALSE(watch.Lock());
  // held now owns the "swapped" text.
  zep_variant_clear(&held);
}

TEST_F(DispatchTest, PropertyWritesFallBackOnEachOther) {
  // Caption has only a value write: a reference write reaches it.
  for (uint16_t flags : {kLet, kSet}) {
    Outcome put;
    std::string text = flags == kLet ? "by value" : "by reference";
    Call(probe(), kCaption, flags, {Variant::Text(text)}, &put);
    EXPECT_EQ(put.hr, 0);
    EXPECT_TRUE(put.result.IsEmpty());
    Outcome get;
    Call(probe(), kCaption, kGet, {}, &get);
    EXPECT_EQ(get.result, Variant::Text(text));
  }
  // Partner has only a reference write: a value write reaches it.
  Ref<Probe> partner = MakeRef<Probe>();
  Outcome put;
  // Written by value, yet it reaches Partner's reference write.
  Call(probe(), kPartner, kLet, {Variant::Object(partner.AsDispatch())}, &put);
  EXPECT_EQ(put.hr, 0);
  Outcome get;
  Call(probe(), kPartner, kGet, {}, &get);
  EXPECT_EQ(get.result, Variant::Object(partner.AsDispatch()));
}

TEST_F(DispatchTest, PropertyWriteTakesTheValueLastAndDefaultsTheIndex) {
  struct Write {
    std::vector<Variant> args;
    int index;
    int32_t value;
  };
  // A lone argument is the value and the index defaults to 0; two arguments give index 2 and value
  // 9; an explicit Missing index also takes the default 0.
  for (const Write& w :
       {Write{{Variant::I4(7)}, 0, 7}, Write{{Variant::I4(2), Variant::I4(9)}, 2, 9},
        Write{{Variant::Missing(), Variant::I4(5)}, 0, 5}}) {
    Outcome put;
    Call(probe(), kCell, kLet, w.args, &put);
    EXPECT_EQ(put.hr, 0);
    EXPECT_EQ(probe_->cells[w.index], w.value);
  }
  Outcome get;
  Call(probe(), kCell, kGet, {Variant::I4(2)}, &get);
  EXPECT_EQ(get.result, Variant::I4(9));
  Outcome none;
  // Without the value the write has too few arguments.
  Call(probe(), kCell, kLet, {}, &none);
  EXPECT_EQ(none.hr, err::kBadParamCount);
}

TEST_F(DispatchTest, ThrownErrorFillsTheWholeExceptionRecord) {
  Outcome o;
  Call(probe(), kExplode, kMethod, {}, &o);
  // A thrown error yields the exception code as hr, and the error's own number appears as scode.
  EXPECT_EQ(o.hr, err::kException);
  EXPECT_EQ(o.ex.scode, static_cast<int32_t>(0x80040002u));
  EXPECT_STREQ(o.ex.source, "Probe.Explode");
  EXPECT_STREQ(o.ex.description, "It blew up");
  EXPECT_STREQ(o.ex.helpfile, "probe.chm");
  EXPECT_EQ(o.ex.helpcontext, 42u);
  EXPECT_TRUE(o.result.IsEmpty());

  // Without a record the caller still learns that the call failed.
  zep_variant result{};
  // Without a record passed the code is the same.
  EXPECT_EQ(probe()->vtbl->Invoke(probe(), kExplode, kMethod, nullptr, 0, &result, nullptr),
            err::kException);

  // The record and the result are only written, never read: a caller need not
  // clear them first.
  zep_excepinfo junk;
  std::memset(&junk, 0xA5, sizeof junk);
  std::memset(&result, 0xA5, sizeof result);
  EXPECT_EQ(probe()->vtbl->Invoke(probe(), kExplode, kMethod, nullptr, 0, &result, &junk),
            err::kException);
  // The result is set to EMPTY even on failure.
  EXPECT_EQ(result.vt, ZEP_VT_EMPTY);
  EXPECT_STREQ(junk.description, "It blew up");
  zep_excepinfo_clear(&junk);
}

TEST_F(DispatchTest, DeclaredButUnboundMemberNamesItself) {
  Outcome o;
  Call(probe(), kUnfinished, kMethod, {}, &o);
  EXPECT_EQ(o.hr, err::kException);
  // The record's description names class and member, as "Probe.Unfinished".
  EXPECT_EQ(o.ex.scode, err::kNotImpl);
  EXPECT_THAT(o.ex.description, HasSubstr("Probe.Unfinished"));
}

TEST_F(DispatchTest, EnumeratorAnswersSFalsePastTheEnd) {
  Outcome items;
  Call(probe(), kItems, kMethod, {}, &items);
  ASSERT_EQ(items.hr, 0);
  // Borrowed from items.result, which keeps the enumerator alive.
  zep_dispatch* e = items.result.raw().pdispVal;
  std::vector<Variant> seen;
  for (int i = 0; i < 2; ++i) {
    Outcome next;
    // On the enumerator, id 1 gives the next item, 2 skips a count, 3 resets and 4 clones.
    Call(e, 1, kMethod, {}, &next);
    EXPECT_EQ(next.hr, 0);
    seen.push_back(next.result);
  }
  EXPECT_EQ(seen, (std::vector<Variant>{Variant::I4(1), Variant::Text("two")}));
  Outcome end;
  Call(e, 1, kMethod, {}, &end);
  // Past the end the answer is the success code 1 with an empty result.
  EXPECT_EQ(end.hr, kSFalse);
  EXPECT_TRUE(end.result.IsEmpty());

  // Reset starts over; a clone keeps its own position; ForEach walks what is left.
  Outcome reset, skip, clone;
  // Reset and then skip 1 leave the position on "two", and the clone starts from there.
  Call(e, 3, kMethod, {}, &reset);
  Call(e, 2, kMethod, {Variant::I4(1)}, &skip);
  Call(e, 4, kMethod, {}, &clone);
  std::vector<Variant> rest;
  ForEach(clone.result.ToObject(), [&](const Variant& v) { rest.push_back(v); });
  EXPECT_EQ(rest, std::vector<Variant>{Variant::Text("two")});
  Outcome after_clone;
  // Walking the clone did not move the original, which still yields "two".
  Call(e, 1, kMethod, {}, &after_clone);
  EXPECT_EQ(after_clone.result, Variant::Text("two"));

  Outcome bad_skip;
  // A negative skip count is refused through the exception record.
  Call(e, 2, kMethod, {Variant::I4(-1)}, &bad_skip);
  EXPECT_EQ(bad_skip.hr, err::kException);
  EXPECT_EQ(bad_skip.ex.scode, err::kInvalidArgument);
}

TEST_F(DispatchTest, CallsFromAnotherThreadAreRefused) {
  int32_t invoke_hr = 0, names_hr = 0, advise_hr = 0;
  zep_variant result;
  // Any leftover type tag, which the refused call must overwrite.
  result.vt = 0xFFFF;  // whatever the caller had there
  // The probe belongs to the thread that made it; invoke, name lookup and advise from another
  // thread are each refused.
  std::thread other([&] {
    invoke_hr = probe()->vtbl->Invoke(probe(), kCaption, kGet, nullptr, 0, &result, nullptr);
    int32_t id = 0;
    names_hr = probe()->vtbl->GetIDsOfNames(probe(), "Caption", &id);
    uint32_t cookie = 0;
    advise_hr = zep_advise(probe(), probe(), &cookie);
  });
  other.join();
  EXPECT_EQ(invoke_hr, err::kWrongThread);
  EXPECT_EQ(result.vt, ZEP_VT_EMPTY);  // safe to clear after the refusal
  EXPECT_EQ(names_hr, err::kWrongThread);
  EXPECT_EQ(advise_hr, err::kWrongThread);
}

TEST_F(DispatchTest, ACallMayDropTheLastReference) {
  // A raw pointer, because only hold_self will own the object.
  Probe* raw = probe_.get();
  raw->caption = "still here";
  raw->hold_self = probe_;
  probe_ = nullptr;  // only the object itself keeps it alive now
  Outcome o;
  // Vanish drops hold_self inside the call, and the result still carries the caption.
  Call(raw->dispatch(), kVanish, kMethod, {}, &o);
  EXPECT_EQ(o.hr, 0);
  EXPECT_EQ(o.result, Variant::Text("still here"));
}

TEST_F(DispatchTest, DefaultMemberGivesAnObjectsValue) {
  probe_->cells[0] = 17;
  Variant obj = Variant::Object(probe_.AsDispatch());
  // Converting an object variant reads its default member Value, which returns cells[0], here 17.
  EXPECT_EQ(obj.ToI4(), 17);
  EXPECT_EQ(obj.ToText(), "17");
}

// DispatchPtr turns failures of a call into the runtime's errors.
TEST_F(DispatchTest, DispatchPtrReportsRuntimeErrors) {
  // DispatchPtr maps call failures to runtime numbers and quotes the member name in the
  // description; an error raised by the member keeps its own number and text, and a null
  // DispatchPtr gives the object-not-set number.
  DispatchPtr p = probe_.AsDispatch();
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t number;
    const char* in_description;
  };
  const Case cases[] = {
      {"unknown name", [&] { p.Call("Nope"); }, err::kNotSupported, "'Nope'"},
      {"too few", [&] { p.Call("Describe"); }, err::kWrongArgCount, "'Describe'"},
      {"mismatch", [&] { p.Call("Twice", {Variant::Text("x")}); }, err::kTypeMismatch, "'Twice'"},
      {"raised", [&] { p.Call("Explode"); }, static_cast<int32_t>(0x80040002u), "It blew up"},
      {"null object", [] { DispatchPtr().Call("Any"); }, err::kObjectNotSet, ""},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only when no Error was thrown.
      ADD_FAILURE() << c.what << " succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number) << c.what;
      EXPECT_THAT(e.description(), HasSubstr(c.in_description)) << c.what;
    }
  }
  // Names are matched without case here too, and 21 doubles to 42.
  EXPECT_EQ(p.Call("twice", {Variant::I4(21)}), Variant::I4(42));
  p.Put("Caption", Variant::Text("put"));
  EXPECT_EQ(p.Get("Caption"), Variant::Text("put"));
}

TEST(TypeLibraryTest, ListsMembersInTableOrder) {
  // Registers the probe interface once per process, however often the test runs.
  static bool registered = [] {
    RegisterInterface(&kProbeInterface);
    return true;
  }();
  ASSERT_TRUE(registered);
  zep_member_info m{};
  // Interface names are looked up without regard to case; row 1 is Describe.
  ASSERT_EQ(zep_typelib_member("_probe", 1, &m), 0);
  EXPECT_STREQ(m.name, "Describe");
  EXPECT_EQ(m.dispid, kDescribe);
  EXPECT_EQ(m.kind, kMethod);
  EXPECT_EQ(m.param_count, 3);
  EXPECT_EQ(m.optional_count, 2);
  // One past the last row answers 1.
  EXPECT_EQ(zep_typelib_member("_Probe", kProbeInterface.members.size(), &m), kSFalse);
  // An unknown interface gives this fixed failure code, unlike the 1 for one past the end.
  EXPECT_EQ(zep_typelib_member("_NoSuchInterface", 0, &m), static_cast<int32_t>(0x8002802Bu));
}

}  // namespace
}  // namespace zep
