// The benches whose measuring runs in a Node script of bench/ against the devserver: this
// prepares a data folder holding a copy of the cached generated library, runs the script on it
// with the bench's own options passed on, and removes the folder. The target defines
// QN_DEVSERVER_PATH and QN_SOURCE_DIR when the devserver is in the build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "kit/library_generator.h"

namespace qn::bench {

struct LibraryScript {
  const char* bench;   // the bench's name, for its messages
  const char* script;  // file name under bench/
  bool with_templates_and_translations = false;
  std::string extra_args = {};  // put on the script's command line as they stand
};

inline int run_script_on_library(const LibraryScript& run, int argc, char** argv) {
#if defined(QN_DEVSERVER_PATH) && defined(QN_SOURCE_DIR)
  const std::filesystem::path root = temp_dir();
  const std::filesystem::path data = root / "com.quillnook.app";
  check(library_in_data_dir({}, data), "copy the library");
  if (run.with_templates_and_translations) {
    check(add_templates_and_translations((data / "quillnook.db").string()),
          "add templates and translations");
  }
  std::string command = std::string("node '") + QN_SOURCE_DIR + "/bench/" + run.script +
                        "' --devserver '" + QN_DEVSERVER_PATH + "' --data-dir '" + data.string() +
                        "'";
  if (!run.extra_args.empty()) command += " " + run.extra_args;
  for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  std::filesystem::remove_all(root);
  return status == 0 ? 0 : 1;
#else
  (void)argc;
  (void)argv;
  std::printf("%s needs the devserver in the build; skipped\n", run.bench);
  return 0;
#endif
}

}  // namespace qn::bench
