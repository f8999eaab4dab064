// What every benchmark shares: a scratch folder and a migrated database in it, the clock,
// and stopping at the first failure.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"

namespace qn::bench {

using Clock = std::chrono::steady_clock;

inline double secs(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A fresh folder under the system temp dir; the benchmark removes it when done.
inline std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-bench-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

// Ends the run with the error's text when a step failed.
template <typename R>
void check(const R& result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().text().c_str());
    std::exit(1);
  }
}

// The value of a step that must not fail.
template <typename T>
T take(Result<T> result, const char* what) {
  check(result, what);
  return std::move(result).value();
}

// Median wall time of `runs` calls, in milliseconds, after one warm-up call.
inline double median_ms(int runs, const std::function<void()>& f) {
  f();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    ms.push_back(secs(t) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// A pool on a database at the current schema version in `dir`.
inline db::DbPool migrated_pool(const std::filesystem::path& dir) {
  auto pool = take(db::DbPool::create((dir / "quillnook.db").string()), "pool");
  check(db::run_migrations(*take(pool.get(), "connection")), "migrate");
  return pool;
}

}  // namespace qn::bench
