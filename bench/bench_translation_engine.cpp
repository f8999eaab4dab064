// The background translation engine on the bench library (10k images, 170k chunks): one pass
// besides the model call, a reload after a sync of 30k shown tags, and the Background
// Translation page in Chromium while the engine runs. The library is the generated one of
// tests/kit; the measuring runs in bench/translation_engine.mjs against the devserver.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/library_generator.h"

using namespace qn;
namespace fs = std::filesystem;

int main(int, char** argv) {
  bench::LibraryOptions opts;
  const fs::path root =
      fs::temp_directory_path() / ("qn-bench-translation-" + std::to_string(getpid()));
  const fs::path data_dir = root / "com.quillnook.app";
  auto copied = bench::library_in_data_dir(opts, data_dir);
  if (!copied.ok()) {
    std::fprintf(stderr, "library: %s\n", copied.error().text().c_str());
    return 1;
  }
  const fs::path exe = fs::canonical(fs::path(argv[0])).parent_path();
  const fs::path devserver = exe.parent_path() / "tools" / "devserver" / "quillnook-devserver";
  const fs::path source = QN_SOURCE_DIR;
  std::printf("library: %u live images, %u chunks, %u tag rows\n", copied.value().live_images,
              copied.value().chunks, copied.value().tag_rows);
  std::fflush(stdout);
  const std::string command = "node '" + (source / "bench" / "translation_engine.mjs").string() +
                              "' '" + devserver.string() + "' '" + data_dir.string() + "' '" +
                              (source / "ui" / "dist").string() + "'";
  const int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
}
