/*
 * Builds a Unit from VBScript source by recursive descent over a token list made once up front.
 * Peek and Next never move past the last token, and the Accept/Expect/Key helpers test tokens by
 * lower-case key. Parse walks the top level, sending Sub, Function and Class definitions to their
 * parsers and everything else to ParseStatement. Each block parser stops at a closing keyword and
 * leaves it for its caller to check and consume. proc_ or globals_ decides where Declare records
 * names. Every failure is thrown by Fail as a VbSyntaxError that says what was expected and what
 * was found.
 */
#include "platform/script/vbscript/parser.h"

#include <algorithm>
#include <cstring>

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/parser_util.h"
#include "platform/script/vbscript/stmt.h"

namespace zep::vbs {

using parse::IsReserved;
using parse::NestGuard;
using parse::Node;

Parser::Parser(std::string_view source, bool expression_only) : expression_only_(expression_only) {
  try {
    toks_ = Tokenize(source);
  } catch (const LexError& e) {
    // A lexer failure is reported as a syntax error with the lexer's position, so callers handle a
    // single error type.
    throw VbSyntaxError{"Expected " + e.what, e.line, e.column};
  }
}

const Token& Parser::Peek(size_t ahead) const {
  // Looking past the end keeps returning the last token.
  size_t i = std::min(pos_ + ahead, toks_.size() - 1);
  return toks_[i];
}

const Token& Parser::Next() {
  const Token& t = toks_[pos_];
  // At the last token Next stays put, so repeated calls keep returning that token.
  if (pos_ + 1 < toks_.size()) ++pos_;
  return t;
}

bool Parser::IsKey(const char* key, size_t ahead) const {
  const Token& t = Peek(ahead);
  // Keywords are matched on the lower-case key, so `key` must be written in lower case.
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
    // Capitalises the keyword for the message: "then" becomes "'Then'".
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
  // Reserved words are refused as names.
  if (t.kind != Tok::kName || IsReserved(t.key)) Fail(what);
  return Next().text;
}

void Parser::Declare(const std::string& key) {
  if (proc_ != nullptr) {
    // Inside a procedure each new key gets the next slot number, and a repeated key keeps its
    // first slot. At global level the key is appended without a duplicate check.
    if (!proc_->locals.count(key)) proc_->locals[key] = proc_->slot_count++;
  } else if (globals_ != nullptr) {
    globals_->push_back(key);
  }
}

// ---- units and blocks ---------------------------------------------------------

Unit Parser::Parse() {
  Unit unit;
  globals_ = &unit.globals;
  // Eval text: one expression, optionally followed by line breaks; any other trailing token is an
  // error.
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
    // Option Explicit is accepted wherever a top-level statement may stand; the "Option" error in
    // ParseStatement fires only inside blocks and procedures.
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
    // Looks one token past Public/Private. The modifier is consumed only when Sub, Function or
    // Class follows; otherwise ParseStatement treats it as a declaration.
    size_t k = modifier ? 1 : 0;
    if (IsKey("sub", k) || IsKey("function", k)) {
      if (modifier) Next();
      // When the keyword is not Sub, the comma expression consumes "Function".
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
  // End of input closes any block, so the caller's check for its closing keyword reports what is
  // missing.
  if (t.kind == Tok::kEnd) return true;
  if (t.kind != Tok::kName) return false;
  for (const char* e : ends) {
    if (t.key == e) return true;
  }
  return false;
}

void Parser::ParseBlock(Block& out, std::initializer_list<const char*> ends) {
  // Nesting depth is tracked in nesting_; the lambda supplies the message used when the depth is
  // refused.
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
  // A leading dot starts a member of the current With object.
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
  // Public and Private count as declarations only outside a procedure.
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
    // The token after Erase is used as the target name and skipped.
    s->target = MakeName(Peek());
    Next();
    return s;
  }
  if (k == "option") Fail("a statement ('Option Explicit' must come before any other statement)");
  if (k == "goto" || k == "resume") {
    Fail(
        "a statement (GoTo, Resume and line labels are not supported; use On Error Resume Next "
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
  // The target is parsed first. A following `=` makes an assignment (not allowed after Call,
  // required after Set). Otherwise the statement is a call with unparenthesised arguments.
  const Token& first = Peek();
  int line = first.line;
  ExprPtr target;
  if (first.kind == Tok::kDot) {
    target = ParsePostfix(nullptr, !is_call);
  } else {
    if (first.kind != Tok::kName || IsReserved(first.key))
      Fail(is_set ? "a variable" : "a statement");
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
  // A bare target before the end of the line, or before Else in a single-line If, becomes a call
  // with no arguments, unless the postfix parse already produced one.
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
    // Empty slots become MissingExpr: `Foo a, , b` gives a, missing, b, and a trailing comma adds
    // one more missing argument.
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

// Statements on one line separated by ':'. A colon at the end of the line ends the run; with
// stop_at_else, Else ends it as well.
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
  // The single-line form is used when Then is followed by something other than a line break,
  // including a ':'.
  if (Peek().kind != Tok::kNewline || Peek().colon) {
    if (Peek().kind == Tok::kNewline) Next();
    Block body;
    ParseInlineStatements(body, true);
    s->branches.emplace_back(std::move(cond), std::move(body));
    if (AcceptKey("else")) ParseInlineStatements(s->otherwise, false);
    // The single-line form may be followed by an optional End If, which is consumed here.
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
  // Case Else ends the list of cases, so any Case after it makes the End Select check fail.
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
          case Tok::kEq:
            t.op = Op::kEq;
            break;
          case Tok::kNe:
            t.op = Op::kNe;
            break;
          case Tok::kLt:
            t.op = Op::kLt;
            break;
          case Tok::kLe:
            t.op = Op::kLe;
            break;
          case Tok::kGt:
            t.op = Op::kGt;
            break;
          case Tok::kGe:
            t.op = Op::kGe;
            break;
          default:
            // Steps back so the error names the token that followed Is.
            --pos_;
            Fail("a comparison operator after 'Is'");
        }
        // The operand is parsed at concatenation level so a comparison cannot be absorbed into it.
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
    // An optional variable name after Next is consumed without checking that it matches.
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
  // The condition may stand after Do or after Loop, but not both.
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
  // While…Wend becomes a Do loop with its condition tested at the top; `until` keeps its default.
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
    // Exit Sub/Function/Property needs a procedure; Exit For and Exit Do are not checked against
    // enclosing loops here.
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
    // Only the literal 0 is accepted after GoTo, which turns error trapping off.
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

}  // namespace zep::vbs
