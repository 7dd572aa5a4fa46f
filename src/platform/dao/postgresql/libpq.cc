/*
 * Loads the PostgreSQL client library on first use and fills one process-wide LibPq table with
 * every function named in ZEP_LIBPQ_FUNCTIONS, serialized by a mutex so that concurrent first
 * calls load it once.
 */
#include "platform/dao/postgresql/libpq.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/dao/engine_error.h"

namespace zep::dao {

const LibPq& LoadLibPq() {
  static std::mutex mutex;
  static LibPq api;
  static bool loaded = false;
  std::lock_guard<std::mutex> lock(mutex);
  // `loaded` is set only after every function resolves, so a call that threw leaves it false and
  // the next call tries the whole load again.
  if (loaded) return api;
  auto fail = [](const std::string& why) {
    return MakeError(errnum::kCannotOpen, kSourceEngine, "the PostgreSQL client library",
                     "PostgreSQL databases need libpq.so.5 (Debian package libpq5): " + why);
  };
  // Kept for the life of the process: connections may outlive any one user.
  void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw fail(dlerror());
  // Resolves into a local table and copies it into `api` only when complete, so a failure never
  // leaves `api` half filled.
  LibPq found;
// Each symbol is cast to the type of libpq's own declaration of that name, so the members keep
// their exact signatures.
#define ZEP_LIBPQ_LOAD(name)                                               \
  found.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  if (found.name == nullptr) throw fail(std::string("it has no function ") + #name);
  ZEP_LIBPQ_FUNCTIONS(ZEP_LIBPQ_LOAD)
#undef ZEP_LIBPQ_LOAD
  api = found;
  loaded = true;
  return api;
}

}  // namespace zep::dao
