// Scrolling the vault of the generated 10k library in Chromium while a sync uploads 1,000 image
// files to the stand-in drive, against the same scroll without a sync, and how often the sync
// card and the background-task panel redraw meanwhile. This prepares a data folder holding a
// copy of the cached library; the browser part is bench/sync_vault_scroll.mjs (it builds the
// page it serves).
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
  std::string command = std::string("node '") + QN_SOURCE_DIR +
                        "/bench/sync_vault_scroll.mjs' --devserver '" + QN_DEVSERVER_PATH +
                        "' --data-dir '" + data.string() + "'";
  // The script's own options (--files N, --cpu-profile true) pass through.
  for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
  const int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
#else
  (void)argc;
  (void)argv;
  std::puts("bench_sync_vault_scroll needs the devserver in the build; skipped");
  return 0;
#endif
}
