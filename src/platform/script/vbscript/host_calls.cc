/*
 * Gives the host entry points to add code, check which procedures some code declares, and run a
 * procedure. Each one is wrapped by Guard, which turns failures from the interpreter into the
 * host's Error with a number, a source string and a description. Syntax errors become compilation
 * errors with the file, line and column. Runtime errors keep their own number and source, with the
 * line appended when it is known. A time-out names what was running and the configured limit,
 * while out of memory and other standard exceptions map to fixed numbers.
 */
#include "platform/script/vbscript/host_calls.h"

#include <fmt/format.h>

#include <new>

#include "platform/script/engine_options.h"
#include "platform/script/script_control.h"
#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/parser.h"
#include "platform/script/vbscript/parser_util.h"

namespace zep::vbs {

namespace {

constexpr const char* kRuntimeSource = "ZEPPROC.ScriptControl VBScript runtime error";
constexpr const char* kCompileSource = "ZEPPROC.ScriptControl VBScript compilation error";

// what names the work in messages, and file appears only in syntax error messages.
template <class F>
auto Guard(Interp& in, const std::string& what, F&& f, const std::string& file = {})
    -> decltype(f()) {
  try {
    return f();
  } catch (const VbSyntaxError& e) {
    throw Error(
        script::err::kSyntax, kCompileSource,
        fmt::format("Syntax error{}: {} (line {}, column {})",
                    file.empty() ? "" : " in '" + file + "'", e.description, e.line, e.column));
  } catch (const VbError& e) {
    std::string d = e.description;
    // A line of 0 or less means no line is known, so nothing is appended.
    if (e.line > 0) d += fmt::format(" (line {})", e.line);
    throw Error(e.number, e.source.empty() ? std::string(kRuntimeSource) : e.source, d);
  } catch (const VbAbort& e) {
    if (e.number == script::err::kTimeout) {
      throw Error(script::err::kTimeout, kRuntimeSource,
                  fmt::format("Script stopped: {} ran past the time-out of {} ms", what,
                              in.options().timeout_ms));
    }
    throw Error(e.number, kRuntimeSource, e.description);
  } catch (const std::bad_alloc&) {
    throw Error(zep::err::kOutOfMemory, kRuntimeSource,
                fmt::format("Out of memory: {} needed more memory than there is", what));
  } catch (const Error&) {
    // Errors already in the host's form are rethrown unchanged.
    throw;
  } catch (const std::exception& e) {
    throw Error(zep::err::kInvalidArgument, kRuntimeSource,
                fmt::format("Invalid procedure call or argument: {} ({})", e.what(), what));
  }
}

}  // namespace

void AddCodeForHost(Interp& in, std::string_view code, const std::string& file) {
  Guard(
      in, "the code being added", [&] { in.AddCode(code); }, file);
}

std::vector<bool> DeclaredForHost(Interp& in, std::string_view code,
                                  const std::vector<std::string>& procedures) {
  return Guard(in, "the code being checked", [&] {
    // The code is parsed on its own and never added to the interpreter. Each requested name is
    // lower-cased and compared with the procedure keys, giving one flag per name in the order
    // asked.
    Unit unit = Parser(code).Parse();
    std::vector<bool> out;
    out.reserve(procedures.size());
    for (const std::string& name : procedures) {
      const std::string key = AsciiLower(name);
      bool found = false;
      for (const auto& proc : unit.procs) found = found || proc->key == key;
      out.push_back(found);
    }
    return out;
  });
}

Variant RunForHost(Interp& in, const std::string& procedure, const std::vector<Variant>& params) {
  return Guard(in, "procedure '" + procedure + "'", [&] {
    // Trailing Missing arguments are dropped, so optional parameters see no argument. For example,
    // {1, Missing, Missing} passes only 1, while a Missing in the middle is still passed and
    // converted.
    size_t count = params.size();
    while (count > 0 && params[count - 1].IsMissing()) --count;
    std::vector<Value> args;
    args.reserve(count);
    for (size_t i = 0; i < count; ++i) args.push_back(FromVariant(params[i]));
    Value r = in.Run(procedure, std::move(args));
    return ToVariant(r);
  });
}

}  // namespace zep::vbs
