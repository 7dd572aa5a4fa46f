// The statements of the language as tree nodes (see ast.h). Each Exec runs
// the statement in a frame and says whether control leaves the enclosing
// block: Exit Sub/Function/Property, Exit For, Exit Do.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_STMT_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_STMT_H_

#include "platform/script/vbscript/ast.h"

namespace zep::vbs {

// A call whose value is dropped, or an expression used as a statement.
struct CallStmt : Stmt {
  ExprPtr call;
  Flow Exec(Frame& f) override;
};

struct AssignStmt : Stmt {
  ExprPtr target, value;
  bool set = false;
  // `s = s & x` appends to s's text in place; -1 until first looked at.
  int8_t append = -1;
  Flow Exec(Frame& f) override;
};

// Dim/ReDim/Private/Public of one variable with bounds (Dim a(3, 4)).
struct DimStmt : Stmt {
  ExprPtr target;  // a NameExpr (or MemberExpr for a class field)
  std::vector<ExprPtr> bounds;
  bool redim = false, preserve = false;
  Flow Exec(Frame& f) override;
};

struct EraseStmt : Stmt {
  ExprPtr target;
  Flow Exec(Frame& f) override;
};

struct IfStmt : Stmt {
  std::vector<std::pair<ExprPtr, Block>> branches;
  Block otherwise;
  Flow Exec(Frame& f) override;
};

struct CaseTest {
  enum Kind : uint8_t { kValue, kRange, kIs } kind = kValue;
  Op op = Op::kEq;  // kIs
  ExprPtr a, b;
};
struct SelectStmt : Stmt {
  ExprPtr subject;
  std::vector<std::pair<std::vector<CaseTest>, Block>> cases;
  Block otherwise;
  bool has_else = false;
  Flow Exec(Frame& f) override;
};

struct ForStmt : Stmt {
  ExprPtr var, from, to, step;
  Block body;
  Flow Exec(Frame& f) override;
};

struct ForEachStmt : Stmt {
  ExprPtr var, group;
  Block body;
  Flow Exec(Frame& f) override;
};

struct DoStmt : Stmt {
  ExprPtr cond;
  bool until = false;   // the condition ends the loop when true
  bool at_end = false;  // Loop While/Until
  Block body;
  Flow Exec(Frame& f) override;
};

struct WithStmt : Stmt {
  ExprPtr object;
  Block body;
  Flow Exec(Frame& f) override;
};

struct ExitStmt : Stmt {
  Flow flow;
  Flow Exec(Frame&) override { return flow; }
};

struct OnErrorStmt : Stmt {
  bool resume_next;
  Flow Exec(Frame& f) override;
};

// Const at procedure level, and the global Consts (evaluated in order).
struct ConstStmt : Stmt {
  ExprPtr target, value;
  Flow Exec(Frame& f) override;
};

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_STMT_H_
