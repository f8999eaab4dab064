// What every benchmark shares: a scratch folder, the clock, and stopping at the first failure.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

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

}  // namespace qn::bench
