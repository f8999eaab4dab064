// The pool that runs task commands: asio's thread pool behind a narrow interface.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace qn {

class TaskPool {
 public:
  // At least four threads: a task may hold one for as long as a native dialog stays open.
  static constexpr size_t DEFAULT_THREADS = 4;

  explicit TaskPool(size_t threads = DEFAULT_THREADS);
  ~TaskPool();  // waits for the jobs already posted
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> job);
  // Waits until every posted job has run; no job may be posted afterwards.
  void join();
  size_t threads() const { return threads_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  size_t threads_;
};

}  // namespace qn
