#include "bridge/task_pool.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace qn {

struct TaskPool::Impl {
  explicit Impl(size_t n) : pool(n) {}
  asio::thread_pool pool;
};

TaskPool::TaskPool(size_t threads)
    : impl_(std::make_unique<Impl>(std::max(threads, DEFAULT_THREADS))),
      threads_(std::max(threads, DEFAULT_THREADS)) {}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> job) { asio::post(impl_->pool, std::move(job)); }

void TaskPool::join() { impl_->pool.join(); }

}  // namespace qn
