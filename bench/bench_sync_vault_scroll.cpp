// Scrolling the vault of the generated 10k library in Chromium while a sync uploads 1,000 image
// files to the stand-in drive, against the same scroll without a sync, and how often the sync
// card and the background-task panel redraw meanwhile. This prepares a data folder holding a
// copy of the cached library; the browser side is bench/sync_vault_scroll.mjs (it builds the
// page it serves).
#include "library_script.h"

int main(int argc, char** argv) {
  return qn::bench::run_script_on_library(
      {"bench_sync_vault_scroll", "sync_vault_scroll.mjs", false}, argc, argv);
}
