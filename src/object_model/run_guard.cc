#include "object_model/run_guard.h"

#include <algorithm>
#include <string>
#include <vector>

#include "zepproc/error.hpp"

namespace zep {

namespace {

struct Busy {
  const Application* app;
  const char* operation;  // what holds it, for the refusal's text
  bool pass;              // the holder lent its next phase a way in
};

// Rarely more than one entry: a host seldom runs two Applications at once.
thread_local std::vector<Busy> busy;

Busy* Find(const Application* app) {
  auto it = std::find_if(busy.begin(), busy.end(), [app](const Busy& b) { return b.app == app; });
  return it == busy.end() ? nullptr : &*it;
}

}  // namespace

RunGuard::RunGuard(const Application* app, const char* operation) : app_(app) {
  if (Busy* b = Find(app)) {
    if (!b->pass) {
      throw Error(kErrOperationRefused, std::string("ZEPPROC.") + operation,
                  std::string("Can't perform requested operation: ") + operation +
                      " cannot be called while " + b->operation +
                      " is in progress on the same Application");
    }
    b->pass = false;
    outer_operation_ = b->operation;
    b->operation = operation;
    return;
  }
  busy.push_back({app, operation, false});
  holder_ = true;
}

RunGuard::~RunGuard() {
  if (!holder_) {
    if (Busy* b = Find(app_)) b->operation = outer_operation_;
    return;
  }
  busy.erase(
      std::remove_if(busy.begin(), busy.end(), [this](const Busy& b) { return b.app == app_; }),
      busy.end());
}

void RunGuard::SetPass(bool open) {
  if (Busy* b = Find(app_)) b->pass = open;
}

}  // namespace zep
