// The library's work that outlives a command call (thumbnail threads, imports in flight) and
// the one thing that ends it: a local-data reset. The shell restarts in the same process, so a
// job of the wiped library must neither write into the new data folder nor record or announce
// anything there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qn::library_jobs {

// Held by a job for as long as it may touch the library; counts it as running and remembers
// which library it belongs to.
class Ticket {
 public:
  Ticket();
  ~Ticket();
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  // True once a reset has begun since the ticket was taken: the job stops at its next step and
  // writes nothing more.
  bool cancelled() const;

 private:
  std::uint64_t epoch_;
};

std::size_t running();

// Cancels every running job and waits until each has ended, at most `limit`; true when none
// runs any more. A job mid-decode finishes that step first: what it writes lands in the old
// folder, before the wipe.
bool cancel_all_and_wait(std::chrono::milliseconds limit);
// Test point reached once the cancel is made, before the wait.
inline constexpr std::string_view CANCEL_POINT = "library_jobs.cancel";

}  // namespace qn::library_jobs
