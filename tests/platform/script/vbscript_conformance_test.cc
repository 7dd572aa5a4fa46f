// The VBScript language, one rule per row: each script defines Main (a
// bare body is wrapped in Function Main … End Function); the row says what
// Run("Main") returns, or the error number (and a part of the description)
// it raises. Rows are grouped by the rule they show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/automation/dates.h"
#include "platform/script/script_control.h"
#include "script_test_objects.h"

namespace zep::script {
namespace {

using test::ErrorOf;
using testing::HasSubstr;

// One table entry for the Conformance test: a row with error 0 must return `expected`, and any
// other row must raise that error number with `says` inside its description.
struct Row {
  // The label PrintTo shows for the row, also put in front of every failure message.
  const char* name;
  const char* code;
  Variant expected;       // when error == 0
  int32_t error = 0;      // the error Run raises
  const char* says = "";  // part of its description
};

// Builds a row that must succeed; error and says keep their defaults of 0 and "".
Row R(const char* name, const char* code, Variant v) { return Row{name, code, std::move(v)}; }
// Builds a row that must fail; `expected` stays Empty and is never read on the error path, and the
// default "" of `says` is a substring of any description, so only the number is checked.
Row E(const char* name, const char* code, int32_t number, const char* says = "") {
  return Row{name, code, Variant(), number, says};
}
// These shorthands pick the exact Variant kind, which the test checks apart from the value: I(3)
// is an Integer and L(3) a Long, so a row with one fails if the script gives the other.
Variant T(const char* s) { return Variant::Text(s); }
Variant I(int16_t v) { return Variant::I2(v); }
Variant L(int32_t v) { return Variant::I4(v); }
Variant D(double v) { return Variant::R8(v); }
Variant B(bool v) { return Variant::Bool(v); }

// Turns a row's code into a whole script: code that already defines Main is used as it is, and a
// bare body is wrapped.
std::string Script(const char* code) {
  std::string c = code;
  std::string lower = c;
  // Lower-cases a copy so that "SUB MAIN()" or "function main" is found too; the cast to unsigned
  // char keeps bytes above 127, such as those in the LenCountsCharacters row, valid for
  // std::tolower.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.find("function main") != std::string::npos ||
      lower.find("sub main") != std::string::npos) {
    return c;
  }
  // For example "Main = 1 + 2" becomes "Function Main()\nMain = 1 + 2\nEnd Function\n".
  return "Function Main()\n" + c + "\nEnd Function\n";
}

// gtest calls this to print a parameter, so failures and parameter listings show the row's name.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Conformance : public testing::TestWithParam<Row> {
 protected:
  // Runs before every row so that text made from numbers and dates follows the C locale; rows such
  // as DateToTextInCLocale expect "03/01/2024 14:05:00" whatever locale the machine uses.
  void SetUp() override { setenv("LC_ALL", "C", 1); }
};

