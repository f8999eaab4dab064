// The analysis picture preparation in the real window: the page's own preparation code (the
// test page of ui/e2e/pages/vision-prep, loaded from a folder) on the web view that ships. The
// same figures as bench/analysis_pipeline.mjs gives in Chromium, each beside its reference from
// the same run: a 12-MP JPEG prepared against a bare decode, draw and encode; the transparency
// scan of an 8000x8000 PNG against one read of every pixel, in peak memory of the web process.
// Needs a display and the built page (bench/run starts Xvfb and builds it).
//
//   bench_analysis_window PAGE_DIR
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "shell/page/assets.h"
#include "web_view_waits.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The message goes to stderr, so stdout carries only the figures, and the 1 it returns becomes the
// exit status of main.
int fail(const std::string& what) {
  std::fprintf(stderr, "bench_analysis_window: %s\n", what.c_str());
  return 1;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Sorts its own copy, so the caller's order stays. Needs at least one value; of 7 it takes index
// 3, of 3 index 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The web processes this program started (WebKit names them WebKitWebProcess).
std::vector<int> web_processes() {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // The line starts with pid, name in brackets, state and parent pid. The kernel cuts the name
    // to 15 characters, hence the search for "WebKitWebProces" without its last letters. Entries
    // that are not processes fail the reads and are skipped.
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    int parent = 0;
    if (stat >> pid >> comm >> state >> parent && parent == getpid() &&
        comm.find("WebKitWebProces") != std::string::npos)
      pids.push_back(std::stoi(pid));
  }
  return pids;
}

