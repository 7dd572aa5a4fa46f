// Tests of member rows: a class declared with rows bound to its member
// functions is called late-bound through the C function table, the way hosts
// call it, to show that each row converts arguments and results by the
// function's signature, fills defaults, hands by-reference dates back and
// names the object it expected.
#include "platform/automation/members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/enumerator.h"
#include "test_util.h"

namespace zep {

class Sample;
inline const char* AutomationName(const Sample*) { return "Sample"; }

// Sample's member functions are bound into the row table below, which needs the complete class, so
// class_info is only declared here and is defined after the interface built from those rows.
class Sample : public Object {
 public:
  const ClassInfo& class_info() const noexcept override;

  // Each argument is joined with a bar, so a count of 3, the name Task and true give "3|Task|yes".
  std::string Describe(int32_t count, const std::string& name, bool enabled) {
    return std::to_string(count) + "|" + name + "|" + (enabled ? "yes" : "no");
  }
  // Moves the start a day on and the finish two, then fails when asked to.
  bool Window(bool fail, double* start, double* finish) {
    *start += 1;
    *finish += 2;
    // The dates have already been moved when this throws, so the test can check that they come
    // back on failure too; the number given here is the one the caller finds in the exception's
    // scode.
    if (fail) throw Error(static_cast<int32_t>(0x80040002u), "Sample.Window", "asked to fail");
    return true;
  }
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }
  Ref<Sample> Buddy() { return buddy_; }
  void SetBuddy(const Ref<Sample>& v) { buddy_ = v; }
  Variant Echo(const Variant& v) { return v; }
  int32_t Twice(int32_t n) { return 2 * n; }

 private:
  std::string caption_;
  Ref<Sample> buddy_;
};

namespace {

// Each row binds an id and parameter names to a member function; Opt marks a parameter optional,
// with an optional default text. A property's Get row and its Let or Set row share one id (3 and
// 4). The Custom row states its parameter and result types itself, as it has no signature to take
// them from.
constexpr MemberInfo kSampleMembers[] = {
    Method<&Sample::Describe>("Describe", 1,
                              {"Count", Opt("Name", "Task"), Opt("Enabled", "True")}),
    Method<&Sample::Window>("Window", 2, {"Fail", Opt("StartTime"), Opt("FinishTime")}),
    Get<&Sample::Caption>("Caption", 3),
    Let<&Sample::SetCaption>("Caption", 3),
    Get<&Sample::Buddy>("Buddy", 4),
    Set<&Sample::SetBuddy>("Buddy", 4),
    Method<&Sample::Echo>("Echo", 5, {"Value"}),
    Custom<Sample,
           [](Sample& s, CallArgs& a) {
             // This status becomes the result code of Invoke in place of 0, as the last member
             // test checks.
             a.set_status(1);
             return Variant::I4(s.Twice(a.I4(0)));
           }>("TwiceFalse", 6, kMethod, {{"N", ZEP_VT_I4}}, ZEP_VT_I4),
};

// The types a row declares come from the bound function's signature.
static_assert(kSampleMembers[0].params[0].vt == ZEP_VT_I4);
static_assert(kSampleMembers[0].params[1].vt == ZEP_VT_BSTR);
static_assert(kSampleMembers[0].params[2].vt == ZEP_VT_BOOL);
static_assert(kSampleMembers[0].result_vt == ZEP_VT_BSTR);
// A double pointer is declared as a date passed by reference.
static_assert(kSampleMembers[1].params[1].vt == ZEP_VT_DATE && kSampleMembers[1].params[1].byref);
// The Let row takes the setter's single argument, and its void result is declared empty.
static_assert(kSampleMembers[3].params.size() == 1 && kSampleMembers[3].result_vt == ZEP_VT_EMPTY);
// A Ref<Sample> parameter is declared as a dispatch object.
static_assert(kSampleMembers[5].params[0].vt == ZEP_VT_DISPATCH);
static_assert(kSampleMembers[6].result_vt == ZEP_VT_VARIANT);
// IdOf finds a row's id by name at compile time.
static_assert(IdOf(kSampleMembers, "Window") == 2);

const InterfaceInfo kSampleInterface{"_Sample", "{5A3C0E21-7B4D-4F68-9A1E-2C3D4E5F6071}",
                                     InterfaceInfo::Rows(kSampleMembers)};

}  // namespace