// Each row gets its own ScriptControl and Gadget, so no code, globals or object changes carry over
// from one row to the next.
TEST_P(Conformance, Row) {
  const Row& row = GetParam();
  auto sc = MakeRef<ScriptControl>();
  auto gadget = MakeRef<test::Gadget>();
  // The host object that rows such as ForEachOverHostCollection, WithBlock, SetAndIs and
  // HostErrorCaught reach as G.
  sc->AddObject("G", gadget.AsDispatch());
  if (row.error == 0) {
    Variant got;
    // AddCode may fail as well as Run, because global code runs when it is added; FAIL() reports
    // the number and description and ends the test.
    try {
      sc->AddCode(Script(row.code));
      got = sc->Run("Main");
    } catch (const Error& e) {
      FAIL() << row.name << ": error " << e.number() << " " << e.description();
    }
    // Checking the type first pins widening rules: 32767 + 1 must come back as the Long 32768, not
    // as an Integer or a Double.
    EXPECT_EQ(got.vt(), row.expected.vt())
        << row.name << ": got " << (got.IsObject() ? "(object)" : got.ToText());
    EXPECT_EQ(got, row.expected) << row.name << ": got "
                                 << (got.IsObject() ? "(object)" : got.ToText());
    // Keeps the value path from going on to the error checks below.
    return;
  }
  // ErrorOf runs the lambda and returns the Error it throws; both calls are inside because a row's
  // error can come from compiling, from global code or from Main.
  Error e = ErrorOf([&] {
    sc->AddCode(Script(row.code));
    sc->Run("Main");
  });
  EXPECT_EQ(e.number(), row.error) << row.name << ": " << e.description();
  EXPECT_THAT(e.description(), HasSubstr(row.says)) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Operators, Conformance,
    testing::Values(
        R("IntegerPlusInteger", "Main = 1 + 2", I(3)),
        R("IntegerOverflowWidensToLong", "Main = 32767 + 1", L(32768)),
        R("LongOverflowWidensToDouble", "Main = 2147483647 + 1", D(2147483648.0)),
        R("NegativeLiteralIsInteger", "Main = TypeName(-32768)", T("Integer")),
        R("DivisionIsDouble", "Main = 7 / 2", D(3.5)),
        R("IntegerDivisionRoundsOperands", "Main = 7.6 \\ 2", L(4)),
        R("ModOfNegative", "Main = -7 Mod 3", I(-1)), R("PowerIsDouble", "Main = 2 ^ 10", D(1024)),
        R("UnaryMinusBindsLooserThanPower", "Main = -2 ^ 2", D(-4)),
        R("StringPlusStringConcatenates", "Main = \"1\" + \"2\"", T("12")),
        R("StringPlusNumberAdds", "Main = \"1\" + 2", D(3)),
        R("AmpersandJoinsNumbers", "Main = 1 & 2", T("12")),
        R("BooleanIsMinusOne", "Main = True + 0", I(-1)),
        R("BooleanPlusBooleanIsInteger", "Main = TypeName(True + True)", T("Integer")),
        R("AndOnNumbersIsBitwise", "Main = 12 And 10", I(8)),
        R("OrOnNumbersIsBitwise", "Main = 12 Or 3", I(15)),
        R("XorOnBooleans", "Main = True Xor False", B(true)),
        R("EqvAndImp", "Main = (True Eqv True) & (False Imp False) & (True Imp False)",
          T("TrueTrueFalse")),
        R("NotOnInteger", "Main = Not 0", I(-1)),
        R("NotBindsLooserThanComparison", "Main = Not 1 = 2", B(true)),
        R("ComparisonOfTexts", "Main = (\"a\" < \"b\") & (\"B\" < \"a\")", T("TrueTrue")),
        R("NumberAgainstNumericText", "Main = (5 = \"5\")", B(true)),
        R("CurrencyKeepsFourDecimals", "Main = TypeName(CCur(1.23456) * 2) & CCur(1.23456)",
          T("Currency1.2346")),
        R("ByteArithmeticWidens", "Main = TypeName(CByte(200) + CByte(100))", T("Integer")),
        R("SingleStaysSingle", "Main = TypeName(CSng(1.5) * 2)", T("Single")),
        E("DivisionByZero", "Main = 1 / 0", 11, "Division by zero"),
        E("IntegerDivisionByZero", "Main = 1 \\ 0", 11),
        E("TextThatIsNoNumber", "Main = \"abc\" * 2", 13, "Type mismatch"),
        E("CIntOverflow", "Main = CInt(40000)", 6, "Overflow"),
        E("CByteOverflow", "Main = CByte(-1)", 6)));

