// The vault screen in Chromium against the devserver on the 10k-image bench library: how long
// after the page is opened the first image cards show and the tag cloud shows. The library is
// the generated one of bench/support (rows only, no picture files); the measuring runs in
// bench/library_screens.mjs with playwright-core and Debian's Chromium.
//
//   bench_library_screens [images]      10k images unless given
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "library_generator.h"
#include "repositories/app_settings_repository.h"

using namespace qn;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  bench::LibraryOptions opts;
  if (argc > 1) opts.images = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  auto cached = bench::cached_library(opts);
  if (!cached.ok()) fail("library: " + cached.error().text());

  const fs::path root =
      fs::temp_directory_path() / ("qn-bench-screens-" + std::to_string(getpid()));
  const fs::path data_dir = root / "com.quillnook.app";
  fs::create_directories(data_dir);
  auto copied = bench::copy_library(cached.value(), (data_dir / "quillnook.db").string(), opts);
  if (!copied.ok()) fail("copy: " + copied.error().text());
  {
    auto conn = db::Connection::open((data_dir / "quillnook.db").string());
    if (!conn.ok()) fail("open: " + conn.error().text());
    // The first-run welcome would cover the vault.
    auto set = AppSettingsRepository::set(conn.value(), "has_completed_onboarding", "true");
    if (!set.ok()) fail("setting: " + set.error().text());
  }

  const fs::path exe = fs::canonical(fs::path(argv[0])).parent_path();
  const fs::path devserver = exe.parent_path() / "tools" / "devserver" / "quillnook-devserver";
  const fs::path source = QN_SOURCE_DIR;
  std::printf("library: %u live images, %u chunks, %u tag rows\n", copied.value().live_images,
              copied.value().chunks, copied.value().tag_rows);
  std::fflush(stdout);
  const std::string command = "node '" + (source / "bench" / "library_screens.mjs").string() +
                              "' '" + devserver.string() + "' '" + data_dir.string() + "' '" +
                              (source / "ui" / "dist").string() + "'";
  int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
}
