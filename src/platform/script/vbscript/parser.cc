#include "platform/script/vbscript/parser.h"

#include <algorithm>
#include <cstring>

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/stmt.h"

namespace zep::vbs {

namespace {

// Names that cannot be variables: a statement or expression that meets one
// where a value belongs reports what was expected instead.
bool IsReserved(const std::string& k) {
  static const char* const words[] = {
      "and", "byref", "byval", "call", "case", "class", "const", "dim", "do", "each", "else",
      "elseif", "empty", "end", "eqv", "erase", "exit", "false", "for", "function", "get",
      "if", "imp", "in", "is", "let", "loop", "me", "mod", "new", "next", "not", "nothing",
      "null", "on", "option", "or", "preserve", "private", "public", "redim", "rem",
      "select", "set", "step", "sub", "then", "to", "true", "until", "wend", "while", "with",
      "xor", "property"};
  for (const char* w : words) {
    if (k == w) return true;
  }
  return false;
}

template <class T>
std::unique_ptr<T> Node(int line) {
  auto n = std::make_unique<T>();
  n->line = line;
  return n;
}

struct NestGuard {
  int& n;
  NestGuard(int& c, Parser* p, void (*fail)(Parser*)) : n(c) {
    if (++n > Parser::kMaxNesting) fail(p);
  }
  ~NestGuard() { --n; }
};

}  // namespace

Parser::Parser(std::string_view source, bool expression_only)
    : expression_only_(expression_only) {
  try {
    toks_ = Tokenize(source);
  } catch (const LexError& e) {
    throw VbSyntaxError{"Expected " + e.what, e.line, e.column};
  }
}

const Token& Parser::Peek(size_t ahead) const {
  size_t i = std::min(pos_ + ahead, toks_.size() - 1);
  return toks_[i];
}

const Token& Parser::Next() {
  const Token& t = toks_[pos_];
  if (pos_ + 1 < toks_.size()) ++pos_;
  return t;
}

bool Parser::IsKey(const char* key, size_t ahead) const {
  const Token& t = Peek(ahead);
  return t.kind == Tok::kName && t.key == key;
}

bool Parser::AcceptKey(const char* key) {
  if (!IsKey(key)) return false;
  Next();
  return true;
}

void Parser::FailAt(const Token& t, const std::string& expected) {
  throw VbSyntaxError{"Expected " + expected + " but found " + Describe(t), t.line, t.column};
}

void Parser::Fail(const std::string& expected) { FailAt(Peek(), expected); }

void Parser::ExpectKey(const char* key) {
  if (!AcceptKey(key)) {
    std::string k = key;
    k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    Fail("'" + k + "'");
  }
}

bool Parser::Accept(Tok kind) {
  if (Peek().kind != kind) return false;
  Next();
  return true;
}

void Parser::Expect(Tok kind, const char* what) {
  if (!Accept(kind)) Fail(what);
}

void Parser::EndOfStatement() {
  if (Peek().kind != Tok::kNewline && Peek().kind != Tok::kEnd) Fail("the end of the statement");
}

std::string Parser::ExpectName(const char* what) {
  const Token& t = Peek();
  if (t.kind != Tok::kName || IsReserved(t.key)) Fail(what);
  return Next().text;
}

static std::string LowerKey(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

void Parser::Declare(const std::string& key) {
  if (proc_ != nullptr) {
    if (!proc_->locals.count(key)) proc_->locals[key] = proc_->slot_count++;
  } else if (globals_ != nullptr) {
    globals_->push_back(key);
  }
}

// ---- units and blocks ---------------------------------------------------------

Unit Parser::Parse() {
  Unit unit;
  globals_ = &unit.globals;
  if (expression_only_) {
    auto s = Node<CallStmt>(Peek().line);
    s->call = ParseExpr();
    while (Peek().kind == Tok::kNewline) Next();
    if (Peek().kind != Tok::kEnd) Fail("the end of the expression");
    unit.top.push_back(std::move(s));
    return unit;
  }
  ParseTopLevel(unit);
  return unit;
}

void Parser::ParseTopLevel(Unit& unit) {
  for (;;) {
    while (Peek().kind == Tok::kNewline) Next();
    if (Peek().kind == Tok::kEnd) break;
    if (IsKey("option")) {
      Next();
      ExpectKey("explicit");
      unit.option_explicit = true;
      EndOfStatement();
      continue;
    }
    bool is_public = true, modifier = false;
    if (IsKey("public") || IsKey("private")) {
      is_public = IsKey("public");
      modifier = true;
    }
    size_t k = modifier ? 1 : 0;
    if (IsKey("sub", k) || IsKey("function", k)) {
      if (modifier) Next();
      ProcKind kind = AcceptKey("sub") ? ProcKind::kSub : (Next(), ProcKind::kFunction);
      unit.procs.push_back(ParseProc(kind, is_public, false, nullptr));
      continue;
    }
    if (IsKey("class", k)) {
      if (modifier) Next();
      unit.classes.push_back(ParseClass());
      continue;
    }
    if (IsKey("property", k)) Fail("a statement ('Property' belongs inside a Class)");
    StmtPtr s = ParseStatement();
    if (s) unit.top.push_back(std::move(s));
    EndOfStatement();
  }
}

bool Parser::AtBlockEnd(std::initializer_list<const char*> ends) const {
  const Token& t = Peek();
  if (t.kind == Tok::kEnd) return true;
  if (t.kind != Tok::kName) return false;
  for (const char* e : ends) {
    if (t.key == e) return true;
  }
  return false;
}

void Parser::ParseBlock(Block& out, std::initializer_list<const char*> ends) {
  NestGuard guard(nesting_, this, [](Parser* p) { p->Fail("blocks nested less deeply"); });
  for (;;) {
    while (Peek().kind == Tok::kNewline) Next();
    if (AtBlockEnd(ends)) return;
    StmtPtr s = ParseStatement();
    if (s) out.push_back(std::move(s));
    EndOfStatement();
  }
}

// ---- statements -------------------------------------------------------------------

StmtPtr Parser::ParseStatement() {
  const Token& t = Peek();
  if (t.kind == Tok::kDot) return ParseAssignOrCall(false, false);
  if (t.kind != Tok::kName) Fail("a statement");
  const std::string& k = t.key;
  if (k == "if") return ParseIf();
  if (k == "select") return ParseSelect();
  if (k == "for") return ParseFor();
  if (k == "do") return ParseDo();
  if (k == "while") return ParseWhile();
  if (k == "with") return ParseWith();
  if (k == "exit") return ParseExit();
  if (k == "on") return ParseOnError();
  if (k == "call") {
    Next();
    return ParseAssignOrCall(true, false);
  }
  if (k == "set") {
    Next();
    return ParseAssignOrCall(false, true);
  }
  if (k == "let") {
    Next();
    return ParseAssignOrCall(false, false);
  }
  if (k == "dim" || k == "redim" || k == "const" ||
      ((k == "private" || k == "public") && proc_ == nullptr)) {
    Block tmp;
    if (k == "const") {
      Next();
      ParseConst(tmp);
    } else if (k == "redim") {
      Next();
      ParseDim(tmp, true, false, true);
    } else {
      bool pub = k != "private";
      Next();
      if (IsKey("const")) {
        Next();
        ParseConst(tmp);
      } else {
        ParseDim(tmp, false, false, pub);
      }
    }
    if (tmp.empty()) return nullptr;
    if (tmp.size() == 1) return std::move(tmp[0]);
    // Several declarations: run them as one block.
    auto s = Node<IfStmt>(t.line);
    auto always = Node<ConstExpr>(t.line);
    always->v = Value::Bool(true);
    s->branches.emplace_back(std::move(always), std::move(tmp));
    return s;
  }
  if (k == "erase") {
    int line = Next().line;
    auto s = Node<EraseStmt>(line);
    s->target = MakeName(Peek());
    Next();
    return s;
  }
  if (k == "option") Fail("a statement ('Option Explicit' must come before any other statement)");
  if (k == "goto" || k == "resume") {
    Fail("a statement (GoTo, Resume and line labels are not supported; use On Error Resume Next "
         "and test Err.Number)");
  }
  if (k == "stop") {  // a breakpoint for a debugger: there is none
    Next();
    return nullptr;
  }
  if (k == "sub" || k == "function" || k == "class" || k == "property") {
    Fail("a statement ('" + t.text + "' cannot be nested in a procedure or block)");
  }
  if (IsReserved(k)) Fail("a statement");
  return ParseAssignOrCall(false, false);
}

StmtPtr Parser::ParseAssignOrCall(bool is_call, bool is_set) {
  const Token& first = Peek();
  int line = first.line;
  ExprPtr target;
  if (first.kind == Tok::kDot) {
    target = ParsePostfix(nullptr, !is_call);
  } else {
    if (first.kind != Tok::kName || IsReserved(first.key)) Fail(is_set ? "a variable" : "a statement");
    Next();
    target = ParsePostfix(MakeName(first), !is_call);
  }
  if (!is_call && Peek().kind == Tok::kEq) {
    Next();
    auto s = Node<AssignStmt>(line);
    s->target = std::move(target);
    s->value = ParseExpr();
    s->set = is_set;
    return s;
  }
  if (is_set) Fail("'='");
  auto s = Node<CallStmt>(line);
  if (Peek().kind == Tok::kNewline || Peek().kind == Tok::kEnd || IsKey("else")) {
    if (dynamic_cast<CallExpr*>(target.get()) == nullptr) {
      auto c = Node<CallExpr>(line);
      c->target = std::move(target);
      c->parens = false;
      target = std::move(c);
    }
    s->call = std::move(target);
    return s;
  }
  if (is_call) Fail("the end of the statement");
  auto c = Node<CallExpr>(line);
  c->target = std::move(target);
  c->parens = false;
  for (;;) {
    if (Peek().kind == Tok::kComma) {
      c->args.push_back(Node<MissingExpr>(line));
    } else {
      c->args.push_back(ParseExpr());
    }
    if (!Accept(Tok::kComma)) break;
    if (Peek().kind == Tok::kNewline || Peek().kind == Tok::kEnd) {
      c->args.push_back(Node<MissingExpr>(line));
      break;
    }
  }
  s->call = std::move(c);
  return s;
}

void Parser::ParseInlineStatements(Block& out, bool stop_at_else) {
  for (;;) {
    if (stop_at_else && IsKey("else")) return;
    StmtPtr s = ParseStatement();
    if (s) out.push_back(std::move(s));
    if (Peek().kind == Tok::kNewline && Peek().colon) {
      Next();
      if (Peek().kind == Tok::kNewline || Peek().kind == Tok::kEnd) return;
      continue;
    }
    return;
  }
}

StmtPtr Parser::ParseIf() {
  int line = Next().line;
  auto s = Node<IfStmt>(line);
  ExprPtr cond = ParseExpr();
  ExpectKey("then");
  if (Peek().kind != Tok::kNewline || Peek().colon) {
    if (Peek().kind == Tok::kNewline) Next();
    Block body;
    ParseInlineStatements(body, true);
    s->branches.emplace_back(std::move(cond), std::move(body));
    if (AcceptKey("else")) ParseInlineStatements(s->otherwise, false);
    if (IsKey("end") && IsKey("if", 1)) {
      Next();
      Next();
    }
    return s;
  }
  Block body;
  ParseBlock(body, {"elseif", "else", "end"});
  s->branches.emplace_back(std::move(cond), std::move(body));
  for (;;) {
    if (AcceptKey("elseif")) {
      ExprPtr c = ParseExpr();
      ExpectKey("then");
      Block b;
      ParseBlock(b, {"elseif", "else", "end"});
      s->branches.emplace_back(std::move(c), std::move(b));
      continue;
    }
    if (AcceptKey("else")) {
      ParseBlock(s->otherwise, {"end"});
    }
    break;
  }
  if (!IsKey("end")) Fail("'End If'");
  Next();
  if (!AcceptKey("if")) Fail("'If' after 'End' (the If of line " + std::to_string(line) + ")");
  return s;
}

StmtPtr Parser::ParseSelect() {
  int line = Next().line;
  ExpectKey("case");
  auto s = Node<SelectStmt>(line);
  s->subject = ParseExpr();
  EndOfStatement();
  while (Peek().kind == Tok::kNewline) Next();
  while (AcceptKey("case")) {
    if (AcceptKey("else")) {
      s->has_else = true;
      ParseBlock(s->otherwise, {"case", "end"});
      break;
    }
    std::vector<CaseTest> tests;
    for (;;) {
      CaseTest t;
      if (AcceptKey("is")) {
        t.kind = CaseTest::kIs;
        switch (Next().kind) {
          case Tok::kEq: t.op = Op::kEq; break;
          case Tok::kNe: t.op = Op::kNe; break;
          case Tok::kLt: t.op = Op::kLt; break;
          case Tok::kLe: t.op = Op::kLe; break;
          case Tok::kGt: t.op = Op::kGt; break;
          case Tok::kGe: t.op = Op::kGe; break;
          default: --pos_; Fail("a comparison operator after 'Is'");
        }
        t.a = ParseConcat();
      } else {
        t.a = ParseExpr();
        if (AcceptKey("to")) {
          t.kind = CaseTest::kRange;
          t.b = ParseExpr();
        }
      }
      tests.push_back(std::move(t));
      if (!Accept(Tok::kComma)) break;
    }
    Block b;
    ParseBlock(b, {"case", "end"});
    s->cases.emplace_back(std::move(tests), std::move(b));
  }
  if (!IsKey("end") || !IsKey("select", 1)) Fail("'Case' or 'End Select'");
  Next();
  Next();
  return s;
}

StmtPtr Parser::ParseFor() {
  int line = Next().line;
  if (AcceptKey("each")) {
    auto s = Node<ForEachStmt>(line);
    const Token& v = Peek();
    if (v.kind != Tok::kName || IsReserved(v.key)) Fail("a variable after 'For Each'");
    Next();
    s->var = MakeName(v);
    ExpectKey("in");
    s->group = ParseExpr();
    ParseBlock(s->body, {"next"});
    if (!AcceptKey("next")) Fail("'Next'");
    if (Peek().kind == Tok::kName && !IsReserved(Peek().key)) Next();
    return s;
  }
  auto s = Node<ForStmt>(line);
  const Token& v = Peek();
  if (v.kind != Tok::kName || IsReserved(v.key)) Fail("a variable after 'For'");
  Next();
  s->var = MakeName(v);
  Expect(Tok::kEq, "'='");
  s->from = ParseExpr();
  ExpectKey("to");
  s->to = ParseExpr();
  if (AcceptKey("step")) s->step = ParseExpr();
  ParseBlock(s->body, {"next"});
  if (!AcceptKey("next")) Fail("'Next'");
  if (Peek().kind == Tok::kName && !IsReserved(Peek().key)) Next();
  return s;
}

StmtPtr Parser::ParseDo() {
  int line = Next().line;
  auto s = Node<DoStmt>(line);
  if (IsKey("while") || IsKey("until")) {
    s->until = Next().key == "until";
    s->cond = ParseExpr();
  }
  ParseBlock(s->body, {"loop"});
  if (!AcceptKey("loop")) Fail("'Loop'");
  if (IsKey("while") || IsKey("until")) {
    if (s->cond) Fail("the end of the statement (a Do loop has one condition)");
    s->until = Next().key == "until";
    s->at_end = true;
    s->cond = ParseExpr();
  }
  return s;
}

StmtPtr Parser::ParseWhile() {
  int line = Next().line;
  auto s = Node<DoStmt>(line);
  s->cond = ParseExpr();
  ParseBlock(s->body, {"wend"});
  if (!AcceptKey("wend")) Fail("'Wend'");
  return s;
}

StmtPtr Parser::ParseWith() {
  int line = Next().line;
  auto s = Node<WithStmt>(line);
  s->object = ParseExpr();
  ParseBlock(s->body, {"end"});
  if (!IsKey("end") || !IsKey("with", 1)) Fail("'End With'");
  Next();
  Next();
  return s;
}

StmtPtr Parser::ParseExit() {
  int line = Next().line;
  auto s = Node<ExitStmt>(line);
  if (AcceptKey("for")) {
    s->flow = Flow::kExitFor;
  } else if (AcceptKey("do")) {
    s->flow = Flow::kExitDo;
  } else if (IsKey("sub") || IsKey("function") || IsKey("property")) {
    if (proc_ == nullptr) Fail("'Exit' inside a procedure");
    Next();
    s->flow = Flow::kExitProc;
  } else {
    Fail("'Sub', 'Function', 'Property', 'For' or 'Do' after 'Exit'");
  }
  return s;
}

StmtPtr Parser::ParseOnError() {
  int line = Next().line;
  ExpectKey("error");
  auto s = Node<OnErrorStmt>(line);
  if (AcceptKey("resume")) {
    ExpectKey("next");
    s->resume_next = true;
  } else if (AcceptKey("goto")) {
    if (Peek().kind != Tok::kInteger || Peek().number != 0) {
      Fail("'0' (On Error GoTo takes no labels)");
    }
    Next();
    s->resume_next = false;
  } else {
    Fail("'Resume Next' or 'GoTo 0'");
  }
  return s;
}

void Parser::ParseDim(Block& out, bool redim, bool field, bool is_public) {
  bool preserve = redim && AcceptKey("preserve");
  for (;;) {
    const Token& t = Peek();
    if (t.kind != Tok::kName || IsReserved(t.key)) Fail("a variable name");
    Next();
    std::vector<ExprPtr> bounds;
    bool parens = false;
    if (Accept(Tok::kLParen)) {
      parens = true;
      if (Peek().kind != Tok::kRParen) {
        for (;;) {
          bounds.push_back(ParseExpr());
          if (!Accept(Tok::kComma)) break;
        }
      }
      Expect(Tok::kRParen, "')'");
      if (bounds.size() > 60) FailAt(t, "at most 60 dimensions");
    }
    if (redim && bounds.empty()) Fail("the new bounds of the array");
    if (field) {
      FieldDef fd;
      fd.name = t.text;
      fd.is_public = is_public;
      for (auto& b : bounds) {
        auto* c = dynamic_cast<ConstExpr*>(b.get());
        if (c == nullptr || !c->v.IsIntegral()) FailAt(t, "a number as the bound of a field array");
        fd.bounds.push_back(static_cast<int32_t>(c->v.i));
      }
      if (parens && bounds.empty()) fd.bounds.push_back(-1);
      if (class_->field_index.count(t.key)) FailAt(t, "a name not declared before in the class");
      class_->field_index[t.key] = static_cast<int>(class_->fields.size());
      class_->fields.push_back(std::move(fd));
    } else {
      if (!redim || (proc_ != nullptr && !proc_->locals.count(t.key))) Declare(t.key);
      if (redim && proc_ == nullptr) Declare(t.key);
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
  p->key = LowerKey(p->name);
  Proc* saved = proc_;
  auto saved_used = std::move(used_);
  used_.clear();
  proc_ = p.get();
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
        prm.key = LowerKey(prm.name);
        if (Accept(Tok::kLParen)) {
          Expect(Tok::kRParen, "')'");
          prm.array = true;
        }
        if (p->locals.count(prm.key) && p->locals[prm.key] != 0) Fail("a parameter name not used before");
        p->locals[prm.key] = p->slot_count++;
        p->params.push_back(std::move(prm));
        if (!Accept(Tok::kComma)) break;
      }
    }
    Expect(Tok::kRParen, "')'");
  }
  if ((kind == ProcKind::kLet || kind == ProcKind::kSet) && p->params.empty()) {
    Fail("a parameter for the value a Property " +
         std::string(kind == ProcKind::kLet ? "Let" : "Set") + " assigns");
  }
  ParseBlock(p->body, {"end"});
  const char* closing = kind == ProcKind::kSub ? "sub" : kind == ProcKind::kFunction ? "function" : "property";
  if (!IsKey("end") || !IsKey(closing, 1)) {
    std::string c = closing;
    c[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(c[0])));
    Fail("'End " + c + "' (for '" + p->name + "' of line " + std::to_string(p->line) + ")");
  }
  Next();
  Next();
  EndOfStatement();
  for (const auto& k : used_) {
    if (!p->locals.count(k)) p->implicit[k] = p->slot_count++;
  }
  proc_ = saved;
  used_ = std::move(saved_used);
  return p;
}