// Reads a line such as "VmRSS:  1234 kB" as 1234: stol skips the leading blanks and stops at the
// unit. Gives 0 when the process has ended or the field is absent.
long status_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: bench_analysis_window PAGE_DIR");
  const fs::path page_dir = argv[1];
  if (!qn::gtk::init_toolkit(&argc, &argv)) return fail("no display: run under xvfb-run");

  gchar* made = g_dir_make_tmp("qn-bench-window-XXXXXX", nullptr);
  if (!made) return fail("no temporary folder");
  const fs::path tmp = made;
  g_free(made);
  // Set before the shell starts any web process, which inherits them, so the run stays out of the
  // user's own folders.
  setenv("HOME", tmp.c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp / "cache").c_str(), 1);
  const fs::path data_dir = tmp / "com.quillnook.app";
  {
    qn::StartupConfig config;
    config.app_data_dir = data_dir.string();
    qn::StartupResult started = qn::setup_application(config);
    if (!started.ok()) return fail(started.error);
    auto assets = qn::page::load_folder_assets(page_dir);
    if (!assets.ok()) return fail("no page in " + page_dir.string());
    qn::gtk::ShellOptions options;
    // A bare pointer: `assets` keeps ownership and, declared before the shell, is destroyed after
    // it.
    options.assets = assets.value().get();
    options.app_data_dir = data_dir.string();
    options.cache_dir = (tmp / "cache" / "com.quillnook.app").string();
    qn::gtk::GtkShell shell(options);
    shell.dispatcher().set_state(started.state);
    if (!shell.open_window().ok()) return fail("no window");
    WebKitWebView* view = shell.web_view();
    // The body follows "return", so it must be one expression, and its result must come back as
    // JSON to parse.
    auto eval = [&](const std::string& body) {
      return json::parse(qn::gtk::waits::eval_in(view, "return " + body));
    };
    // Loading is tested first, so no script is run in the page until the load has ended.
    if (!qn::gtk::waits::spin_until([&] {
          return !webkit_web_view_is_loading(view) &&
                 eval("document.body?.dataset.ready === 'true'") == true;
        }))
      return fail("the page never loaded");

    // Pictures made by libvips: a photograph-like 12-MP JPEG and a mostly clear 8000x8000 PNG.
    const fs::path pictures = data_dir / "images" / "bench";
    fs::create_directories(pictures);
    const std::string t = tmp.string(), p = pictures.string();
    if (!sh("vips gaussnoise " + t + "/n.v 4000 3000 --mean 128 --sigma 30 && vips gaussblur " + t +
            "/n.v " + t + "/s.v 1.2 && vips colourspace " + t + "/s.v " + p +
            "/photo.jpg[Q=90] srgb && vips black " + t + "/w.v 8000 8000 --bands 4 && " +
            "vips draw_rect " + t + "/w.v '255 0 0 255' 1000 2000 6000 4000 --fill && " +
            "vips copy " + t + "/w.v " + p + "/border.png"))
      return fail("libvips could not make the pictures");

    // Dumping the path as JSON quotes and escapes it, which makes it a valid script string.
    eval("await window.visionPrep.load(" + json(p + "/photo.jpg").dump() + ")");
    struct Series {
      const char* how;
      std::vector<double> times;
    } series[] = {{"bare", {}}, {"page", {}}, {"worker", {}}};
    // The three ways take turns within each round, so a drift in the machine's load falls on all
    // of them alike.
    for (int round = 0; round < 9; ++round) {
      for (Series& s : series) {
        double taken = eval("await window.visionPrep.time('" + std::string(s.how) + "', 768)");
        // Rounds 0 and 1 only warm up; 9 - 2 leaves the 7 values behind each median.
        if (round > 1) s.times.push_back(taken);
      }
    }
    const double bare = median(series[0].times);
    for (const Series& s : {series[1], series[2]})
      std::printf(
          "real window: 12-MP JPEG prepared at 768 px in the %s: %.1f ms, %.2fx (goal under 300 "
          "ms and 1.3x; reference: bare decode, draw and encode %.1f ms; median of 7)\n",
          s.how, median(s.times), median(s.times) / bare, bare);

    eval("await window.visionPrep.load(" + json(p + "/border.png").dump() + ")");
    // Decoded ahead of the measurements, so that the resident size taken before each call already
    // includes the picture.
    eval("await window.visionPrep.decode()");
    // The red rectangle spans x 1000 to 7000 and y 2000 to 6000; the box adds 24 pixels on each
    // side: 1000 - 24 = 976, 6000 + 48 = 6048.
    const json expected = {{"x", 976}, {"y", 1976}, {"width", 6048}, {"height", 4048}};
    auto growth_of = [&](const std::string& call) {
      // The web view offers no way to collect garbage: let it settle instead.
      qn::gtk::waits::spin_until([] { return false; }, std::chrono::seconds(2));
      // Listed once per call, so that before[i] and pids[i] stay the same process.
      std::vector<int> pids = web_processes();
      std::vector<long> before;
      for (int pid : pids) {
        before.push_back(status_kb(pid, "VmRSS"));
        // Writing 5 resets the peak mark (VmHWM) to the current resident size; otherwise an
        // earlier, higher peak would count as this call's growth. The temporary stream closes at
        // the end of the statement, so the reset lands before the call.
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
      }
      // A wrong box is only reported: the memory figure is still taken and the run goes on.
      json box = eval(call);
      if (box != expected) std::fprintf(stderr, "box %s is not exact\n", box.dump().c_str());
      long grown = 0;
      for (size_t i = 0; i < pids.size(); ++i)
        grown += std::max(0L, status_kb(pids[i], "VmHWM") - before[i]);
      // Kilobytes summed over the web processes, to megabytes: 65536 gives 64. A process that
      // ended reads 0 and adds nothing, as negative growth is clamped.
      return grown / 1024.0;
    };
    double file = 0, scan = 0, full = 0;
    std::vector<double> file_ms;
    for (int round = 0; round < 3; ++round) {
      // The call must return the box for growth_of to compare, so the time travels through
      // window.__scanMs. Taken inside the page, it leaves out the two-second settling.
      file =
          std::max(file, growth_of("(async () => { const started = performance.now(); const box = "
                                   "await window.visionPrep.scanFile(); window.__scanMs = "
                                   "performance.now() - started; return box; })()"));
      file_ms.push_back(eval("window.__scanMs").get<double>());
      scan = std::max(scan, growth_of("window.visionPrep.scan()"));
      // For scale, 8000 x 8000 pixels of 4 bytes are 256,000,000 bytes, about 244 MB as counted
      // here.
      full = std::max(full, growth_of("window.visionPrep.fullRead()"));
    }
    std::printf(
        "real window: transparency scan of an 8000x8000 PNG read from the file as a stream (as "
        "preparation scans a PNG): %.0f MB beyond the decoded picture, largest of 3, in %.0f ms "
        "(goal under 64 MB; reference: one full-frame pixel read %.0f MB); the drawn scan %.0f "
        "MB\n",
        file, median(file_ms), full, scan);
  }
  // With an error code a failed removal does not throw. The shell's block has closed by now, so
  // the window is gone before its folders are.
  std::error_code ec;
  fs::remove_all(tmp, ec);
  // The goals are printed, not enforced: a run that misses them still ends with 0.
  return 0;
}