// Empty acts as 0 in arithmetic and as "" with &. Null spreads through arithmetic and comparisons,
// but & treats it as "". False And Null is False, True Or Null is True, and If Null takes Else.
// The VarTypes text is two literals that join into "0123811": Empty 0, Null 1, Integer 2, Long 3
// (70000 is too big for Integer), String 8, Boolean 11.
INSTANTIATE_TEST_SUITE_P(
    EmptyAndNull, Conformance,
    testing::Values(R("EmptyIsZeroInArithmetic", "Dim x\nMain = x + 5", I(5)),
                    R("EmptyIsEmptyTextInConcatenation", "Dim x\nMain = x & \"a\"", T("a")),
                    R("EmptyEqualsZeroAndEmptyText", "Dim x\nMain = (x = 0) & (x = \"\")",
                      T("TrueTrue")),
                    R("NullPropagatesThroughArithmetic", "Main = IsNull(Null + 1)", B(true)),
                    R("NullInConcatenationIsEmptyText", "Main = \"a\" & Null", T("a")),
                    R("NullComparisonIsNull", "Main = IsNull(Null = Null)", B(true)),
                    R("FalseAndNullIsFalse", "Main = False And Null", B(false)),
                    R("TrueOrNullIsTrue", "Main = True Or Null", B(true)),
                    R("IfNullTakesElse", "If Null Then\nMain = 1\nElse\nMain = 2\nEnd If", I(2)),
                    R("VarTypes",
                      "Dim e\nMain = VarType(e) & VarType(Null) & VarType(1) & VarType(70000) & "
                      "VarType(\"s\") & VarType(True)",
                      T("01238"
                        "11")),
                    E("NullToText", "Main = CStr(Null)", 94, "Invalid use of Null")));

// Arguments are ByRef unless marked, so Inc a raises a to 2. ByVal, or a lone argument in extra
// parentheses as in Inc (a), passes a copy and a stays 1, while Call Inc(a) passes by reference
// again. b = a copies the array, so b(0) = 2 leaves a(0) at 1 and gives "12". F(10) = 3628800 is
// too big for Integer and comes back as a Long. A Sub Main returns Empty.
INSTANTIATE_TEST_SUITE_P(
    Procedures, Conformance,
    testing::Values(
        R("ByRefIsTheDefault",
          "Sub Inc(x)\nx = x + 1\nEnd Sub\nFunction Main()\nDim a: a = 1\nInc a\nMain = a\nEnd "
          "Function",
          I(2)),
        R("ByValKeepsTheCallersValue",
          "Sub Inc(ByVal x)\nx = x + 1\nEnd Sub\nFunction Main()\nDim a: a = 1\nInc a\nMain = "
          "a\nEnd Function",
          I(1)),
        R("ParenthesesPassByValue",
          "Sub Inc(x)\nx = x + 1\nEnd Sub\nFunction Main()\nDim a: a = 1\nInc (a)\nMain = a\nEnd "
          "Function",
          I(1)),
        R("CallWithParentheses",
          "Sub Inc(x)\nx = x + 1\nEnd Sub\nFunction Main()\nDim a: a = 1\nCall Inc(a)\nMain = "
          "a\nEnd Function",
          I(2)),
        R("ByRefGlobal",
          "Dim g\nSub Setg(v)\nv = \"set\"\nEnd Sub\nFunction Main()\nSetg g\nMain = g\nEnd "
          "Function",
          T("set")),
        R("ArraysAreCopiedByValue",
          "Function Main()\nDim a(1), b\na(0) = 1\nb = a\nb(0) = 2\nMain = a(0) & b(0)\nEnd "
          "Function",
          T("12")),
        R("Recursion",
          "Function F(n)\nIf n <= 1 Then F = 1 Else F = n * F(n - 1)\nEnd Function\nFunction "
          "Main()\nMain = F(10)\nEnd Function",
          L(3628800)),
        R("ExitFunctionKeepsTheResult", "Main = 1\nExit Function\nMain = 2", I(1)),
        R("SubReturnsEmpty", "Sub Main()\nDim x: x = 1\nEnd Sub", Variant()),
        R("FunctionReturnsTrueAsMinusOne", "Main = True", B(true)),
        R("GlobalCodeRunsOnAdd", "Dim g\ng = 41\nFunction Main()\nMain = g + 1\nEnd Function",
          I(42)),
        R("GetRefCalls",
          "Function Twice(x)\nTwice = x * 2\nEnd Function\nFunction Main()\nDim f: Set f = "
          "GetRef(\"Twice\")\nMain = f(21)\nEnd Function",
          I(42)),
        E("WrongArgumentCount", "Sub S(a)\nEnd Sub\nFunction Main()\nS 1, 2\nEnd Function", 450),
        E("UndefinedProcedure", "Main = NoSuch(1)", 13),
        E("UndefinedUnderOptionExplicit",
          "Option Explicit\nFunction Main()\nMain = y\nEnd Function", 500, "'y'"),
        E("RaisedErrorKeepsItsNumber", "Err.Raise 1234, \"Mine\", \"my own\"", 1234, "my own")));

