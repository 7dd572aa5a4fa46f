// Expressions, loosest binding first.
#include "platform/script/vbscript/parser.h"

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/parser_util.h"
#include "platform/script/vbscript/stmt.h"

namespace zep::vbs {

using parse::IsReserved;
using parse::NestGuard;
using parse::Node;

// Parses expressions by recursive descent, loosest level first: Imp/Eqv, Xor, Or, And, Not,
// comparisons, &, + and -, Mod, \, * and /, unary sign, ^, and finally primaries. Each binary
// level parses the next tighter level, then folds repeated operators to the left into BinaryExpr
// nodes. MakeName records each name referenced inside a procedure in used_, which ParseProc later
// turns into implicit slots. NestGuard caps recursion at ParseExpr, Not and unary signs.
// ParsePostfix attaches member access and calls, and spacing decides whether a dot or a paren
// belongs to the expression.
ExprPtr Parser::MakeName(const Token& t) {
  auto n = Node<NameExpr>(t.line);
  n->name = t.text;
  n->key = t.key;
  if (proc_ != nullptr) used_.insert(t.key);
  return n;
}

namespace {
ExprPtr MakeBinary(Op op, ExprPtr a, ExprPtr b, int line) {
  auto e = Node<BinaryExpr>(line);
  e->op = op;
  e->a = std::move(a);
  e->b = std::move(b);
  return e;
}
}  // namespace

ExprPtr Parser::ParseExpr() {
  // Every parenthesized expression and every argument re-enters here, so nesting depth is counted
  // here.
  NestGuard guard(nesting_, this, [](Parser* p) { p->Fail("an expression nested less deeply"); });
  ExprPtr e = ParseXor();
  for (;;) {
    int line = Peek().line;
    // Imp and Eqv share one level and fold to the left: `a Imp b Eqv c` is `(a Imp b) Eqv c`.
    if (AcceptKey("imp")) {
      e = MakeBinary(Op::kImp, std::move(e), ParseXor(), line);
    } else if (AcceptKey("eqv")) {
      e = MakeBinary(Op::kEqv, std::move(e), ParseXor(), line);
    } else {
      return e;
    }
  }
}

// `operand` is the next tighter level. The loop makes the operator left-associative.
ExprPtr Parser::ParseKeywordOperator(const char* key, Op op, ExprPtr (Parser::*operand)()) {
  ExprPtr e = (this->*operand)();
  while (IsKey(key)) {
    int line = Next().line;
    e = MakeBinary(op, std::move(e), (this->*operand)(), line);
  }
  return e;
}

ExprPtr Parser::ParseXor() { return ParseKeywordOperator("xor", Op::kXor, &Parser::ParseOr); }
ExprPtr Parser::ParseOr() { return ParseKeywordOperator("or", Op::kOr, &Parser::ParseAnd); }
ExprPtr Parser::ParseAnd() { return ParseKeywordOperator("and", Op::kAnd, &Parser::ParseNot); }

ExprPtr Parser::ParseNot() {
  // Not recurses on itself without passing through ParseExpr, so it needs its own guard. `Not Not
  // x` nests two UnaryExprs, each with negate false.
  if (IsKey("not")) {
    NestGuard guard(nesting_, this, [](Parser* p) { p->Fail("an expression nested less deeply"); });
    int line = Next().line;
    auto u = Node<UnaryExpr>(line);
    u->negate = false;
    u->a = ParseNot();
    return u;
  }
  return ParseCompare();
}

ExprPtr Parser::ParseCompare() {
  ExprPtr e = ParseConcat();
  // Comparisons chain to the left: `a = b = c` compares `(a = b)` with c.
  for (;;) {
    const Token& t = Peek();
    Op op;
    switch (t.kind) {
      case Tok::kEq:
        op = Op::kEq;
        break;
      case Tok::kNe:
        op = Op::kNe;
        break;
      case Tok::kLt:
        op = Op::kLt;
        break;
      case Tok::kLe:
        op = Op::kLe;
        break;
      case Tok::kGt:
        op = Op::kGt;
        break;
      case Tok::kGe:
        op = Op::kGe;
        break;
      case Tok::kName:
        // `Is` arrives as a name token; any other name ends the comparison chain.
        if (t.key == "is") {
          op = Op::kIs;
          break;
        }
        return e;
      default:
        return e;
    }
    int line = Next().line;
    e = MakeBinary(op, std::move(e), ParseConcat(), line);
  }
}

ExprPtr Parser::ParseConcat() {
  ExprPtr e = ParseAdd();
  while (Peek().kind == Tok::kAmp) {
    int line = Next().line;
    e = MakeBinary(Op::kConcat, std::move(e), ParseAdd(), line);
  }
  return e;
}

ExprPtr Parser::ParseAdd() {
  ExprPtr e = ParseMod();
  while (Peek().kind == Tok::kPlus || Peek().kind == Tok::kMinus) {
    const Token& t = Next();
    e = MakeBinary(t.kind == Tok::kPlus ? Op::kAdd : Op::kSub, std::move(e), ParseMod(), t.line);
  }
  return e;
}

// Mod binds tighter than + and -, and looser than \.
ExprPtr Parser::ParseMod() { return ParseKeywordOperator("mod", Op::kMod, &Parser::ParseIntDiv); }

ExprPtr Parser::ParseIntDiv() {
  ExprPtr e = ParseMul();
  while (Peek().kind == Tok::kBackslash) {
    int line = Next().line;
    e = MakeBinary(Op::kIntDiv, std::move(e), ParseMul(), line);
  }
  return e;
}

ExprPtr Parser::ParseMul() {
  ExprPtr e = ParseNeg();
  while (Peek().kind == Tok::kStar || Peek().kind == Tok::kSlash) {
    const Token& t = Next();
    e = MakeBinary(t.kind == Tok::kStar ? Op::kMul : Op::kDiv, std::move(e), ParseNeg(), t.line);
  }
  return e;
}

// A sign binds looser than ^, so `-2 ^ 2` is `-(2 ^ 2)`, which is -4. A unary plus leaves no node
// behind.
ExprPtr Parser::ParseNeg() {
  if (Peek().kind == Tok::kMinus || Peek().kind == Tok::kPlus) {
    NestGuard guard(nesting_, this, [](Parser* p) { p->Fail("an expression nested less deeply"); });
    const Token& t = Next();
    ExprPtr a = ParseNeg();
    if (t.kind == Tok::kPlus) return a;
    // A negated numeric constant folds into the constant itself: `-5` becomes ConstExpr -5. `-(2 ^
    // 2)` stays a UnaryExpr, because its operand is a BinaryExpr.
    if (auto* c = dynamic_cast<ConstExpr*>(a.get()); c != nullptr && c->v.IsNumericType()) {
      c->v = c->v.t == VT::kInteger || c->v.t == VT::kLong ? Value::Int(-c->v.i) : Negate(c->v);
      return a;
    }
    auto u = Node<UnaryExpr>(t.line);
    u->negate = true;
    u->a = std::move(a);
    return u;
  }
  return ParsePow();
}

ExprPtr Parser::ParsePow() {
  ExprPtr e = ParsePrimary();
  // ^ folds to the left: `2 ^ 3 ^ 2` is `(2 ^ 3) ^ 2`, which is 64.
  while (Peek().kind == Tok::kCaret) {
    int line = Next().line;
    ExprPtr rhs;
    // The exponent may carry one leading minus, so `2 ^ -1` becomes Pow(2, Neg(1)). The operand
    // after that minus is a primary.
    if (Peek().kind == Tok::kMinus) {
      int l2 = Next().line;
      auto u = Node<UnaryExpr>(l2);
      u->negate = true;
      u->a = ParsePrimary();
      rhs = std::move(u);
    } else {
      rhs = ParsePrimary();
    }
    e = MakeBinary(Op::kPow, std::move(e), std::move(rhs), line);
  }
  return e;
}

ExprPtr Parser::ParsePrimary() {
  const Token& t = Peek();
  int line = t.line;
  switch (t.kind) {
    case Tok::kInteger: {
      Next();
      auto c = Node<ConstExpr>(line);
      c->v = Value::Int(static_cast<int64_t>(t.number));
      return c;
    }
    case Tok::kReal: {
      Next();
      auto c = Node<ConstExpr>(line);
      c->v = Value::Dbl(t.number);
      return c;
    }
    case Tok::kString: {
      Next();
      auto c = Node<ConstExpr>(line);
      c->v = Value::Str(t.text);
      return c;
    }
    case Tok::kDate: {
      Next();
      auto c = Node<ConstExpr>(line);
      c->v = Value::Date(t.number);
      return c;
    }
    case Tok::kLParen: {
      Next();
      auto p = Node<ParenExpr>(line);
      p->inner = ParseExpr();
      Expect(Tok::kRParen, "')'");
      // A parenthesized expression can still be followed by members and calls.
      return ParsePostfix(std::move(p), false);
    }
    case Tok::kDot:
      // A leading dot is a member of the With object; ParsePostfix builds it from a null
      // expression.
      return ParsePostfix(nullptr, false);
    case Tok::kName: {
      const std::string& k = t.key;
      auto constant = [&](Value v) {
        Next();
        auto c = Node<ConstExpr>(line);
        c->v = std::move(v);
        return c;
      };
      if (k == "true") return constant(Value::Bool(true));
      if (k == "false") return constant(Value::Bool(false));
      if (k == "nothing") return constant(Value::Nothing());
      // Empty is the default-constructed Value.
      if (k == "empty") return constant(Value());
      if (k == "null") return constant(Value::Null());
      if (k == "me") {
        Next();
        // The error points at the Me token.
        if (class_ == nullptr) FailAt(t, "'Me' only inside a class");
        return ParsePostfix(Node<MeExpr>(line), false);
      }
      if (k == "new") {
        Next();
        auto n = Node<NewExpr>(line);
        const Token& c = Peek();
        if (c.kind != Tok::kName || IsReserved(c.key)) Fail("a class name after 'New'");
        Next();
        n->name = c.text;
        n->key = c.key;
        // The New expression is returned without ParsePostfix, so no member or call attaches to it
        // here.
        return n;
      }
      // A reserved word such as `then` in a value position fails here.
      if (IsReserved(k)) Fail("an expression");
      Next();
      return ParsePostfix(MakeName(t), false);
    }
    default:
      Fail("an expression");
  }
}

ExprPtr Parser::ParsePostfix(ExprPtr e, bool statement) {
  int line = Peek().line;
  // A MemberExpr with no obj refers to the object of the enclosing With.
  if (!e) {
    // `.Member` inside With.
    Expect(Tok::kDot, "'.'");
    const Token& m = Peek();
    if (m.kind != Tok::kName) Fail("a member name after '.'");
    Next();
    auto me = Node<MemberExpr>(line);
    me->name = m.text;
    e = std::move(me);
  }
  for (;;) {
    const Token& t = Peek();
    // Only a dot written directly after the expression is member access.
    if (t.kind == Tok::kDot && !t.space_before) {
      Next();
      const Token& m = Peek();
      if (m.kind != Tok::kName) Fail("a member name after '.'");
      Next();
      auto me = Node<MemberExpr>(m.line);
      me->obj = std::move(e);
      me->name = m.text;
      e = std::move(me);
      continue;
    }
    // When there is a space before the dot, as in `Foo .Bar`, the expression ends here.
    if (t.kind == Tok::kDot) return e;  // `Foo .Bar`: an argument taken from With
    // In a statement, `Foo (x)` with a space leaves the paren for the argument list; inside an
    // expression, the same text is a call.
    if (t.kind == Tok::kLParen && !(statement && t.space_before)) {
      Next();
      auto c = Node<CallExpr>(t.line);
      c->target = std::move(e);
      ParseArgs(c->args, Tok::kRParen);
      Expect(Tok::kRParen, "')'");
      e = std::move(c);
      continue;
    }
    return e;
  }
}

void Parser::ParseArgs(std::vector<ExprPtr>& args, Tok close) {
  // An empty list pushes nothing. The closing token is never consumed here; the caller expects it.
  if (Peek().kind == close) return;
  for (;;) {
    // Empty slots become MissingExpr: `f(1,,3)` gives 1, Missing, 3, and `f(1,)` gives 1, Missing.
    if (Peek().kind == Tok::kComma || Peek().kind == close) {
      args.push_back(Node<MissingExpr>(Peek().line));
    } else {
      args.push_back(ParseExpr());
    }
    if (!Accept(Tok::kComma)) return;
  }
}

}  // namespace zep::vbs
