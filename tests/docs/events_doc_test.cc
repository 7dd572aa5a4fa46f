// docs/events.md against the type library: every event of the five event
// interfaces is documented with its dispatch id and its arguments (name,
// type, by reference or not), in order, and nothing documented is missing
// from the library.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "docs/markdown.h"
#include "object_model/typelib.h"
#include "test_util.h"
#include "zepproc/zepproc.h"

namespace zep::test {
namespace {

struct DocArgument {
  std::string name, type;
  bool byref = false;
};

struct DocEvent {
  int32_t id = -1;
  std::vector<DocArgument> arguments;
  int line = 0;
};

// (interface, event) -> what the page says. An event is a "### Name"
// heading, a line that begins "`__Interface`, Id N." and, when it has
// arguments, a table whose rows are `Name` | type | yes/no | ...
std::map<std::pair<std::string, std::string>, DocEvent> ReadEventsPage() {
  std::istringstream in(ReadFile(SourceDir() / "docs/events.md"));
  std::map<std::pair<std::string, std::string>, DocEvent> events;
  static const std::regex kHeading(R"(^### (\w+)\s*$)");
  static const std::regex kWhere(R"(^`(__\w+)`, Id (-?\d+)\.)");
  std::string line, event, interface;
  DocEvent* current = nullptr;
  int number = 0;
  std::smatch m;
  while (std::getline(in, line)) {
    ++number;
    if (std::regex_match(line, m, kHeading)) {
      event = m[1];
      current = nullptr;
    } else if (!event.empty() && current == nullptr && std::regex_search(line, m, kWhere)) {
      interface = m[1];
      current = &events[{interface, event}];
      current->id = std::stoi(m[2]);
      current->line = number;
    } else if (current != nullptr) {
      std::vector<std::string> cells = TableCells(line);
      if (cells.size() < 3 || cells[0] == "Argument" || cells[0].starts_with("---")) continue;
      std::string name = cells[0];
      if (name.size() > 2 && name.front() == '`' && name.back() == '`') {
        name = name.substr(1, name.size() - 2);
      }
      current->arguments.push_back(DocArgument{name, cells[1], cells[2] == "yes"});
    }
  }
  return events;
}

// How the page names an argument type.
std::string TypeWord(uint16_t vt) {
  switch (vt) {
    case ZEP_VT_I4:
      return "32-bit integer";
    case ZEP_VT_R4:
      return "single";
    case ZEP_VT_BSTR:
      return "string";
    case ZEP_VT_BOOL:
      return "Boolean";
    case ZEP_VT_DISPATCH:
      return "object";
    case ZEP_VT_VARIANT:
      return "variant";
    default:
      return "type " + std::to_string(vt);
  }
}

TEST(EventsPage, ListsEveryEventWithItsArgumentsAsTheTypeLibraryDeclaresThem) {
  typelib::EnsureRegistered();
  auto documented = ReadEventsPage();
  ASSERT_FALSE(documented.empty()) << "no event found in docs/events.md";
  const InterfaceInfo* interfaces[] = {&typelib::ApplicationEvents(), &typelib::TasksEvents(),
                                       &typelib::TaskEvents(), &typelib::ExternalLinksEvents(),
                                       &typelib::AutoCompactsEvents()};
  size_t declared = 0;
  for (const InterfaceInfo* info : interfaces) {
    for (uint32_t index = 0;; ++index) {
      zep_member_info member{};
      const ZEP_HRESULT hr = zep_typelib_member(info->name, index, &member);
      ASSERT_GE(hr, 0) << info->name;
      if (hr == 1) break;
      ++declared;
      SCOPED_TRACE(std::string(info->name) + "." + member.name);
      auto found = documented.find({info->name, member.name});
      if (found == documented.end()) {
        ADD_FAILURE() << "not in docs/events.md";
        continue;
      }
      const DocEvent& doc = found->second;
      SCOPED_TRACE("docs/events.md:" + std::to_string(doc.line));
      EXPECT_EQ(doc.id, member.dispid);
      ASSERT_EQ(doc.arguments.size(), member.param_count);
      const MemberInfo& full = info->members.at(index);
      ASSERT_EQ(full.params.size(), member.param_count);
      for (size_t i = 0; i < full.params.size(); ++i) {
        const ParamInfo& p = full.params[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(doc.arguments[i].name, p.name);
        EXPECT_NE(doc.arguments[i].type.find(TypeWord(p.vt)), std::string::npos)
            << "documented as " << doc.arguments[i].type;
        EXPECT_EQ(doc.arguments[i].byref, p.byref);
      }
    }
  }
  EXPECT_EQ(documented.size(), declared) << "docs/events.md names events the library lacks";
}

}  // namespace
}  // namespace zep::test