// For i = 5 To 1 never runs its body, so n stays Empty (joined as "") and i keeps its start value,
// giving "/5". After For i = 1 To 3, i is 4, one step past the end. Step 0.25 from 0 to 1 visits
// five values, including 1. Exit For leaves only the inner loop, so each of the 3 outer passes
// counts j = 1 once and n = 3. For Each over the number 5 raises 451.
INSTANTIATE_TEST_SUITE_P(
    Loops, Conformance,
    testing::Values(
        R("ForCountsUp", "Dim i, s\nFor i = 1 To 5\ns = s & i\nNext\nMain = s", T("12345")),
        R("ForNegativeStep", "Dim i, s\nFor i = 5 To 1 Step -2\ns = s & i\nNext\nMain = s",
          T("531")),
        R("ForFractionalStep",
          "Dim i, s\nFor i = 0 To 1 Step 0.25\ns = s & i & \";\"\nNext\nMain = s",
          T("0;0.25;0.5;0.75;1;")),
        R("ForNotEntered", "Dim i, n\nFor i = 5 To 1\nn = n + 1\nNext\nMain = n & \"/\" & i",
          T("/5")),
        R("ForCounterAfterLoop", "Dim i\nFor i = 1 To 3\nNext\nMain = i", I(4)),
        R("ExitForLeavesOneLoop",
          "Dim i, j, n\nFor i = 1 To 3\nFor j = 1 To 3\nIf j = 2 Then Exit For\nn = n + "
          "1\nNext\nNext\nMain = n",
          I(3)),
        R("DoWhile", "Dim n\nDo While n < 3\nn = n + 1\nLoop\nMain = n", I(3)),
        R("DoUntilAtEnd", "Dim n\nDo\nn = n + 1\nLoop Until n >= 3\nMain = n", I(3)),
        R("ExitDo", "Dim n\nDo\nn = n + 1\nIf n = 4 Then Exit Do\nLoop\nMain = n", I(4)),
        R("WhileWend", "Dim n\nWhile n < 2\nn = n + 1\nWend\nMain = n", I(2)),
        R("ForEachOverArray",
          "Dim x, s\nFor Each x In Array(1, \"b\", 3)\ns = s & x\nNext\nMain = s", T("1b3")),
        R("ForEachOverHostCollection",
          "Dim x, s\nFor Each x In G.Items()\ns = s & x\nNext\nMain = s", T("abc")),
        E("ForEachOverNumber", "Dim x\nFor Each x In 5\nNext", 451)));

