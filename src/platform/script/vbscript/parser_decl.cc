// Declarations: Dim, ReDim, Const, procedures and classes.
#include "platform/script/vbscript/parser.h"

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/parser_util.h"
#include "platform/script/vbscript/stmt.h"

namespace zep::vbs {

using parse::IsReserved;
using parse::NestGuard;
using parse::Node;

// Turns declarations into parser state and statement nodes. ParseDim either declares names in the
// current scope and emits a DimStmt for each array, or, when `field` is set, records class fields
// in class_, which must then point at the class being parsed. ParseConst emits one ConstStmt per
// name. ParseProc builds a Proc: while its body parses it swaps in its own proc_ and an empty
// used_, then gives a slot in implicit to each name the body used but never declared. ParseClass
// reads members with class_ set, hands fields to ParseDim and procedures to ParseProc, then checks
// name clashes and the Default member.
void Parser::ParseDim(Block& out, bool redim, bool field, bool is_public) {
  // Preserve is only looked for after ReDim; after Dim the word reaches the name check, which
  // rejects it as reserved.
  bool preserve = redim && AcceptKey("preserve");
  for (;;) {
    const Token& t = Peek();
    if (t.kind != Tok::kName || IsReserved(t.key)) Fail("a variable name");
    Next();
    std::vector<ExprPtr> bounds;
    bool parens = false;
    if (Accept(Tok::kLParen)) {
      parens = true;
      // `a()` has parens but no bounds: a dynamic array.
      if (Peek().kind != Tok::kRParen) {
        for (;;) {
          bounds.push_back(ParseExpr());
          if (!Accept(Tok::kComma)) break;
        }
      }
      Expect(Tok::kRParen, "')'");
      // Counted only after the closing paren and reported at the variable's token.
      if (bounds.size() > 60) FailAt(t, "at most 60 dimensions");
    }
    // Both `ReDim a` and `ReDim a()` fail here.
    if (redim && bounds.empty()) Fail("the new bounds of the array");
    if (field) {
      FieldDef fd;
      fd.name = t.text;
      fd.is_public = is_public;
      for (auto& b : bounds) {
        // Field bounds must be integer literals known at parse time; `n + 1` or a Const name
        // fails. `-1` passes because ParseNeg folds it into a ConstExpr.
        auto* c = dynamic_cast<ConstExpr*>(b.get());
        if (c == nullptr || !c->v.IsIntegral()) FailAt(t, "a number as the bound of a field array");
        fd.bounds.push_back(static_cast<int32_t>(c->v.i));
      }
      // `Dim a()` as a field stores a single bound of -1, which keeps it apart from a plain field,
      // whose bounds stay empty.
      if (parens && bounds.empty()) fd.bounds.push_back(-1);
      // Only clashes among fields are caught here; clashes between fields and procedures are
      // checked in ParseClass.
      if (class_->field_index.count(t.key)) FailAt(t, "a name not declared before in the class");
      // The index is taken before push_back, so it is the position of the new entry.
      class_->field_index[t.key] = static_cast<int>(class_->fields.size());
      class_->fields.push_back(std::move(fd));
    } else {
      // Dim always declares the name. Inside a procedure, ReDim declares it only when it is not
      // yet a local, so a parameter or an earlier Dim is left alone. At top level ReDim always
      // declares it (next line).
      if (!redim || (proc_ != nullptr && !proc_->locals.count(t.key))) Declare(t.key);
      if (redim && proc_ == nullptr) Declare(t.key);
      // A plain `Dim x` emits no statement; only arrays need work at run time.
      if (parens) {
        auto s = Node<DimStmt>(t.line);
        s->target = MakeName(t);
        s->bounds = std::move(bounds);
        s->redim = redim;
        s->preserve = preserve;
        out.push_back(std::move(s));
      }
    }
    if (!Accept(Tok::kComma)) break;
  }
}

void Parser::ParseConst(Block& out) {
  for (;;) {
    const Token& t = Peek();
    if (t.kind != Tok::kName || IsReserved(t.key)) Fail("a constant name");
    Next();
    Declare(t.key);
    Expect(Tok::kEq, "'='");
    auto s = Node<ConstStmt>(t.line);
    s->target = MakeName(t);
    // Any expression is accepted; ConstStmt evaluates it when run.
    s->value = ParseExpr();
    out.push_back(std::move(s));
    if (!Accept(Tok::kComma)) break;
  }
}

std::unique_ptr<Proc> Parser::ParseProc(ProcKind kind, bool is_public, bool is_default,
                                        ClassDef* owner) {
  auto p = std::make_unique<Proc>();
  p->line = Peek().line;
  p->kind = kind;
  p->is_public = is_public;
  p->is_default = is_default;
  p->owner = owner;
  p->name = ExpectName("a procedure name");
  p->key = AsciiLower(p->name);
  // Both pieces of state are saved and restored at the end, so the enclosing scope's used_ is not
  // mixed with this body's.
  Proc* saved = proc_;
  auto saved_used = std::move(used_);
  used_.clear();
  proc_ = p.get();
  // Function and Property Get put their own name in locals at slot 0, to hold the result.
  if (kind == ProcKind::kFunction || kind == ProcKind::kGet) p->locals[p->key] = 0;
  if (Accept(Tok::kLParen)) {
    if (Peek().kind != Tok::kRParen) {
      for (;;) {
        Param prm;
        if (AcceptKey("byval")) {
          prm.byval = true;
        } else {
          AcceptKey("byref");
        }
        prm.name = ExpectName("a parameter name");
        prm.key = AsciiLower(prm.name);
        if (Accept(Tok::kLParen)) {
          Expect(Tok::kRParen, "')'");
          prm.array = true;
        }
        if (p->locals.count(prm.key) && p->locals[prm.key] != 0)
          Fail("a parameter name not used before");
        // Each parameter takes the next slot, in order of declaration.
        p->locals[prm.key] = p->slot_count++;
        p->params.push_back(std::move(prm));
        if (!Accept(Tok::kComma)) break;
      }
    }
    Expect(Tok::kRParen, "')'");
  }
  // Property Let and Set need at least one parameter to receive the assigned value.
  if ((kind == ProcKind::kLet || kind == ProcKind::kSet) && p->params.empty()) {
    Fail("a parameter for the value a Property " +
         std::string(kind == ProcKind::kLet ? "Let" : "Set") + " assigns");
  }
  // The body stops at `End`; the word after it is checked below.
  ParseBlock(p->body, {"end"});
  const char* closing = kind == ProcKind::kSub        ? "sub"
                        : kind == ProcKind::kFunction ? "function"
                                                      : "property";
  // IsKey with 1 looks one token ahead. For example, `Function f` closed by `End Sub` fails with
  // "'End Function' (for 'f' of line N)".
  if (!IsKey("end") || !IsKey(closing, 1)) {
    std::string c = closing;
    c[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(c[0])));
    Fail("'End " + c + "' (for '" + p->name + "' of line " + std::to_string(p->line) + ")");
  }
  Next();
  Next();
  EndOfStatement();
  // Names that are referenced but are neither parameters nor locals get slots after all the
  // others. This runs before used_ is restored, so it sees only this body's names.
  for (const auto& k : used_) {
    if (!p->locals.count(k)) p->implicit[k] = p->slot_count++;
  }
  proc_ = saved;
  used_ = std::move(saved_used);
  return p;
}