std::unique_ptr<ClassDef> Parser::ParseClass() {
  Next();  // Class
  auto c = std::make_unique<ClassDef>();
  c->name = ExpectName("a class name");
  c->key = LowerKey(c->name);
  EndOfStatement();
  ClassDef* saved = class_;
  class_ = c.get();
  for (;;) {
    while (Peek().kind == Tok::kNewline) Next();
    if (Peek().kind == Tok::kEnd) Fail("'End Class'");
    if (IsKey("end")) {
      Next();
      if (!AcceptKey("class")) Fail("'Class' after 'End'");
      break;
    }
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
      if (AcceptKey("get")) kind = ProcKind::kGet;
      else if (AcceptKey("let")) kind = ProcKind::kLet;
      else if (AcceptKey("set")) kind = ProcKind::kSet;
      else Fail("'Get', 'Let' or 'Set' after 'Property'");
    } else if (!is_default && Peek().kind == Tok::kName && !IsReserved(Peek().key)) {
      Block none;
      ParseDim(none, false, true, is_public);
      EndOfStatement();
      continue;
    } else {
      Fail("a member of the class (Dim, Sub, Function or Property)");
    }
    auto p = ParseProc(kind, is_public, is_default, c.get());
    auto& table = kind == ProcKind::kGet ? c->getters
                  : kind == ProcKind::kLet ? c->letters
                  : kind == ProcKind::kSet ? c->setters
                                           : c->methods;
    if (table.count(p->key) || (kind <= ProcKind::kFunction && (c->getters.count(p->key) || c->field_index.count(p->key))) ||
        ((kind == ProcKind::kGet) && c->methods.count(p->key))) {
      throw VbSyntaxError{"Name redefined: '" + p->name + "' is defined twice in class " + c->name,
                          p->line, 1};
    }
    if (is_default) {
      if (!c->default_key.empty() && c->default_key != p->key) {
        throw VbSyntaxError{"Expected one Default member in class " + c->name, p->line, 1};
      }
      c->default_key = p->key;
    }
    if (kind == ProcKind::kSub && p->key == "class_initialize") c->initialize = p.get();
    if (kind == ProcKind::kSub && p->key == "class_terminate") c->terminate = p.get();
    table[p->key] = p.get();
    c->procs.push_back(std::move(p));
  }
  class_ = saved;
  EndOfStatement();
  return c;
}

