// The tree the parser makes and the interpreter walks. Expressions evaluate
// to Values; statements execute in a Frame and say whether control leaves
// their block (Exit …). Names are resolved once, at their first execution,
// to a slot (local, global, class field) or to a procedure or built-in, and
// the node keeps the answer: a loop reads its variables by index, never by
// looking up their names again.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_AST_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_AST_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/script/vbscript/ops.h"
#include "platform/script/vbscript/value.h"

namespace zep::vbs {

struct Frame;
struct Proc;
struct ClassDef;

struct Expr {
  int line = 0;
  virtual ~Expr() = default;
  virtual Value Eval(Frame& f) = 0;
  // Assignable expressions: stores `v` (Set: an object reference).
  virtual void Assign(Frame& f, Value v, bool set);
  // The storage a ByRef argument may write to, or null for a value.
  virtual Value* Ref(Frame& f) {
    (void)f;
    return nullptr;
  }
};
using ExprPtr = std::unique_ptr<Expr>;

// Where a name was found.
enum class Where : uint8_t {
  kUnresolved,
  kLocal,
  kGlobal,
  kField,
  kProc,
  kMethod,
  kBuiltin,
  kConst
};
struct Resolution {
  Where where = Where::kUnresolved;
  int index = 0;         // slot, field or built-in number
  Proc* proc = nullptr;  // kProc, kMethod
};

struct NameExpr : Expr {
  std::string name, key;
  Resolution r;
  Value Eval(Frame& f) override;
  void Assign(Frame& f, Value v, bool set) override;
  Value* Ref(Frame& f) override;
};

struct ConstExpr : Expr {
  Value v;
  Value Eval(Frame&) override { return v; }
};

struct ParenExpr : Expr {  // (x): never by reference
  ExprPtr inner;
  Value Eval(Frame& f) override { return inner->Eval(f); }
};

struct MissingExpr : Expr {
  Value Eval(Frame&) override { return Value::Missing(); }
};

struct MeExpr : Expr {
  Value Eval(Frame& f) override;
};

struct MemberExpr : Expr {  // obj.name; obj null: the With object
  ExprPtr obj;
  std::string name;
  Value Eval(Frame& f) override;
  void Assign(Frame& f, Value v, bool set) override;
};

struct CallExpr : Expr {  // target(args): call, index or default member
  ExprPtr target;
  std::vector<ExprPtr> args;
  bool parens = true;  // false: a statement's argument list without them
  Value Eval(Frame& f) override;
  void Assign(Frame& f, Value v, bool set) override;
  Value* Ref(Frame& f) override;
};

struct BinaryExpr : Expr {
  Op op;
  ExprPtr a, b;
  Value Eval(Frame& f) override;
};

struct UnaryExpr : Expr {
  bool negate;  // else Not
  ExprPtr a;
  Value Eval(Frame& f) override;
};

struct NewExpr : Expr {
  std::string name, key;
  Value Eval(Frame& f) override;
};

// ---- statements ---------------------------------------------------------

enum class Flow : uint8_t { kNormal, kExitProc, kExitFor, kExitDo };

struct Stmt {
  int line = 0;
  virtual ~Stmt() = default;
  virtual Flow Exec(Frame& f) = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

// ---- procedures and classes ------------------------------------------------

enum class ProcKind : uint8_t { kSub, kFunction, kGet, kLet, kSet };

struct Param {
  std::string name, key;
  bool byval = false;
  bool array = false;  // declared `a()`
};

struct Proc {
  std::string name, key;
  ProcKind kind = ProcKind::kSub;
  bool is_public = true;
  bool is_default = false;
  std::vector<Param> params;
  Block body;
  ClassDef* owner = nullptr;
  // Slots: 0 the result (Function, Property Get), then the parameters, the
  // declared locals, and the names used without a declaration.
  std::unordered_map<std::string, int> locals;
  std::unordered_map<std::string, int> implicit;
  int slot_count = 1;
  int line = 0;
};

struct FieldDef {
  std::string name;
  bool is_public = true;
  std::vector<int32_t> bounds;  // Dim a(3): an array field
};

struct ClassDef {
  std::string name, key;
  std::vector<FieldDef> fields;
  std::unordered_map<std::string, int> field_index;
  // Methods and property procedures by key.
  std::unordered_map<std::string, Proc*> methods, getters, letters, setters;
  std::string default_key;  // the Default member, or empty
  Proc* initialize = nullptr;
  Proc* terminate = nullptr;
  std::vector<std::unique_ptr<Proc>> procs;
};

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_AST_H_
