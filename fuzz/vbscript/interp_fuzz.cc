// libFuzzer harness of the VBScript interpreter: the input is added as the
// code of a fresh interpreter (with a host object named G, a short time-out,
// the safe subset and no user interface), then Main and Go are run with one argument, through
// the same calls ScriptControl makes. Every failure must come back as a
// zep::Error; a crash, a leak or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/automation/dispatch.h"
#include "platform/script/engine_options.h"
#include "platform/script/vbscript/host_calls.h"
#include "platform/script/vbscript/interp.h"

namespace {

// A host object with a text property, a method and a collection.
class Thing : public zep::Object {
 public:
  const zep::ClassInfo& class_info() const noexcept override {
    static const zep::InterfaceInfo iface{
        "_Thing",
        "{7D3E1A2B-9C4F-4E6A-8B1D-2C3E4F5A6B7C}",
        {{"Text", 1, zep::kGet, {}, ZEP_VT_BSTR},
         {"Text", 1, zep::kLet, {{"Value", ZEP_VT_BSTR}}},
         {"Twice", 2, zep::kMethod, {{"N", ZEP_VT_I4}}, ZEP_VT_I4},
         {"Self", 3, zep::kGet, {}, ZEP_VT_DISPATCH}},
    };
    static const zep::ClassInfo info{
        "Thing",
        &iface,
        nullptr,
        {zep::Bind<Thing>(1, zep::kGet,
                          [](Thing& t, zep::CallArgs&) { return zep::Variant::Text(t.text); }),
         zep::Bind<Thing>(1, zep::kLet,
                          [](Thing& t, zep::CallArgs& a) {
                            t.text = a.Text(0).substr(0, 1000);
                            return zep::Variant();
                          }),
         zep::Bind<Thing>(
             2, zep::kMethod,
             [](Thing&, zep::CallArgs& a) { return zep::Variant::I4(a.I4(0) / 2 * 2); }),
         zep::Bind<Thing>(
             3, zep::kGet,
             [](Thing& t, zep::CallArgs&) { return zep::Variant::Object(t.dispatch()); })},
    };
    return info;
  }
  std::string text = "thing";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zep::script::EngineOptions options;
  options.timeout_ms = 200;
  options.use_safe_subset = true;
  options.allow_ui = false;  // MsgBox and InputBox raise 70 instead of writing to stderr
  auto thing = zep::MakeRef<Thing>();
  {
    zep::vbs::Interp in(&options);
    in.AddObject("G", thing.AsDispatch());
    try {
      zep::vbs::AddCodeForHost(in, text, "fuzz.vbs");
    } catch (const zep::Error&) {
    }
    for (const char* proc : {"Main", "Go"}) {
      try {
        zep::vbs::RunForHost(in, proc, {zep::Variant::I4(3)});
      } catch (const zep::Error&) {
      }
    }
  }
  return 0;
}
