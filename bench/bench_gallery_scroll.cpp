// Scrolling the vault of the generated 10k library in Chromium against the devserver: at most
// 80 cards mounted wherever the gallery is, and frames under 20 ms, read from a performance
// trace. This prepares a data folder holding a copy of the cached library; the browser part is
// bench/gallery_scroll.mjs (it needs the built page in ui/dist, which bench/run builds).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "kit/library_generator.h"

namespace fs = std::filesystem;

int main() {
#if defined(QN_DEVSERVER_PATH) && defined(QN_SOURCE_DIR)
  auto library = qn::bench::cached_library();
  qn::bench::check(library, "generate the library");
  const fs::path root = qn::bench::temp_dir();
  const fs::path data = root / "com.quillnook.app";
  fs::create_directories(data);
  qn::bench::check(qn::bench::copy_library(library.value(), (data / "quillnook.db").string(), {}),
                   "copy the library");
  std::string command = std::string("node '") + QN_SOURCE_DIR +
                              "/bench/gallery_scroll.mjs' --devserver '" + QN_DEVSERVER_PATH +
                              "' --data-dir '" + data.string() + "' --ui '" + QN_SOURCE_DIR +
                              "/ui/dist'";
  // Extra flags for the script (--profile, --trace-dir DIR), passed through as they stand.
  if (const char* extra = std::getenv("QN_GALLERY_SCROLL_ARGS")) command += std::string(" ") + extra;
  const int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
#else
  std::puts("bench_gallery_scroll needs the devserver in the build; skipped");
  return 0;
#endif
}
