#include "app/state.h"

namespace qn {

void CancelledImports::mark(const std::string& import_id) {
  std::lock_guard lk(mu_);
  ids_.insert(import_id);
}

bool CancelledImports::take(const std::string& import_id) {
  std::lock_guard lk(mu_);
  return ids_.erase(import_id) > 0;
}

}  // namespace qn