// Select Case matches value lists, To ranges, Is comparisons and texts. ReDim Preserve grows a
// from 2 to 4 and keeps a(2) = "z", giving "4z". a(1, 2) = 7 plus UBound(a, 2) = 3 gives the Long
// 10. 2024 is a leap year, so the day before 1 March is the 29th. Execute works in Main's scope,
// so x = 42 and Eval gives 43, and ExecuteGlobal defines Two for the whole script. Dim a(2) allows
// indexes 0 to 2, so a(3) raises 9. A fixed-size array cannot be ReDim'd, which raises 10.
INSTANTIATE_TEST_SUITE_P(
    Statements, Conformance,
    testing::Values(
        R("SingleLineIfElse", "If 1 > 2 Then Main = \"a\" Else Main = \"b\"", T("b")),
        R("ElseIf",
          "Dim x: x = 2\nIf x = 1 Then\nMain = \"one\"\nElseIf x = 2 Then\nMain = "
          "\"two\"\nElse\nMain = \"other\"\nEnd If",
          T("two")),
        R("SelectList",
          "Select Case 3\nCase 1, 3: Main = \"odd\"\nCase Else: Main = \"else\"\nEnd Select",
          T("odd")),
        R("SelectRange",
          "Select Case 7\nCase 1 To 5: Main = \"low\"\nCase 6 To 9: Main = \"high\"\nEnd Select",
          T("high")),
        R("SelectIs",
          "Select Case 12\nCase Is < 10: Main = \"small\"\nCase Is >= 10: Main = \"big\"\nEnd "
          "Select",
          T("big")),
        R("SelectText",
          "Select Case \"b\"\nCase \"a\": Main = 1\nCase \"b\", \"c\": Main = 2\nEnd Select", I(2)),
        R("SelectElse", "Select Case 0\nCase 1: Main = 1\nCase Else\nMain = 9\nEnd Select", I(9)),
        R("ColonsAndContinuation", "Dim a: a = 1 + _\n  2: Main = a", I(3)),
        R("RemAndQuoteComments", "Rem a comment\nMain = 5 ' another", I(5)),
        R("StopDoesNothing", "Stop\nMain = 1", I(1)),
        E("GoToIsNotSupported", "GoTo Done", static_cast<int32_t>(0x800A03EAu), "GoTo"),
        E("GetObjectIsNotSupported", "Set Main = GetObject(\"x\")", 445, "CreateObject"),
        R("CaseInsensitive", "DIM X\nx = 3\nMAIN = X", I(3)),
        R("WithBlock", "With G\n.Description = \"changed\"\nMain = .Description\nEnd With",
          T("changed")),
        R("ReDimPreserve",
          "Dim a()\nReDim a(2)\na(2) = \"z\"\nReDim Preserve a(4)\nMain = UBound(a) & a(2)",
          T("4z")),
        R("TwoDimensions", "Dim a(2, 3)\na(1, 2) = 7\nMain = a(1, 2) + UBound(a, 2)", L(10)),
        R("ConstAndDateLiteral", "Const d = #2024-03-01#\nMain = Month(d) & \"/\" & Day(d - 1)",
          T("3/29")),
        R("SetAndIs", "Dim a, b\nSet a = G\nSet b = G\nMain = (a Is b) & (a Is Nothing)",
          T("TrueFalse")),
        R("ExecuteAndEval", "Dim x\nExecute \"x = 6 * 7\"\nMain = Eval(\"x + 1\")", I(43)),
        R("ExecuteGlobalDefines",
          "ExecuteGlobal \"Function Two()\" & vbCrLf & \"Two = 2\" & vbCrLf & \"End "
          "Function\"\nMain = Two()",
          I(2)),
        E("SubscriptOutOfRange", "Dim a(2)\nMain = a(3)", 9, "Subscript out of range"),
        E("NothingAsObject", "Dim o\nSet o = Nothing\nMain = o.Name", 91),
        E("FixedArrayReDim", "Dim a(2)\nReDim a(3)", 10)));

