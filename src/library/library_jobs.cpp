#include "library/library_jobs.h"

#include <atomic>
#include <mutex>

#include "base/test_hooks.h"

namespace qn::library_jobs {

namespace {
std::atomic<std::uint64_t> EPOCH{0};
// Shared by the jobs' writes, taken whole by a reset's wipe.
std::shared_mutex WRITES;
}  // namespace

Ticket::Ticket() : epoch_(EPOCH.load()) {}

bool Ticket::cancelled() const { return EPOCH.load() != epoch_; }

std::optional<WriteScope> Ticket::begin_write() const {
  WriteScope scope(WRITES);
  // Checked under the lock: a reset that has begun either waits for this scope or is seen here.
  if (cancelled()) return std::nullopt;
  return scope;
}

void cancel_all_then(const std::function<void()>& wipe) {
  ++EPOCH;
  test_hooks::reach(CANCEL_POINT);
  std::unique_lock whole(WRITES);
  wipe();
}

}  // namespace qn::library_jobs
