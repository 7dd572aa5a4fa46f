/*
 * Implements the per-thread DBEngine. Instance hands out the thread's live engine through a weak
 * reference. OpenDatabase opens an Engine and records it in a thread-local list, and Idle walks
 * that list to release the memory of databases still open.
 */
#include "platform/dao/db_engine.h"

#include <algorithm>

#include "platform/automation/members.h"
#include "platform/dao/engine_error.h"

namespace zep::dao {
namespace {

constexpr MemberInfo kEngineMembers[] = {
    Custom<DBEngine,
           [](DBEngine& e, CallArgs& a) {
             return Variant::Object(e.OpenDatabase(a.Text(0)).AsDispatch());
           }>("OpenDatabase", 1, kMethod, {{"Name", ZEP_VT_BSTR}}, ZEP_VT_DISPATCH),
    Method<&DBEngine::Idle>("Idle", 2, {Opt("Action", "0")}),
};

const InterfaceInfo kEngineInterface{"DBEngine", "{5DE60684-0ECA-4B57-91B8-BE8B029C544C}",
                                     InterfaceInfo::Rows(kEngineMembers)};

}  // namespace

Ref<DBEngine> DBEngine::Instance() {
  // Only a weak reference is kept, so once every caller drops the engine it is destroyed and the
  // next call makes a new one.
  thread_local WeakRef<DBEngine> engine;
  Ref<DBEngine> alive = engine.Lock();
  if (!alive) {
    alive = Ref<DBEngine>(new DBEngine());
    engine.Reset(alive);
  }
  return alive;
}

std::vector<std::weak_ptr<Engine>>& DBEngine::Opened() {
  thread_local std::vector<std::weak_ptr<Engine>> opened;
  return opened;
}

Ref<Database> DBEngine::OpenDatabase(const std::string& path, Access access) {
  std::shared_ptr<Engine> conn = OpenEngine(path, access);
  std::vector<std::weak_ptr<Engine>>& opened = Opened();
  // Pruning on each open stops closed or destroyed engines from piling up; the list holds
  // weak_ptrs, so it never keeps a database alive.
  std::erase_if(opened, [](const std::weak_ptr<Engine>& w) {
    std::shared_ptr<Engine> c = w.lock();
    return !c || !c->is_open();
  });
  opened.push_back(conn);
  return MakeRef<Database>(std::move(conn));
}

void DBEngine::Idle(int32_t action) {
  // Any bit besides 1 and 8 is refused: 9 passes, while 2 raises 3001.
  if ((action & ~(kFreeLocks | kRefreshCache)) != 0) {
    throw MakeError(errnum::kInvalidArgument, kSourceEngine, "Idle",
                    "action " + std::to_string(action) + " is not supported");
  }
  for (const auto& w : Opened()) {
    std::shared_ptr<Engine> c = w.lock();
    if (c && c->is_open()) c->ReleaseMemory();
  }
}

const ClassInfo& DBEngine::class_info() const noexcept {
  static const ClassInfo info{"DBEngine", &kEngineInterface, nullptr, {}};
  return info;
}

}  // namespace zep::dao
