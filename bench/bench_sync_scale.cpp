// First sync and restore of the whole 10k-image library (its bundle and 10k originals of ~100 KB)
// against the stand-in drive, in Chromium against the devserver, beside a plain uploader and
// downloader of the same files inside the same page and a plain Node one, with the resident
// memory of the back end and of the browser's renderers sampled throughout. This prepares a data
// folder holding a copy of the cached library with the templates and translations added; the
// measuring runs in bench/sync_scale.mjs, once per run ($QN_BENCH_RUNS, default 3), each on a fresh
// copy.
//
//   bench_sync_scale [--files N] [--cpu-profile true]   (passed on to the script)
#include "library_script.h"

int main(int argc, char** argv) {
  qn::bench::LibraryScript script{"bench_sync_scale", "sync_scale.mjs", true};
  script.repeated = true;
  return qn::bench::run_script_on_library(script, argc, argv);
}
