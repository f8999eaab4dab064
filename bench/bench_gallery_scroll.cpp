// Scrolling the vault of the generated 10k library in Chromium against the devserver: at most
// 80 cards mounted wherever the gallery is, and frames under 20 ms, read from a performance
// trace. This prepares a data folder holding a copy of the cached library; the browser side is
// bench/gallery_scroll.mjs (it needs the built page in ui/dist, which bench/run builds).
#include <cstdlib>
#include <string>

#include "library_script.h"

int main(int argc, char** argv) {
  std::string extra;
#ifdef QN_SOURCE_DIR
  extra = std::string("--ui '") + QN_SOURCE_DIR + "/ui/dist'";
#endif
  // Extra flags for the script (--profile, --trace-dir DIR), passed through as they stand.
  if (const char* flags = std::getenv("QN_GALLERY_SCROLL_ARGS")) extra += std::string(" ") + flags;
  return qn::bench::run_script_on_library(
      {"bench_gallery_scroll", "gallery_scroll.mjs", false, extra}, argc, argv);
}
