// 200 analyses in the real window: 200 dropped 1600x1200 JPEGs (made by libvips), imported and
// analysed on import by the app's page (its test-endpoints build) against an instant model
// stand-in routed as Gemini in the "paid" tier. The web view has no Long Tasks API, so the page
// carries bench/support/blockingProbe.js, the probe bench/analysis_pipeline.mjs also runs in
// Chromium: each tick of a 10 ms interval that came over 50 ms late, and each animation-frame
// gap over 50 ms. The reference is the same probe on the idle page for 10 s, in the same run.
// The web view paints as the program chooses on this machine. Built in a tree with the tests on
// (it reuses the window suites' fixtures); bench/run starts it under Xvfb.
//
//   bench_analysis_queue_window [RUNS]
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
  waits::spin_until([] { return false; }, std::chrono::seconds(10));
  const json idle = blocking(idle_from, page_now());

  const double from = page_now();
  const auto wall = Clock::now();
  drop(paths);
  // Done once every picture has its subject type, the analysis's last write; asked once a
  // second, a small call through the page.
  size_t stored = 0;
  while (Clock::now() - wall < std::chrono::minutes(10)) {
    waits::spin_until([] { return false; }, std::chrono::seconds(1));
    // A web process that ends is replaced by a reloaded page, without the probe or the queue.
    ASSERT_TRUE(js_true("return !!window.__blocking"))
        << "the page was reloaded during the run: its web process ended (see the kernel log)";
    stored = 0;
    for (const json& image : ok("list_all_source_images"))
      if (!image.value("isDemo", false) && image.value("subjectTypeSource", json()) == "model")
        ++stored;
    if (stored >= PICTURES) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - wall).count();
  ASSERT_GE(stored, static_cast<size_t>(PICTURES))
      << "only " << stored
      << " analyses stored; the page says: " << js("return document.body.innerText");
  const double to = page_now();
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
  std::string per_step;
  for (const json& count : steps) per_step += " " + count.dump();
  std::printf("  blocks over 50 ms per 10 s from the drop:%s\n", per_step.c_str());
  // What held the thread within the blocks: the page's own stages (its test build records them
  // once the probe is in), the rest being the engine's (style, layout, paint, collection).
  std::printf("  within the blocks: %s\n",
              json::parse(js("return window.__blocking.attribute(" +
                             std::to_string(from) + ", " + std::to_string(to) + ")"))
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
