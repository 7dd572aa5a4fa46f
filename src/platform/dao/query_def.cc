/*
 * Exposes QueryDef to late-bound callers through a member table and sends Execute and Check to the
 * shared engine. Both pass a Subject, so that engine errors name the query and the database.
 */
#include "platform/dao/query_def.h"

#include "platform/automation/members.h"
#include "platform/dao/database.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

// The static_cast picks the one-argument Execute among its overloads; a late-bound call without
// Options passes 0.
constexpr MemberInfo kQueryDefMembers[] = {
    Get<&QueryDef::Name>("Name", 1),
    Get<&QueryDef::SQL>("SQL", 2),
    Method<static_cast<void (QueryDef::*)(int32_t)>(&QueryDef::Execute)>("Execute", 3,
                                                                         {Opt("Options", "0")}),
    Get<&QueryDef::RecordsAffected>("RecordsAffected", 4),
};

const InterfaceInfo kQueryDefInterface{"QueryDef", "{08FBE432-EFA1-4CF0-9E8C-C2FBE9B02970}",
                                       InterfaceInfo::Rows(kQueryDefMembers)};

}  // namespace

int32_t QueryDef::Run(Engine& engine, const std::string& name, const std::string& sql,
                      int32_t options, FailureUndo undo) {
  // The Subject carries the source, the query name and the engine's name for any error the engine
  // raises.
  Subject who{kSourceQueryDef, QueryContext, name, engine.name()};
  return ClampCount(engine.Execute(sql, options, who, undo));
}

void QueryDef::Execute(int32_t options, FailureUndo undo) {
  // When Run throws, records_affected_ keeps the count of the previous Execute.
  records_affected_ = Run(*engine_, name_, sql_, options, undo);
}

void QueryDef::Check() const {
  Subject who{kSourceQueryDef, QueryContext, name_, engine_->name()};
  // Validates the text against the database as it is now without running it.
  engine_->CheckAction(sql_, who);
}

const ClassInfo& QueryDef::class_info() const noexcept {
  static const ClassInfo info{"QueryDef", &kQueryDefInterface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