// ---- expressions --------------------------------------------------------------------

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
  NestGuard guard(nesting_, this, [](Parser* p) { p->Fail("an expression nested less deeply"); });
  ExprPtr e = ParseXor();
  for (;;) {
    int line = Peek().line;
    if (AcceptKey("imp")) {
      e = MakeBinary(Op::kImp, std::move(e), ParseXor(), line);
    } else if (AcceptKey("eqv")) {
      e = MakeBinary(Op::kEqv, std::move(e), ParseXor(), line);
    } else {
      return e;
    }
  }
}

ExprPtr Parser::ParseXor() {
  ExprPtr e = ParseOr();
  while (IsKey("xor")) {
    int line = Next().line;
    e = MakeBinary(Op::kXor, std::move(e), ParseOr(), line);
  }
  return e;
}

ExprPtr Parser::ParseOr() {
  ExprPtr e = ParseAnd();
  while (IsKey("or")) {
    int line = Next().line;
    e = MakeBinary(Op::kOr, std::move(e), ParseAnd(), line);
  }
  return e;
}

ExprPtr Parser::ParseAnd() {
  ExprPtr e = ParseNot();
  while (IsKey("and")) {
    int line = Next().line;
    e = MakeBinary(Op::kAnd, std::move(e), ParseNot(), line);
  }
  return e;
}

