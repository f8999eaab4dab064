// What the benchmarks share: a fresh folder and a stop on a failed set-up step.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "error.h"

namespace qn::bench {

inline std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-bench-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

inline void check(const Status& st, const char* what) {
  if (!st.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().text().c_str());
    std::exit(1);
  }
}

}  // namespace qn::bench