// Under On Error Resume Next a failing statement is skipped and Err keeps its number and
// description. In ResumeNextAcrossCalls, Bad has no handler of its own, so the error from
// CInt("x") leaves Bad and is resumed in Main, which reads 13 as a Long. In CalleeResumesItself,
// Inner's own handler lets it go on after Err.Raise 9. Err.Clear and On Error GoTo 0 both set
// Err.Number back to 0, and after GoTo 0 a new error reaches the caller.
INSTANTIATE_TEST_SUITE_P(
    ErrorHandling, Conformance,
    testing::Values(
        R("ResumeNextSetsErr",
          "On Error Resume Next\nDim x: x = 1 / 0\nMain = Err.Number & \" \" & Err.Description",
          T("11 Division by zero")),
        R("ResumeNextContinues", "On Error Resume Next\nMain = 1\nErr.Raise 5\nMain = Main + 1",
          I(2)),
        R("ResumeNextAcrossCalls",
          "Sub Bad()\nDim x: x = CInt(\"x\")\nMain2 = 1\nEnd Sub\nFunction Main()\nOn Error Resume "
          "Next\nBad\nMain = Err.Number\nEnd Function",
          L(13)),
        R("CalleeResumesItself",
          "Function Inner()\nOn Error Resume Next\nErr.Raise 9\nInner = \"went on\"\nEnd "
          "Function\nFunction Main()\nMain = Inner()\nEnd Function",
          T("went on")),
        R("ErrClear", "On Error Resume Next\nErr.Raise 5\nErr.Clear\nMain = Err.Number", L(0)),
        R("GoToZeroClears", "On Error Resume Next\nErr.Raise 5\nOn Error GoTo 0\nMain = Err.Number",
          L(0)),
        R("HostErrorCaught",
          "On Error Resume Next\nG.Fail 77, \"bad\"\nMain = Err.Number & Err.Source & "
          "Err.Description",
          T("77ZepTest.Gadgetbad")),
        E("GoToZeroStopsResuming", "On Error Resume Next\nOn Error GoTo 0\nErr.Raise 6", 6),
        E("HostErrorReachesCaller", "G.Fail 77, \"broken\"", 77, "broken")));

// Property Let doubles what it gets, so 21 reads back as 42. Property Set and Get keep the object
// that was passed in. Class_Initialize runs at New, and Me is the instance itself. A Default
// member lets c(4) call Item(4) = 12. Setting the only reference to Nothing runs Class_Terminate
// before Main reads log. Reading a Private member from outside raises 438, and New on an undefined
// class raises 506.
INSTANTIATE_TEST_SUITE_P(
    Classes, Conformance,
    testing::Values(
        R("PropertyGetLet",
          "Class Box\nPrivate v\nPublic Property Get Value\nValue = v\nEnd Property\n"
          "Public Property Let Value(x)\nv = x * 2\nEnd Property\nEnd Class\n"
          "Function Main()\nDim b: Set b = New Box\nb.Value = 21\nMain = b.Value\nEnd Function",
          I(42)),
        R("PropertySet",
          "Class Holder\nPrivate o\nPublic Property Set Obj(x)\nSet o = x\nEnd Property\n"
          "Public Property Get Obj\nSet Obj = o\nEnd Property\nEnd Class\n"
          "Function Main()\nDim h: Set h = New Holder\nSet h.Obj = G\nMain = "
          "h.Obj.Description\nEnd Function",
          T("A gadget")),
        R("InitializeAndMe",
          "Class C\nPublic Name\nSub Class_Initialize\nName = \"init\"\nEnd Sub\n"
          "Function Self\nSet Self = Me\nEnd Function\nEnd Class\n"
          "Function Main()\nDim c: Set c = New C\nMain = c.Self.Name & TypeName(c)\nEnd Function",
          T("initC")),
        R("DefaultMember",
          "Class C\nPublic Default Function Item(i)\nItem = i * 3\nEnd Function\nEnd Class\n"
          "Function Main()\nDim c: Set c = New C\nMain = c(4)\nEnd Function",
          I(12)),
        R("TerminateRuns",
          "Dim log\nClass C\nSub Class_Terminate\nlog = log & \"bye\"\nEnd Sub\nEnd Class\n"
          "Function Main()\nDim c: Set c = New C\nSet c = Nothing\nMain = log\nEnd Function",
          T("bye")),
        E("PrivateIsHidden",
          "Class C\nPrivate Secret\nEnd Class\nFunction Main()\nDim c: Set c = New C\nMain = "
          "c.Secret\nEnd Function",
          438, "Private"),
        E("UnknownClass", "Dim c: Set c = New Nope", 506)));

