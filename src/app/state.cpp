#include "app/state.h"

#include <utility>

namespace qn {

void CancelledImports::mark(const std::string& import_id) {
  std::lock_guard lk(mu_);
  ids_.insert(import_id);
}

bool CancelledImports::take(const std::string& import_id) {
  std::lock_guard lk(mu_);
  return ids_.erase(import_id) > 0;
}

void StartupRepairsToTell::set(const StartupRepairs& repairs) {
  std::lock_guard lk(mu_);
  if (repairs == StartupRepairs{}) {
    repairs_.reset();
  } else {
    repairs_ = repairs;
  }
}

std::optional<StartupRepairs> StartupRepairsToTell::take() {
  std::lock_guard lk(mu_);
  return std::exchange(repairs_, std::nullopt);
}

}  // namespace qn
