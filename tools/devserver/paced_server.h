// The devserver's HTTP server: the library's request handling, with the reading of requests
// timed by progress rather than by one silence limit.
//
// A connection may stay silent for `between_requests` between requests, and a new one for
// `stall` before its first (a busy client connects, then builds its request). Once a
// request has begun, its reading is ended only when nothing arrives for `stall`, or when it
// outlasts its allowance: `allowance` plus one second for each `min_rate` bytes received, so
// that a large body from a busy client may pause and still be read whole while a trickle is
// dropped. A reader that is slower than `min_rate` over its request (after a head start as
// long as `between_requests`) also gives its worker up when another connection waits and no
// worker is free: trickling connections cannot hold every worker.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qn::devserver {

struct ConnectionLimits {
  std::chrono::milliseconds between_requests{1'000};
  std::chrono::milliseconds stall{10'000};
  std::chrono::milliseconds allowance{5'000};
  std::size_t min_rate = std::size_t{64} * 1024;  // bytes a second
  std::chrono::milliseconds write_stall{5'000};
  // Event streams and dialogs hold one each while they wait.
  std::size_t workers = 64;
};

// A fixed set of worker threads that knows how many connections wait for one of them.
class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t workers);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // Called on a worker that could give its connection up: true when a connection waits that
  // no other worker has already stepped back for. The worker then ends its connection.
  bool claim_for_waiting();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t stepping_back_ = 0;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

class PacedServer : public httplib::Server {
 public:
  explicit PacedServer(ConnectionLimits limits = {});

  // The library listens with a queue of five connections, fixed in its compiled part: a page or
  // a test opens more at once than that, and a connection beyond the queue waited a second for
  // its retry and was then reset before its answer. Called once bound, this widens the queue.
  void widen_listen_queue();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::atomic<WorkerPool*> pool_{nullptr};
};

}  // namespace qn::devserver