// In InStrForms, "hello" has its first l at 3, still 3 when searching from 3, text compare finds
// "ll" in "HeLLo" at 3, and InStrRev finds the last l at 4, giving "3334". StrComp with
// vbTextCompare ignores case, so "a" < "B" gives -1; binary compare puts 'a' (97) after 'B' (66)
// and gives 1. Len counts characters, so the 6 bytes of the UTF-8 text give 5. CInt rounds halves
// to even: 2.5 gives 2 and 3.5 gives 4. Hex(-1) is "FFFF" because -1 is a 16-bit Integer. In the
// Dictionary row, Exists(3.0) finds the key 3, Exists("B") is False under the default binary
// compare, and two keys give UBound 1.
INSTANTIATE_TEST_SUITE_P(
    Builtins, Conformance,
    testing::Values(
        R("StringFunctions",
          "Main = Left(\"abcdef\", 2) & Right(\"abcdef\", 2) & Mid(\"abcdef\", 3, 2) & "
          "UCase(\"x\") & LCase(\"Y\")",
          T("abefcdXy")),
        R("InStrForms",
          "Main = InStr(\"hello\", \"l\") & InStr(3, \"hello\", \"l\") & InStr(1, \"HeLLo\", "
          "\"ll\", 1) & InStrRev(\"hello\", \"l\")",
          T("3334")),
        R("ReplaceSplitJoin", "Main = Join(Split(Replace(\"a-b-c\", \"-\", \",\"), \",\"), \"+\")",
          T("a+b+c")),
        R("TrimSpaceString", "Main = \"[\" & Trim(\"  x \") & Space(2) & String(3, \"z\") & \"]\"",
          T("[x  zzz]")),
        R("StrCompAndReverse",
          "Main = StrComp(\"a\", \"B\", vbTextCompare) & StrComp(\"a\", \"B\") & "
          "StrReverse(\"abc\")",
          T("-11cba")),
        R("AscChr", "Main = Asc(\"A\") & Chr(66) & ChrW(8364)", T("65B\xE2\x82\xAC")),
        R("LenCountsCharacters", "Main = Len(\"h\xC3\xA9llo\")", L(5)),
        R("Conversions", "Main = CInt(\"12\") + CLng(2.5) + CDbl(\"0.5\")", D(14.5)),
        R("RoundHalfToEven", "Main = CInt(2.5) & CInt(3.5) & Round(2.345, 2)", T("242.35")),
        R("IntAndFix", "Main = Int(-1.5) & Fix(-1.5)", T("-2-1")),
        R("HexOct", "Main = Hex(255) & Oct(8) & Hex(-1)", T("FF10FFFF")),
        R("Inspection",
          "Main = IsNumeric(\"1e3\") & IsNumeric(\"x\") & IsEmpty(Empty) & IsArray(Array()) & "
          "IsObject(G)",
          T("TrueFalseTrueTrueTrue")),
        R("TypeNameOfHostObject", "Main = TypeName(G)", T("Gadget")),
        R("Filter", "Main = Join(Filter(Array(\"ab\", \"cd\", \"abc\"), \"ab\"), \",\")",
          T("ab,abc")),
        R("LBoundUBoundOfEmptyArray", "Main = LBound(Array()) & UBound(Array())", T("0-1")),
        R("MathFunctions", "Main = Sqr(16) + Abs(-2) + Sgn(-5) + Int(Exp(0))", D(6)),
        R("FormatNumber", "Main = FormatNumber(1234567.891, 2) & \" \" & FormatPercent(0.25, 0)",
          T("1,234,567.89 25%")),
        R("RegExpTestAndReplace",
          "Dim re: Set re = New RegExp\nre.Pattern = \"(\\d+)-(\\d+)\"\nre.Global = True\n"
          "Main = re.Test(\"a 12-34\") & re.Replace(\"1-2 and 3-4\", \"$2-$1\")",
          T("True2-1 and 4-3")),
        R("RegExpExecute",
          "Dim re, m, s: Set re = New RegExp\nre.Pattern = \"b(.)\"\nre.Global = "
          "True\nre.IgnoreCase = True\n"
          "For Each m In re.Execute(\"abc aBd\")\ns = s & m.FirstIndex & m.Value & m.SubMatches(0) "
          "& \";\"\nNext\nMain = s",
          T("1bcc;5Bdd;")),
        R("Dictionary",
          "Dim d, k, s: Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd(\"b\") = "
          "2\nd.Item(3) = \"three\"\n"
          "d.Remove \"a\"\nFor Each k In d\ns = s & k & \"=\" & d(k) & \";\"\nNext\n"
          "Main = s & d.Count & d.Exists(3.0) & d.Exists(\"B\") & UBound(d.Keys)",
          T("b=2;3=three;2TrueFalse1")),
        R("DictionaryTextCompare",
          "Dim d: Set d = CreateObject(\"Scripting.Dictionary\")\nd.CompareMode = "
          "vbTextCompare\nd.Add \"Key\", 1\n"
          "Main = d.Exists(\"KEY\")",
          B(true)),
        E("DictionaryDuplicateKey",
          "Dim d: Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add 1, 1\nd.Add 1, 2", 457),
        R("Constants", "Main = Len(vbCrLf) & vbTab & vbString & vbTrue", T("2\t8-1"))));

