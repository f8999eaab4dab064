#include "library/library_jobs.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/test_hooks.h"

namespace qn::library_jobs {

namespace {
std::atomic<std::uint64_t> EPOCH{0};
// The count of running jobs, under a lock so that a cancel can sleep until the last one ends.
std::mutex MUTEX;
std::condition_variable ENDED;
std::size_t RUNNING = 0;
}  // namespace

Ticket::Ticket() : epoch_(EPOCH.load()) {
  std::lock_guard lock(MUTEX);
  ++RUNNING;
}

Ticket::~Ticket() {
  std::lock_guard lock(MUTEX);
  if (--RUNNING == 0) ENDED.notify_all();
}

bool Ticket::cancelled() const { return EPOCH.load() != epoch_; }

std::size_t running() {
  std::lock_guard lock(MUTEX);
  return RUNNING;
}

bool cancel_all_and_wait(std::chrono::milliseconds limit) {
  ++EPOCH;
  test_hooks::reach(CANCEL_POINT);
  std::unique_lock lock(MUTEX);
  return ENDED.wait_for(lock, limit, [] { return RUNNING == 0; });
}

}  // namespace qn::library_jobs
