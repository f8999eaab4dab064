// 200 analyses in the real window: 200 dropped 1600x1200 JPEGs (made by libvips), imported and
// analysed on import by the app's page (its test-endpoints build) against an instant model
// stand-in routed as Gemini in the "paid" tier. The web view has no Long Tasks API, so the page
// carries bench/support/blockingProbe.js, the probe bench/analysis_pipeline.mjs also runs in
// Chromium: each tick of a 10 ms interval that came over 50 ms late, and each animation-frame
// gap over 50 ms. That probe also counts tasks run back to back with no turn for its timer between
// them, so the bench also times the web process's main thread from inside that process
// (bench/support/main_loop_turns.cpp, preloaded into it): each source dispatch of its main loop,
// within one of which every task runs, so a run with no dispatch over 50 ms has no task over
// 50 ms; and, as before, the loop's turns by a high-priority timer's lateness. The reference is
// the idle page for 10 s, in the same run, by every measure.
// The web view paints as the program chooses on this machine. Built in a tree with the tests on
// (it reuses the window suites' fixtures); bench/run starts it under Xvfb.
//
//   bench_analysis_queue_window [RUNS]
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/state.h"
#include "app_window.h"
#include "shell/web_painting.h"
#include "support/test_support.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int PICTURES = 200;

// The web view paints as the program would on this machine (its CPU painter where no GPU is
// reachable), chosen before any thread or web process starts, as the program's main() does.
const bool painting_chosen = (choose_web_painting(), true);
const char* painter() {
  return painting_chosen && std::getenv(CPU_PAINTING_VARIABLE) ? "CPU painter" : "GL painter";
}

// The main-loop turn probe (bench/support/main_loop_turns.cpp), preloaded into the web process
// WebKit starts for the window; set before any process starts, so that process inherits it. Its
// folder goes when the bench ends, also after a failed run.
struct TurnsDir {
  fs::path path;
  ~TurnsDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};
const TurnsDir turns_dir{[] {
  char dir[] = "/tmp/qn-turns-XXXXXX";
  const char* made = mkdtemp(dir);
  const fs::path path = made ? fs::path(made) : fs::path();
  if (!path.empty()) {
    const char* earlier = std::getenv("LD_PRELOAD");
    const std::string preload =
        std::string(QN_MAIN_LOOP_TURNS_PROBE) + (earlier ? std::string(":") + earlier : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("QN_MAIN_LOOP_TURNS", path.c_str(), 1);
  }
  return path;
}()};

struct Turns {
  bool measured = false;  // the probe's timer ran on the page's loop
  int over_20 = 0;
  int over_50 = 0;
  double longest = 0;
  std::vector<std::pair<gint64, gint64>> over_50_spans;  // from the tick's due time to its firing
};
// Reads each of the probe's files of one kind (".turns", ".dispatches"), one per web process.
template <typename Read>
void read_probe_files(const char* kind, Read read) {
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(turns_dir.path, ec)) {
    if (file.path().extension() != kind) continue;
    std::ifstream in(file.path());
    read(in);
  }
}

// The web process's turns that began in [from, to) of the monotonic clock (µs), by their timer's
// lateness: a tick late by L followed a turn of L to L + 10 ms.
Turns turns_between(gint64 from, gint64 to) {
  Turns turns;
  read_probe_files(".turns", [&](std::ifstream& in) {
    long long at = 0;
    long long late = 0;
    while (in >> at >> late) {
      turns.measured = true;
      if (late == 0 || at < from || at >= to) continue;
      ++turns.over_20;
      if (late > 50'000) {
        ++turns.over_50;
        turns.over_50_spans.emplace_back(at + 10'000, at + 10'000 + late);
      }
      turns.longest = std::max(turns.longest, late / 1000.0);
    }
  });
  return turns;
}

