// The library's work that outlives a command call (thumbnail threads, the backfill, imports in
// flight) and the one thing that ends it: a local-data reset. The shell restarts in the same
// process, so a job of the wiped library must neither write into the new data folder nor record
// or announce anything there.
//
// A job writes (a file, a row, an event) only inside a write scope taken from its ticket. A
// reset cancels every ticket, waits for the write scopes open at that moment to close, and
// wipes while it holds every new one off; a job still decoding then finds its ticket cancelled
// when it comes to write, and writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string_view>

namespace qn::library_jobs {

using WriteScope = std::shared_lock<std::shared_mutex>;

// Held by a job for as long as it may touch the library; remembers which library it belongs to.
class Ticket {
 public:
  Ticket();
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  // True once a reset has begun since the ticket was taken: the job stops at its next step and
  // writes nothing more.
  bool cancelled() const;

  // The scope in which the job may write into its library; none once a reset has begun. Keep
  // it short (no decode inside), and never take a second one while holding it.
  std::optional<WriteScope> begin_write() const;

 private:
  std::uint64_t epoch_;
};

// Cancels every job, waits for the writes under way, then runs `wipe` while no job of the old
// library can start another.
void cancel_all_then(const std::function<void()>& wipe);
// Test point reached once the cancel is made, before the wait for the writes.
inline constexpr std::string_view CANCEL_POINT = "library_jobs.cancel";

}  // namespace qn::library_jobs
