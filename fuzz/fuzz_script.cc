// Script source through the script control, as a task list's script file
// reaches it: compiled, then a procedure run, under a time-out. The control
// must raise zep::Error for anything it does not take and stay usable. The
// first byte picks the language, so every language the control offers is
// covered as it comes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/script/script_control.h"
#include "zepproc/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string>& languages = zep::script::ScriptControl::AvailableLanguages();
  if (languages.empty()) return 0;
  const std::string& language = languages[data[0] % languages.size()];
  std::string code(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto control = zep::MakeRef<zep::script::ScriptControl>();
  try {
    control->SetLanguage(language);
    control->SetTimeout(200);
    control->SetAllowUI(false);
    control->SetMemoryLimit(64u << 20);
    control->AddCode(code);
    control->Run("Main", {zep::Variant::Text("x"), zep::Variant::I4(1)});
  } catch (const zep::Error&) {
  }
  // Still usable after whatever the code did.
  try {
    control->Reset();
    control->SetLanguage(language);
    control->AddCode(language == "JScript" ? "function Main() { return 1; }" : "");
    if (language == "JScript" && control->Run("Main").ToI4() != 1) __builtin_trap();
  } catch (const zep::Error&) {
    __builtin_trap();
  }
  return 0;
}