std::unique_ptr<ClassDef> Parser::ParseClass() {
  // The caller stops at the `Class` token; it is consumed here.
  Next();  // Class
  auto c = std::make_unique<ClassDef>();
  c->name = ExpectName("a class name");
  c->key = AsciiLower(c->name);
  EndOfStatement();
  ClassDef* saved = class_;
  class_ = c.get();
  for (;;) {
    while (Peek().kind == Tok::kNewline) Next();
    // End of input before `End Class` fails.
    if (Peek().kind == Tok::kEnd) Fail("'End Class'");
    if (IsKey("end")) {
      Next();
      if (!AcceptKey("class")) Fail("'Class' after 'End'");
      break;
    }
    // With no modifier a member is public. `Dim` always makes a public field.
    bool is_public = true, is_default = false;
    if (AcceptKey("public")) {
      if (AcceptKey("default")) is_default = true;
    } else if (AcceptKey("private")) {
      is_public = false;
    } else if (AcceptKey("dim")) {
      Block none;
      ParseDim(none, false, true, true);
      EndOfStatement();
      continue;
    }
    ProcKind kind;
    if (AcceptKey("sub")) {
      kind = ProcKind::kSub;
    } else if (AcceptKey("function")) {
      kind = ProcKind::kFunction;
    } else if (AcceptKey("property")) {
      if (AcceptKey("get"))
        kind = ProcKind::kGet;
      else if (AcceptKey("let"))
        kind = ProcKind::kLet;
      else if (AcceptKey("set"))
        kind = ProcKind::kSet;
      else
        Fail("'Get', 'Let' or 'Set' after 'Property'");
    } else if (!is_default && Peek().kind == Tok::kName && !IsReserved(Peek().key)) {
      Block none;
      ParseDim(none, false, true, is_public);
      EndOfStatement();
      continue;
    } else {
      Fail("a member of the class (Dim, Sub, Function or Property)");
    }
    auto p = ParseProc(kind, is_public, is_default, c.get());
    auto& table = kind == ProcKind::kGet   ? c->getters
                  : kind == ProcKind::kLet ? c->letters
                  : kind == ProcKind::kSet ? c->setters
                                           : c->methods;
    // A name repeated within its own table fails. Kinds up to kFunction in ProcKind's order also
    // clash with a getter or a field, and a getter clashes with a method. A Get, Let and Set may
    // share one name.
    if (table.count(p->key) ||
        (kind <= ProcKind::kFunction &&
         (c->getters.count(p->key) || c->field_index.count(p->key))) ||
        ((kind == ProcKind::kGet) && c->methods.count(p->key))) {
      throw VbSyntaxError{"Name redefined: '" + p->name + "' is defined twice in class " + c->name,
                          p->line, 1};
    }
    if (is_default) {
      // Only one key can be Default, but that key may be marked Default again, for example on both
      // its Get and its Let.
      if (!c->default_key.empty() && c->default_key != p->key) {
        throw VbSyntaxError{"Expected one Default member in class " + c->name, p->line, 1};
      }
      c->default_key = p->key;
    }
    // Class_Initialize and Class_Terminate are recognized only as Subs, and by key.
    if (kind == ProcKind::kSub && p->key == "class_initialize") c->initialize = p.get();
    if (kind == ProcKind::kSub && p->key == "class_terminate") c->terminate = p.get();
    // The tables hold raw pointers. The Proc stays owned by procs after the move, so those
    // pointers remain valid.
    table[p->key] = p.get();
    c->procs.push_back(std::move(p));
  }
  class_ = saved;
  EndOfStatement();
  return c;
}

}  // namespace zep::vbs