// Built once, on the first call, from the interface above.
const ClassInfo& Sample::class_info() const noexcept {
  static const ClassInfo info{"Sample", &kSampleInterface, nullptr, {}};
  return info;
}

namespace {

class MemberRows : public test::LiveObjectCheck {
 protected:
  // Calls through the C function table; the result code and the exception's
  // number (0 when none) come back.
  int32_t Call(const Ref<Sample>& s, int32_t dispid, uint16_t flags, std::vector<zep_variant> args,
               Variant* result = nullptr, int32_t* scode = nullptr) {
    zep_dispatch* d = s->dispatch();
    zep_variant r{};
    // Zeroed so that scode reads 0 when the call raises no exception.
    zep_excepinfo ex{};
    int32_t hr =
        d->vtbl->Invoke(d, dispid, flags, args.data(), static_cast<uint32_t>(args.size()), &r, &ex);
    if (scode != nullptr) *scode = ex.scode;
    zep_excepinfo_clear(&ex);
    // Adopt takes ownership of the raw result, so it is released when got is destroyed.
    Variant got = Variant::Adopt(&r);
    if (result != nullptr) *result = got;
    // By-reference arguments point at the caller's own storage, so only by-value ones, which this
    // vector owns, are cleared.
    for (zep_variant& a : args) {
      if ((a.vt & ZEP_VT_BYREF) == 0) zep_variant_clear(&a);
    }
    return hr;
  }
  // Detach hands the raw variant to the argument vector, which Call clears after the call.
  static zep_variant Own(Variant v) { return v.Detach(); }
};

TEST_F(MemberRows, ArgumentsConvertByTheSignatureAndOmittedOnesTakeTheirDefaults) {
  struct Case {
    std::vector<Variant> args;
    const char* want;
  };
  // The text "7" converts to the I4 count, an I4 of 0 converts to false and so to "no", and both
  // an omitted name and a Missing one take the default Task.
  const std::vector<Case> cases = {
      {{Variant::I4(3)}, "3|Task|yes"},
      {{Variant::Text("7"), Variant::Text("Link")}, "7|Link|yes"},
      {{Variant::I4(1), Variant::Text("x"), Variant::I4(0)}, "1|x|no"},
      {{Variant::I4(2), Variant::Missing(), Variant::Bool(false)}, "2|Task|no"},
  };
  auto s = MakeRef<Sample>();
  for (const Case& c : cases) {
    std::vector<zep_variant> args;
    for (const Variant& v : c.args) args.push_back(Own(v));
    Variant r;
    ASSERT_EQ(Call(s, 1, kMethod, std::move(args), &r), 0) << c.want;
    EXPECT_EQ(r.ToText(), c.want);
  }
}

TEST_F(MemberRows, CallsThatDoNotFitTheSignatureFail) {
  auto s = MakeRef<Sample>();
  // Count has no default, so a call with no arguments has too few.
  EXPECT_EQ(Call(s, 1, kMethod, {}), err::kBadParamCount);
  // The text "many" cannot become the I4 count.
  EXPECT_EQ(Call(s, 1, kMethod, {Own(Variant::Text("many"))}), err::kDispTypeMismatch);
}

TEST_F(MemberRows, ByReferenceDatesComeBackAfterSuccessAndAfterFailure) {
  auto s = MakeRef<Sample>();
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    double start = 100, finish = 200;
    zep_variant a_start{};
    a_start.vt = ZEP_VT_DATE | ZEP_VT_BYREF;
    a_start.byref = &start;
    // Copied for its type, then pointed at the finish date.
    zep_variant a_finish = a_start;
    a_finish.byref = &finish;
    Variant r;
    int32_t scode = 0;
    int32_t hr = Call(s, 2, kMethod, {Own(Variant::Bool(fail)), a_start, a_finish}, &r, &scode);
    if (fail) {
      EXPECT_EQ(hr, err::kException);
      EXPECT_EQ(scode, static_cast<int32_t>(0x80040002u));
    } else {
      EXPECT_EQ(hr, 0);
      EXPECT_TRUE(r.ToBool());
    }
    // Start 100 becomes 101 and finish 200 becomes 202, whether or not Window threw.
    EXPECT_EQ(start, 101);
    EXPECT_EQ(finish, 202);
  }
  // Omitted, they start from the empty date and nothing is written anywhere.
  Variant r;
  EXPECT_EQ(Call(s, 2, kMethod, {Own(Variant::Bool(false))}, &r), 0);
}

