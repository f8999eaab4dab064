// The sync formats in Chromium against the devserver on the 10k-image bench library: sealing
// the whole library as one metadata bundle (215k rows read through the seven dirty lists),
// opening it again, the page's heap meanwhile, and the unlock of a provider against the
// stand-in drive with its one key derivation. The measuring runs in bench/sync_formats.mjs with
// playwright-core and Debian's Chromium; references are measured in the same run.
//
//   bench_sync_formats [images]      10k images unless given
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/library_generator.h"

using namespace qn;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  bench::LibraryOptions opts;
  if (argc > 1) opts.images = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const fs::path root =
      fs::temp_directory_path() / ("qn-bench-sync-formats-" + std::to_string(getpid()));
  const fs::path data_dir = root / "com.quillnook.app";
  auto copied = bench::library_in_data_dir(opts, data_dir);
  if (!copied.ok()) {
    std::fprintf(stderr, "library: %s\n", copied.error().text().c_str());
    return 1;
  }
  if (auto added = bench::add_templates_and_translations((data_dir / "quillnook.db").string());
      !added.ok()) {
    std::fprintf(stderr, "templates and translations: %s\n", added.error().text().c_str());
    return 1;
  }
  std::printf("library: %u live images, %u chunks\n", copied.value().live_images,
              copied.value().chunks);
  std::fflush(stdout);
  const fs::path source = QN_SOURCE_DIR;
  const std::string command = "node '" + (source / "bench" / "sync_formats.mjs").string() + "' '" +
                              std::string(QN_DEVSERVER_PATH) + "' '" + data_dir.string() + "'";
  int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
}
