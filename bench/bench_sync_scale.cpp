// First sync and restore of the whole 10k-image library (its bundle and 10k originals of ~100 KB)
// against the stand-in drive, in Chromium against the devserver, beside a plain Node uploader and
// downloader of the same files, with the resident memory of the back end and of the browser's
// renderers sampled throughout. This prepares a data folder holding a copy of the cached library
// with the templates and translations added; the measuring runs in bench/sync_scale.mjs.
//
//   bench_sync_scale [--files N] [--skip-push true]   (passed on to the script)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "kit/library_generator.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
#if defined(QN_DEVSERVER_PATH) && defined(QN_SOURCE_DIR)
  const fs::path root = qn::bench::temp_dir();
  const fs::path data = root / "com.quillnook.app";
  qn::bench::check(qn::bench::library_in_data_dir({}, data), "copy the library");
  qn::bench::check(qn::bench::add_templates_and_translations((data / "quillnook.db").string()),
                   "add templates and translations");
  std::string command = std::string("node '") + QN_SOURCE_DIR + "/bench/sync_scale.mjs' --devserver '" +
                        QN_DEVSERVER_PATH + "' --data-dir '" + data.string() + "'";
  for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
#else
  (void)argc;
  (void)argv;
  std::puts("bench_sync_scale needs the devserver in the build; skipped");
  return 0;
#endif
}
