// Tests of the script engine's own Array.prototype.join: every shape of
// array gives what the plain definition of join gives (a loop over the
// indices, written in the script itself as the reference), a huge sparse
// array is joined at once, and a huge array-like object is stopped by the
// time-out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/script/script_control.h"

namespace zep::script {
namespace {

// refJoin is join written out plainly. The length goes through >>> 0, and every index from 0 to
// length − 1 is read with a[k], so holes see the prototype and getters run. Only undefined and
// null add nothing. sparse() mixes holes, null, undefined, an object with its own toString, a
// non-enumerable element and a getter in an array of 5000. compare answers 'same', or else both
// lengths and the first 60 characters of each result.
constexpr const char* kReference = R"(
function refJoin(a, sep) {
  sep = sep === undefined ? ',' : String(sep);
  var len = a.length >>> 0, s = '';
  for (var k = 0; k < len; k++) {
    if (k > 0) s += sep;
    var v = a[k];
    if (v !== undefined && v !== null) s += String(v);
  }
  return s;
}
function sparse() {
  var a = new Array(5000);
  a[4000] = 'y'; a[0] = 'a'; a[10] = null; a[20] = undefined; a[4999] = 'z';
  a[30] = {toString: function () { return 'o'; }};
  Object.defineProperty(a, 40, {value: 'hidden', enumerable: false});
  Object.defineProperty(a, 50, {get: function () { return 'got'; }});
  return a;
}
function compare(a, sep) {
  var got = Array.prototype.join.call(a, sep), want = refJoin(a, sep);
  return got === want ? 'same' : 'got ' + got.length + ' [' + got.slice(0, 60) + '] want ' +
      want.length + ' [' + want.slice(0, 60) + ']';
}
)";

struct JoinCase {
  const char* array;      // an expression
  const char* separator;  // an expression
};

class ArrayJoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(ArrayJoinTest, GivesWhatTheDefinitionGives) {
  // A fresh control for each case, so a change one case makes to Array.prototype stays in that
  // case.
  auto sc = MakeRef<ScriptControl>();
  sc->SetLanguage("JScript");
  sc->AddCode(kReference);
  sc->AddCode(std::string("function check() { return compare(") + GetParam().array + ", " +
              GetParam().separator + "); }");
  EXPECT_EQ(sc->Run("check").ToText(), "same");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ArrayJoinTest,
    testing::Values(
        JoinCase{"[]", "undefined"}, JoinCase{"[1]", "'-'"}, JoinCase{"[1, 2, 3]", "undefined"},
        JoinCase{"[null, undefined, 0, '']", "';'"}, JoinCase{"[[1, 2], [3]]", "' '"},
        JoinCase{"['a', , 'c']", "''"}, JoinCase{"{length: 3, 0: 'x', 2: 'z'}", "'+'"},
        JoinCase{"'abc'", "'.'"}, JoinCase{"sparse()", "undefined"},
        JoinCase{"sparse()", "'\\u00e9\\u00e9'"}, JoinCase{"sparse()", "''"},
        JoinCase{"new Array(4097)", "'x'"},
        JoinCase{"(function () { var a = sparse(); a.length = 4500; return a; })()", "'|'"},
        JoinCase{"(function () { Array.prototype[7] = 'P'; return sparse(); })()", "','"},
        JoinCase{"(function () { var a = sparse();\n"
                 "  Object.setPrototypeOf(a, ['p0', 'p1']); return a; })()",
                 "','"},
        JoinCase{"(function () { var a = []; for (var i = 0; i < 5000; i++)\n"
                 "  a.push(i % 7 ? i : null); return a; })()",
                 "', '"}));

TEST(ArrayJoinTest, ToStringOfArraysUsesIt) {
  auto sc = MakeRef<ScriptControl>();
  sc->SetLanguage("JScript");
  sc->AddCode("function f() { return String([1, [2, 3], null]) + '|' + [].toString(); }");
  // Nested arrays join with commas and null adds nothing, so [1, [2, 3], null] gives '1,2,3,', and
  // an empty array gives the empty text.
  EXPECT_EQ(sc->Run("f").ToText(), "1,2,3,|");
}

TEST(ArrayJoinTest, HundredMillionElementSparseArrayIsJoined) {
  auto sc = MakeRef<ScriptControl>();
  sc->SetLanguage("JScript");
  // 100000001 holes need 100000000 separators, each one 'x'.
  sc->AddCode("function f() { return new Array(1e8 + 1).join('x').length; }");
  EXPECT_EQ(sc->Run("f"), Variant::I4(100000000));
}

TEST(ArrayJoinTest, TimeoutStopsAJoinOfAHugeArrayLikeObject) {
  auto sc = MakeRef<ScriptControl>();
  sc->SetLanguage("JScript");
  // Without the time-out this join would visit 4e9 indices; >>> 0 keeps that length because 4e9 is
  // below 2^32. After the time-out stops f, g must still run on the same control.
  sc->SetTimeout(50);
  sc->AddCode(
      "function f() { return Array.prototype.join.call({length: 4e9}, 'x').length; }\n"
      "function g() { return 'next'; }");
  try {
    sc->Run("f");
    ADD_FAILURE() << "not stopped";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), err::kTimeout) << e.description();
  }
  EXPECT_EQ(sc->Run("g"), Variant::Text("next"));
}

}  // namespace
}  // namespace zep::script