ExprPtr Parser::ParseNot() {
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
  for (;;) {
    const Token& t = Peek();
    Op op;
    switch (t.kind) {
      case Tok::kEq: op = Op::kEq; break;
      case Tok::kNe: op = Op::kNe; break;
      case Tok::kLt: op = Op::kLt; break;
      case Tok::kLe: op = Op::kLe; break;
      case Tok::kGt: op = Op::kGt; break;
      case Tok::kGe: op = Op::kGe; break;
      case Tok::kName:
        if (t.key == "is") {
          op = Op::kIs;
          break;
        }
        return e;
      default: return e;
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

ExprPtr Parser::ParseMod() {
  ExprPtr e = ParseIntDiv();
  while (IsKey("mod")) {
    int line = Next().line;
    e = MakeBinary(Op::kMod, std::move(e), ParseIntDiv(), line);
  }
  return e;
}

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

ExprPtr Parser::ParseNeg() {
  if (Peek().kind == Tok::kMinus || Peek().kind == Tok::kPlus) {
    NestGuard guard(nesting_, this, [](Parser* p) { p->Fail("an expression nested less deeply"); });
    const Token& t = Next();
    ExprPtr a = ParseNeg();
    if (t.kind == Tok::kPlus) return a;
    if (auto* c = dynamic_cast<ConstExpr*>(a.get()); c != nullptr && c->v.IsNumericType()) {
      c->v = c->v.t == VT::kInteger || c->v.t == VT::kLong ? Value::Int(-c->v.i)
                                                          : Negate(c->v);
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
  while (Peek().kind == Tok::kCaret) {
    int line = Next().line;
    ExprPtr rhs;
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
      return ParsePostfix(std::move(p), false);
    }
    case Tok::kDot:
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
      if (k == "empty") return constant(Value());
      if (k == "null") return constant(Value::Null());
      if (k == "me") {
        Next();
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
        return n;
      }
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
    if (t.kind == Tok::kDot) return e;  // `Foo .Bar`: an argument taken from With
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
  if (Peek().kind == close) return;
  for (;;) {
    if (Peek().kind == Tok::kComma || Peek().kind == close) {
      args.push_back(Node<MissingExpr>(Peek().line));
    } else {
      args.push_back(ParseExpr());
    }
    if (!Accept(Tok::kComma)) return;
  }
}

}  // namespace zep::vbs
