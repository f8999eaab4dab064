// What every benchmark shares: a scratch folder and a migrated database in it, the clock,
// and stopping at the first failure.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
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

// The machine's load over the last minute, as the table records it beside each figure.
inline double load_1min() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A figure over several runs: the median, the lowest and the highest.
struct Spread {
  double median = 0, min = 0, max = 0;
};
inline Spread spread_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// How many times a bench repeats what it measures: $QN_BENCH_RUNS, else 3 (the table's rows are
// each the median of three runs or more; fewer only to try a bench out).
inline int bench_runs() {
  const char* env = std::getenv("QN_BENCH_RUNS");
  return std::max(1, env ? std::atoi(env) : 3);
}

// Each figure of a run noted with the load at that moment; once every run is done, each is
// printed as its median with its range and the loads it met, in the order first noted.
class Figures {
 public:
  void note(const std::string& name, double value, const char* unit) {
    auto [it, fresh] = by_name_.try_emplace(name);
    if (fresh) order_.push_back(name);
    it->second.unit = unit;
    it->second.values.push_back(value);
    it->second.loads.push_back(load_1min());
  }
  void print(int runs) const {
    std::printf("\nover %d runs (median, min-max; 1-minute load min-max):\n", runs);
    for (const auto& name : order_) {
      const Entry& e = by_name_.at(name);
      const Spread v = spread_of(e.values);
      const Spread l = spread_of(e.loads);
      std::printf("  %s: %s %s (%s-%s; %zu values) at load %.1f-%.1f\n", name.c_str(),
                  text(v.median).c_str(), e.unit, text(v.min).c_str(), text(v.max).c_str(),
                  e.values.size(), l.min, l.max);
    }
    std::fflush(stdout);
  }

 private:
  // Three significant digits or more, without an exponent.
  static std::string text(double v) {
    char buf[32];
    const double a = v < 0 ? -v : v;
    std::snprintf(buf, sizeof buf,
                  a >= 100  ? "%.0f"
                  : a >= 10 ? "%.1f"
                  : a >= 1  ? "%.2f"
                            : "%.3f",
                  v);
    return buf;
  }
  struct Entry {
    const char* unit = "";
    std::vector<double> values, loads;
  };
  std::vector<std::string> order_;
  std::map<std::string, Entry> by_name_;
};

// A pool on a database at the current schema version in `dir`.
inline db::DbPool migrated_pool(const std::filesystem::path& dir) {
  auto pool = take(db::DbPool::create((dir / "quillnook.db").string()), "pool");
  check(db::run_migrations(*take(pool.get(), "connection")), "migrate");
  return pool;
}

}  // namespace qn::bench
