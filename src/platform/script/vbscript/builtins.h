// The built-in functions and constants of the language, found by name (in
// lower case) when the parser's names are resolved: string, conversion,
// date, math, array and object functions, Eval/Execute, MsgBox/InputBox,
// and the vb… constants. Each function gets its arguments as values, with
// Value::Missing() for those left out.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_BUILTINS_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_BUILTINS_H_

#include <string>
#include <vector>

#include "platform/script/vbscript/value.h"

namespace zep::vbs {

class Interp;
struct Frame;

using BuiltinFn = Value (*)(Frame& f, std::vector<Value>& args);

struct BuiltinDef {
  const char* name;
  BuiltinFn fn;
  int min_args;
  int max_args;
};

// The index of a built-in function or -1.
int FindBuiltin(const std::string& key);
const BuiltinDef& BuiltinAt(int index);
// Calls built-in `index`, checking the argument count (450).
Value CallBuiltin(int index, Frame& f, std::vector<Value>& args);

// The index of a built-in constant (vbCrLf, vbString, …) or -1.
int FindConstant(const std::string& key);
const Value& ConstantAt(int index);

// Groups of functions, each in its own file; they add to the table.
void AddStringBuiltins(std::vector<BuiltinDef>& t);
void AddConversionBuiltins(std::vector<BuiltinDef>& t);
void AddDateBuiltins(std::vector<BuiltinDef>& t);
void AddMathBuiltins(std::vector<BuiltinDef>& t);
void AddObjectBuiltins(std::vector<BuiltinDef>& t);

// Shared helpers of the built-in files.
bool Has(const std::vector<Value>& a, size_t i);  // given and not Missing
std::string ArgText(const std::vector<Value>& a, size_t i);
int32_t ArgLong(const std::vector<Value>& a, size_t i, int32_t dflt);

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_BUILTINS_H_