// DateSerial rolls month 13 into January of the next year. 28 February 2024 plus 2 days is 1
// March, because 2024 is a leap year. DateAdd from 31 January moves to the last day of February.
// DateDiff counts boundaries crossed, so 31 December to 1 January is 1 month, and 10:00 to 13:30
// is 3 hours. TimeSerial(1, 30, 0) is 1.5/24 of a day, and times 48 gives 3. "7/4/2023" is read
// month first (day 4) and "4.7.2023" day first (month 7). "31/4/2023" raises 13 because April has
// 30 days. Year 10000 overflows with error 6.
INSTANTIATE_TEST_SUITE_P(
    Dates, Conformance,
    testing::Values(
        R("DateSerialNormalises", "Main = DateSerial(2024, 13, 1) = #2025-01-01#", B(true)),
        R("DateArithmeticAddsDays", "Main = Day(#2024-02-28# + 2)", I(1)),
        R("DateMinusDateIsDays", "Main = #2024-03-01# - #2024-02-01#", D(29)),
        R("DateAddMonthClampsDay", "Main = DateAdd(\"m\", 1, #2024-01-31#) = #2024-02-29#",
          B(true)),
        R("DateDiffUnits",
          "Main = DateDiff(\"d\", #2024-01-01#, #2024-03-01#) & \",\" & DateDiff(\"m\", "
          "#2023-12-31#, #2024-01-01#) & \",\" & DateDiff(\"h\", #2024-01-01 10:00#, #2024-01-01 "
          "13:30#)",
          T("60,1,3")),
        R("DatePartAndWeekday",
          "Main = DatePart(\"q\", #2024-05-05#) & Weekday(#2024-05-05#) & WeekdayName(1) & "
          "MonthName(2, True)",
          T("21SundayFeb")),
        R("TimeParts",
          "Main = Hour(#2024-01-01 13:45:30#) & Minute(#2024-01-01 13:45:30#) & Second(#2024-01-01 "
          "13:45:30#)",
          T("134530")),
        R("TimeSerial", "Main = TimeSerial(1, 30, 0) * 48", D(3)),
        R("CDateOfText",
          "Main = Year(CDate(\"2023-07-04\")) & Day(CDate(\"7/4/2023\")) & "
          "Month(CDate(\"4.7.2023\"))",
          T("202347")),
        E("CDateOfNoDate", "Main = CDate(\"31/4/2023\")", 13, "is not a date"),
        R("IsDate", "Main = IsDate(\"2024-01-01\") & IsDate(\"nope\")", T("TrueFalse")),
        R("DateToTextInCLocale", "Main = CStr(#2024-03-01 14:05:00#)", T("03/01/2024 14:05:00")),
        R("NumberToTextUsesAPoint", "Main = CStr(1.5) & \" \" & CStr(1E+20)", T("1.5 1E+20")),
        E("DateOutOfRange", "Main = DateSerial(10000, 1, 1)", 6)));

}  // namespace
}  // namespace zep::script
