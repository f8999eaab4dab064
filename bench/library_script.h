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
  // Run bench_runs() times, each on a fresh copy, with the script's "figure: NAME=VALUE UNIT"
  // lines gathered into each figure's median, range and load at the end.
  bool repeated = false;
};

#if defined(QN_DEVSERVER_PATH) && defined(QN_SOURCE_DIR)
// One run of the script on a fresh copy of the library; its output passed through, its figures
// noted.
inline bool run_script_once(const LibraryScript& run, int argc, char** argv, Figures& figures) {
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
  FILE* out = popen(command.c_str(), "r");
  if (!out) return false;
  static const std::string tag = "figure: ";
  std::string line;
  for (int ch; (ch = std::fgetc(out)) != EOF;) {
    std::fputc(ch, stdout);
    if (ch != '\n') {
      line += static_cast<char>(ch);
      continue;
    }
    std::fflush(stdout);
    const size_t at = line.find(tag), eq = line.rfind('=');
    if (at != std::string::npos && eq != std::string::npos && eq > at) {
      char* end = nullptr;
      const double value = std::strtod(line.c_str() + eq + 1, &end);
      const std::string unit = end && *end == ' ' ? std::string(end + 1) : std::string();
      figures.note(line.substr(at + tag.size(), eq - at - tag.size()), value,
                   unit == "s"    ? "s"
                   : unit == "x"  ? "x"
                   : unit == "ms" ? "ms"
                                  : "");
    }
    line.clear();
  }
  const int status = pclose(out);
  std::filesystem::remove_all(root);
  return status == 0;
}
#endif

inline int run_script_on_library(const LibraryScript& run, int argc, char** argv) {
#if defined(QN_DEVSERVER_PATH) && defined(QN_SOURCE_DIR)
  Figures figures;
  const int runs = run.repeated ? bench_runs() : 1;
  for (int i = 1; i <= runs; ++i) {
    if (runs > 1) std::printf("== run %d of %d (load %.1f)\n", i, runs, load_1min());
    if (!run_script_once(run, argc, argv, figures)) return 1;
  }
  if (runs > 1) figures.print(runs);
  return 0;
#else
  (void)argc;
  (void)argv;
  std::printf("%s needs the devserver in the build; skipped\n", run.bench);
  return 0;
#endif
}

}  // namespace qn::bench
