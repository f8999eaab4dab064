// Helpers the benchmarks share: failing loudly, timing, a scratch folder.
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
#include "error.h"

namespace qn::bench {

inline void check(const Status& st, const char* what) {
  if (!st.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().text().c_str());
    std::exit(1);
  }
}

template <typename T>
T take(Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

// Median wall time of `runs` calls, in milliseconds, after one warm-up call.
inline double median_ms(int runs, const std::function<void()>& f) {
  f();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t = std::chrono::steady_clock::now();
    f();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// A fresh folder under the system's temporary folder; the caller removes it.
inline std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-bench-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

// A pool on a database at the current schema version in `dir`.
inline db::DbPool migrated_pool(const std::filesystem::path& dir) {
  auto pool = take(db::DbPool::create((dir / "quillnook.db").string()), "pool");
  check(db::run_migrations(*take(pool.get(), "connection")), "migrate");
  return pool;
}

}  // namespace qn::bench