TEST_F(MemberRows, PropertiesReadWhatTheirWritesLeft) {
  auto s = MakeRef<Sample>();
  // The I4 42 converts to text for the string setter, and the getter then reads "42".
  ASSERT_EQ(Call(s, 3, kLet, {Own(Variant::I4(42))}), 0);
  Variant r;
  ASSERT_EQ(Call(s, 3, kGet, {}, &r), 0);
  EXPECT_EQ(r.ToText(), "42");
  EXPECT_EQ(s->Caption(), "42");
}

TEST_F(MemberRows, AnObjectArgumentMustBeOfTheClassTheFunctionTakes) {
  auto s = MakeRef<Sample>();
  auto other = MakeRef<Sample>();
  ASSERT_EQ(Call(s, 4, kSet, {Own(Variant::Object(other.AsDispatch()))}), 0);
  EXPECT_EQ(s->Buddy().get(), other.get());

  // An Enumerator is not a Sample, so the Set row refuses it with an exception whose scode is the
  // type mismatch code.
  auto stranger = MakeRef<Enumerator>(std::vector<Variant>{});
  int32_t scode = 0;
  EXPECT_EQ(Call(s, 4, kSet, {Own(Variant::Object(stranger.AsDispatch()))}, nullptr, &scode),
            err::kException);
  EXPECT_EQ(scode, err::kTypeMismatch);
  EXPECT_EQ(s->Buddy().get(), other.get()) << "a refused write changes nothing";

  // A null dispatch object is accepted and clears the buddy.
  ASSERT_EQ(Call(s, 4, kSet, {Own(Variant::Object(DispatchPtr()))}), 0);
  EXPECT_FALSE(s->Buddy());
  s->SetBuddy(nullptr);
}

TEST_F(MemberRows, VariantsPassThroughAndCustomRowsSetTheSuccessCode) {
  auto s = MakeRef<Sample>();
  Variant r;
  // A Null argument passes through the Variant parameter and result unchanged.
  ASSERT_EQ(Call(s, 5, kMethod, {Own(Variant::Null())}, &r), 0);
  EXPECT_TRUE(r.IsNull());
  // The custom row's status 1 comes back as the result code, and 21 doubles to 42.
  EXPECT_EQ(Call(s, 6, kMethod, {Own(Variant::I4(21))}, &r), 1);
  EXPECT_EQ(r.ToI4(), 42);
}

TEST(ParamList, HoldsLongListsOutsideAndShortOnesInPlace) {
  static constexpr ParamInfo kMany[] = {{"A", ZEP_VT_I4},      {"B", ZEP_VT_I4}, {"C", ZEP_VT_I4},
                                        {"D", ZEP_VT_I4},      {"E", ZEP_VT_I4}, {"F", ZEP_VT_I4},
                                        {"G", ZEP_VT_I4, true}};
  // Built from a pointer and a count, it refers to kMany itself, so a copy begins at kMany too.
  constexpr ParamList outside(kMany, 7);
  static_assert(outside.size() == 7);
  EXPECT_STREQ(outside[6].name, "G");
  ParamList copy = outside;
  EXPECT_EQ(copy.begin(), kMany);

  // Short lists built from an initializer list are stored inside the list, so each copy has its
  // own storage.
  ParamList inside{{"X", ZEP_VT_BSTR}, {"Y", ZEP_VT_BOOL, true}};
  ParamList moved = inside;
  EXPECT_STREQ(moved[1].name, "Y");
  EXPECT_NE(moved.begin(), inside.begin()) << "a copy holds its own parameters";
  MemberInfo m{"M", 1, kMethod, inside};
  // Only Y has its third field set, so one parameter is required and one is optional.
  EXPECT_EQ(m.required_count(), 1u);
  EXPECT_EQ(m.optional_count(), 1u);
}

}  // namespace
}  // namespace zep