// One dispatch of the web process's main loop over 20 ms.
struct Dispatch {
  double at = 0;  // s from `from`
  double ms = 0;
  double cpu_ms = 0;  // of it, on the CPU
  long waits = 0;     // times it blocked (a lock, a condition, I/O)
  long preempted = 0;
  std::string source;
};
struct Tasks {
  bool measured = false;  // the probe timed the page's main-thread dispatches
  int over_20 = 0;
  double longest = 0;
  std::vector<Dispatch> over_50;
  std::vector<std::pair<gint64, gint64>> spans;  // of every one recorded
};
// The web process's main-thread dispatches that began in [from, to) of the monotonic clock (µs).
Tasks tasks_between(gint64 from, gint64 to) {
  Tasks tasks;
  read_probe_files(".dispatches", [&](std::ifstream& in) {
    long long start = 0;
    long long wall = 0;
    long long cpu = 0;
    Dispatch dispatch;
    while (in >> start >> wall >> cpu >> dispatch.waits >> dispatch.preempted &&
           std::getline(in >> std::ws, dispatch.source)) {
      tasks.measured = true;
      if (wall == 0) continue;
      tasks.spans.emplace_back(start, start + wall);
      if (start < from || start >= to) continue;
      dispatch.at = (start - from) / 1e6;
      dispatch.ms = wall / 1000.0;
      dispatch.cpu_ms = cpu / 1000.0;
      ++tasks.over_20;
      if (wall > 50'000) tasks.over_50.push_back(dispatch);
      tasks.longest = std::max(tasks.longest, dispatch.ms);
    }
  });
  return tasks;
}

// The long turns that no recorded dispatch overlaps: work the dispatch timing did not see (a
// source GLib made inside itself), or a turn of several shorter dispatches.
int untimed_turns(const Turns& turns, const Tasks& tasks) {
  int untimed = 0;
  for (const auto& [due, fired] : turns.over_50_spans) {
    bool timed = false;
    for (const auto& [start, end] : tasks.spans) timed = timed || (start < fired && end > due);
    if (!timed) ++untimed;
  }
  return untimed;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

class AnalysesWindow : public ModelStandinWindow {
 protected:
  AnalysesWindow()
      : ModelStandinWindow(model_answer("PHOTO_PERSON", {{"subject", {"1woman", "long dress"}}}),
                           true) {}

  // The probe's summary of what started between two points of the page's clock.
  json blocking(double from, double to) {
    return json::parse(js("return window.__blocking.between(" + std::to_string(from) + ", " +
                          std::to_string(to) + ")"));
  }
  double page_now() { return std::stod(js("return performance.now()")); }

  // The pictures with the model's subject type, read from the library's file: asked through the
  // page, the check itself would put work on the thread being measured.
  size_t analysed() {
    const auto state = state_.lock();
    if (!state) return 0;
    auto conn = state->db_pool.get();
    if (!conn.ok()) return 0;
    auto stmt = (*conn)->prepare(
        "SELECT count(*) FROM source_images WHERE subject_type_source = 'model' AND NOT is_demo");
    if (!stmt.ok()) return 0;
    const auto has = stmt->step();
    if (!has.ok() || !*has) return 0;
    const auto count = stmt->row().i64(0);
    return count.ok() ? static_cast<size_t>(*count) : 0;
  }
};

TEST_F(AnalysesWindow, TwoHundredDroppedPicturesAnalysed) {
  for (const auto& [key, value] :
       std::map<std::string, std::string>{{"has_completed_onboarding", "true"},
                                          {"app_language", "en"},
                                          {"gemini_rate_tier", "paid"}})
    ok("set_app_setting", {{"key", key}, {"value", value}});
  ok("set_api_key", {{"provider", "gemini"}, {"apiKey", "bench-gemini-key"}});
  ASSERT_TRUE(open_with_endpoints(standin_->url()));
  ASSERT_TRUE(wait_for_drop_target()) << "the page never took a drop";
  ASSERT_TRUE(js_true(test::read_file(fs::path(QN_SOURCE_DIR) / "bench/support/blockingProbe.js") +
                      "\nreturn !!window.__blocking"));

  // One photograph-like picture, copied: noise over grey, softened, so it compresses as a photo.
  const fs::path drops = tmp_ / "drops";
  fs::create_directories(drops);
  const std::string t = tmp_.str();
  ASSERT_TRUE(sh("vips gaussnoise " + t +
                 "/n.v 1600 1200 --mean 128 --sigma 30 && vips gaussblur " + t + "/n.v " + t +
                 "/s.v 1.2 && vips colourspace " + t + "/s.v " + (drops / "photo-0.jpg").string() +
                 "[Q=90] srgb"));
  std::vector<fs::path> paths = {drops / "photo-0.jpg"};
  for (int i = 1; i < PICTURES; ++i) {
    paths.push_back(drops / ("photo-" + std::to_string(i) + ".jpg"));
    fs::copy_file(paths[0], paths.back());
  }

  const double idle_from = page_now();
  const gint64 idle_mono = g_get_monotonic_time();
  waits::spin_until([] { return false; }, std::chrono::seconds(10));
  const json idle = blocking(idle_from, page_now());
  const gint64 idle_to = g_get_monotonic_time();
  const Turns idle_turns = turns_between(idle_mono, idle_to);
  const Tasks idle_tasks = tasks_between(idle_mono, idle_to);

  const double from = page_now();
  const gint64 from_mono = g_get_monotonic_time();
  const auto wall = Clock::now();
  drop(paths);
  // Done once every picture has its subject type, the analysis's last write; looked for once a
  // second.
  size_t stored = 0;
  while (Clock::now() - wall < std::chrono::minutes(10)) {
    waits::spin_until([] { return false; }, std::chrono::seconds(1));
    // A web process that ends is replaced by a reloaded page, without the probe or the queue.
    ASSERT_TRUE(js_true("return !!window.__blocking"))
        << "the page was reloaded during the run: its web process ended (see the kernel log)";
    stored = analysed();
    if (stored >= PICTURES) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - wall).count();
  ASSERT_GE(stored, static_cast<size_t>(PICTURES))
      << "only " << stored
      << " analyses stored; the page says: " << js("return document.body.innerText");
  const double to = page_now();
  const gint64 to_mono = g_get_monotonic_time();
  const Turns busy_turns = turns_between(from_mono, to_mono);
  const Tasks busy_tasks = tasks_between(from_mono, to_mono);
  const json busy = blocking(from, to);
  const json steps = json::parse(js("return window.__blocking.perStep(" + std::to_string(from) +
                                    ", " + std::to_string(to) + ", 10000)"));
  int calls = 0;
  for (const json& entry : json::parse(standin_->tell("log")))
    if (entry["route"] == "gemini" && entry["method"] == "POST") ++calls;
  std::printf(
      "real window (%s): %d dropped pictures (1600x1200 JPEG) imported and analysed against an "
      "instant stand-in (Gemini, paid tier, %d model calls) in %.1f s: %d main-thread blocks over "
      "50 ms, longest %.0f ms; %d frame gaps over 50 ms, longest %.0f ms (goal none over 50 ms; "
      "reference: the idle page for 10 s, %d blocks over 50 ms, longest %.0f ms, %d frame gaps, "
      "longest %.0f ms)\n",
      painter(), PICTURES, calls, seconds, busy["blocks"].get<int>(), busy["longest"].get<double>(),
      busy["frameGaps"].get<int>(), busy["longestGap"].get<double>(), idle["blocks"].get<int>(),
      idle["longest"].get<double>(), idle["frameGaps"].get<int>(),
      idle["longestGap"].get<double>());
  EXPECT_TRUE(busy_turns.measured) << "the web process did not take the probe's timer";
  EXPECT_TRUE(busy_tasks.measured) << "the probe did not time the web process's dispatches";
  std::printf(
      "  the page's main-thread tasks (each dispatch of the web process's main loop): %zu over "
      "50 ms, longest %.0f ms, %d over 20 ms (goal none over 50 ms; idle page: %zu over 50 ms, "
      "longest %.0f ms, %d over 20 ms)\n",
      busy_tasks.over_50.size(), busy_tasks.longest, busy_tasks.over_20, idle_tasks.over_50.size(),
      idle_tasks.longest, idle_tasks.over_20);
  std::printf(
      "  the page's main-loop turns by a 10 ms timer's lateness (a turn is up to 10 ms longer): "
      "%d late over 50 ms, %d of them with no timed task over 20 ms in them, latest %.0f ms, %d "
      "over 20 ms (idle page: %d over 50 ms, latest %.0f ms, %d over 20 ms)\n",
      busy_turns.over_50, untimed_turns(busy_turns, busy_tasks), busy_turns.longest,
      busy_turns.over_20, idle_turns.over_50, idle_turns.longest, idle_turns.over_20);
  // Each long task with the page's own spans in it (the rest being the engine's work).
  for (const Dispatch& task : busy_tasks.over_50) {
    const std::string lo = std::to_string(from + task.at * 1000);
    const std::string hi = std::to_string(from + task.at * 1000 + task.ms);
    std::printf(
        "    a task of %.0f ms at %.2f s (%s; %.0f ms on the CPU, blocked %ld times, preempted "
        "%ld times), the page's spans in it: %s\n",
        task.ms, task.at, task.source.c_str(), task.cpu_ms, task.waits, task.preempted,
        js("return window.__qnStages.filter((s) => s.end >= " + lo + " && s.start <= " + hi +
           " && s.end - s.start >= 1).map((s) => s.stage + ' ' + "
           "Math.round(s.end - s.start) + ' ms')")
            .c_str());
  }
  std::string per_step;
  for (const json& count : steps) per_step += " " + count.dump();
  std::printf("  blocks over 50 ms per 10 s from the drop:%s\n", per_step.c_str());
  // What held the thread within the blocks: the page's own stages (its test build records them
  // once the probe is in), the rest being the engine's (style, layout, paint, collection).
  std::printf("  within the blocks: %s\n",
              json::parse(js("return window.__blocking.attribute(" + std::to_string(from) + ", " +
                             std::to_string(to) + ")"))
                  .dump()
                  .c_str());
  std::printf("  each stage in all, blocking or not: %s\n",
              json::parse(js("return window.__blocking.totals(" + std::to_string(from) + ", " +
                             std::to_string(to) + ")"))
                  .dump()
                  .c_str());
  std::fflush(stdout);
  // What the vault shows after the run, to look at.
  shot("bench-200-analyses", true);
}

}  // namespace
}  // namespace qn::gtk
