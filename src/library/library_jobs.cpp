#include "library/library_jobs.h"

#include <atomic>
#include <thread>

#include "base/test_hooks.h"

namespace qn::library_jobs {

namespace {
std::atomic<std::uint64_t> EPOCH{0};
std::atomic<std::size_t> RUNNING{0};
}  // namespace

Ticket::Ticket() : epoch_(EPOCH.load()) { ++RUNNING; }

Ticket::~Ticket() { --RUNNING; }

bool Ticket::cancelled() const { return EPOCH.load() != epoch_; }

std::size_t running() { return RUNNING.load(); }

bool cancel_all_and_wait(std::chrono::milliseconds limit) {
  ++EPOCH;
  test_hooks::reach(CANCEL_POINT);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (RUNNING.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qn::library_jobs
