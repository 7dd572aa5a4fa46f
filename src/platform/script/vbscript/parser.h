// Turns VBScript source into a Unit: the global statements, the procedures
// and the classes it defines. Syntax errors are thrown as VbSyntaxError
// with the line, the column and what was expected there.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_PARSER_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_PARSER_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/script/vbscript/ast.h"
#include "platform/script/vbscript/lexer.h"

namespace zep::vbs {

struct Unit {
  Block top;                                 // global statements, in order
  std::vector<std::unique_ptr<Proc>> procs;  // global Subs and Functions
  std::vector<std::unique_ptr<ClassDef>> classes;
  std::vector<std::string> globals;  // keys Dim'd at global level
  bool option_explicit = false;
};

class Parser {
 public:
  // `expression_only`: the text is one expression (Eval); Parse() then
  // gives a unit whose only statement is a CallStmt holding it.
  Parser(std::string_view source, bool expression_only = false);
  Unit Parse();

  // Nesting of expressions and blocks allowed before the text is refused.
  static constexpr int kMaxNesting = 200;

 private:
  const Token& Peek(size_t ahead = 0) const;
  const Token& Next();
  bool IsKey(const char* key, size_t ahead = 0) const;
  bool AcceptKey(const char* key);
  void ExpectKey(const char* key);
  void Expect(Tok kind, const char* what);
  bool Accept(Tok kind);
  void EndOfStatement();
  std::string ExpectName(const char* what);
  [[noreturn]] void Fail(const std::string& expected);
  [[noreturn]] void FailAt(const Token& t, const std::string& expected);

  // Statements.
  void ParseTopLevel(Unit& unit);
  void ParseBlock(Block& out, std::initializer_list<const char*> ends);
  bool AtBlockEnd(std::initializer_list<const char*> ends) const;
  StmtPtr ParseStatement();
  void ParseInlineStatements(Block& out, bool stop_at_else);
  StmtPtr ParseIf();
  StmtPtr ParseSelect();
  StmtPtr ParseFor();
  StmtPtr ParseDo();
  StmtPtr ParseWhile();
  StmtPtr ParseWith();
  StmtPtr ParseExit();
  StmtPtr ParseOnError();
  void ParseDim(Block& out, bool redim, bool field, bool is_public);
  void ParseConst(Block& out);
  StmtPtr ParseAssignOrCall(bool is_call, bool is_set);
  std::unique_ptr<Proc> ParseProc(ProcKind kind, bool is_public, bool is_default, ClassDef* owner);
  std::unique_ptr<ClassDef> ParseClass();
  void Declare(const std::string& key);

  // Expressions, loosest binding first.
  ExprPtr ParseExpr();
  // operand (key operand)*, left to right.
  ExprPtr ParseKeywordOperator(const char* key, Op op, ExprPtr (Parser::*operand)());
  ExprPtr ParseXor();
  ExprPtr ParseOr();
  ExprPtr ParseAnd();
  ExprPtr ParseNot();
  ExprPtr ParseCompare();
  ExprPtr ParseConcat();
  ExprPtr ParseAdd();
  ExprPtr ParseMod();
  ExprPtr ParseIntDiv();
  ExprPtr ParseMul();
  ExprPtr ParseNeg();
  ExprPtr ParsePow();
  ExprPtr ParsePrimary();
  ExprPtr ParsePostfix(ExprPtr e, bool statement);
  void ParseArgs(std::vector<ExprPtr>& args, Tok close);
  ExprPtr MakeName(const Token& t);

  std::vector<Token> toks_;
  size_t pos_ = 0;
  int nesting_ = 0;
  bool expression_only_ = false;
  Proc* proc_ = nullptr;       // the procedure being parsed
  ClassDef* class_ = nullptr;  // the class being parsed
  std::vector<std::string>* globals_ = nullptr;
  std::unordered_set<std::string> used_;  // names used in proc_
};

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_PARSER_H_
