// Image import through the dispatcher, as the page calls it.
// - One import of a 7 MB JPEG: the time until the answer (the thumbnail follows on its own
//   thread), against copying the same file with std::filesystem::copy_file.
// - 1,000 imports in a row, each awaited as the page's queue does, with an in-call command sent
//   every 5 ms meanwhile: how long the window would wait for an answer while imports and their
//   thumbnails run.
// - 1,000 imports dispatched at once: the back end's peak resident memory while they are
//   pending, against its resident memory before.
#include <vips/vips.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "bench_support.h"
#include "bridge/dispatcher.h"
#include "library/imaging.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"

using namespace qn;
using namespace qn::bench;
namespace fs = std::filesystem;

namespace {

// Kilobytes of a /proc/self/status line: "VmRSS" now, "VmHWM" the peak so far.
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Lowers the peak mark to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A photograph-like JPEG: noise over a gradient, so that it compresses like a real picture.
void write_jpeg(const fs::path& path, int width, int height, int quality) {
  VipsImage *noise = nullptr, *grad = nullptr, *sum = nullptr, *rgb = nullptr, *out = nullptr;
  if (vips_gaussnoise(&noise, width, height, "sigma", 38.0, "mean", 0.0, nullptr) ||
      vips_xyz(&grad, width, height, nullptr) || vips_extract_band(grad, &sum, 0, nullptr)) {
    vips_error_exit("noise");
  }
  VipsImage* scaled = nullptr;
  double a = 200.0 / width, b = 30;
  if (vips_linear(sum, &scaled, &a, &b, 1, nullptr)) vips_error_exit("gradient");
  VipsImage* bands[3];
  for (auto*& band : bands) {
    if (vips_add(scaled, noise, &band, nullptr)) vips_error_exit("add");
  }
  if (vips_bandjoin(bands, &rgb, 3, nullptr) ||
      vips_cast(rgb, &out, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr) ||
      vips_jpegsave(out, path.c_str(), "Q", quality, nullptr)) {
    vips_error_exit("jpeg");
  }
  for (VipsImage* i : {noise, grad, sum, scaled, rgb, out, bands[0], bands[1], bands[2]}) {
    g_object_unref(i);
  }
}

class Bridge {
 public:
  explicit Bridge(const fs::path& data)
      : dispatcher_(Shell{data.string(), (data / "cache").string()}) {
    dispatcher_.set_state(std::make_shared<AppState>(migrated_pool(data), nullptr));
  }
  // Dispatches and answers a future of (ok, text).
  std::future<std::pair<bool, std::string>> send(const std::string& command, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = promise->get_future();
    dispatcher_.dispatch({command, std::move(args), [promise](bool ok, const std::string& text) {
                            promise->set_value({ok, text});
                          }});
    return answer;
  }
  std::string import(const fs::path& source, int n) {
    auto [ok, text] = send("import_source_image", {{"sourcePath", source.string()},
                                                   {"initialPersonaId", nullptr},
                                                   {"importId", "import-" + std::to_string(n)}})
                          .get();
    if (!ok) {
      std::fprintf(stderr, "import failed: %s\n", text.c_str());
      std::exit(1);
    }
    return text;
  }

 private:
  Dispatcher dispatcher_;
};

void wait_for_thumbnails() {
  while (thumbnail_jobs::thumbnail_jobs_running() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main() {
  if (!imaging::ensure_started()) return 1;
  const fs::path root = temp_dir();
  const fs::path big = root / "photo.jpg";
  write_jpeg(big, 3700, 2775, 93);
  const double big_mb = static_cast<double>(fs::file_size(big)) / (1 << 20);

  {
    Bridge bridge(root / "single");
    std::vector<double> import_ms, copy_ms, probe_ms;
    for (int i = 0; i < 9; ++i) {
      // The page cache holds the source in both cases; each copy goes to a new file.
      auto t = Clock::now();
      bridge.import(big, i);
      import_ms.push_back(secs(t) * 1000);
      wait_for_thumbnails();
      t = Clock::now();
      const std::string copy = "copy-" + std::to_string(i) + ".jpg";
      fs::copy_file(big, root / copy);
      copy_ms.push_back(secs(t) * 1000);
      t = Clock::now();
      (void)storage::probe_dimensions(root, copy);
      probe_ms.push_back(secs(t) * 1000);
    }
    std::printf(
        "import of a %.1f MB JPEG, answer: median %.1f ms, slowest %.1f ms (goal < 100 ms; "
        "reference copy_file of the same file: median %.1f ms, then its header probe %.1f "
        "ms)\n",
        big_mb, percentile(import_ms, 0.5), percentile(import_ms, 1), percentile(copy_ms, 0.5),
        percentile(probe_ms, 0.5));
  }

  const fs::path photo = root / "photo-2k.jpg";
  write_jpeg(photo, 2048, 1536, 90);
  {
    Bridge bridge(root / "row");
    std::atomic<bool> importing{true};
    std::vector<double> in_call_ms;
    std::thread window([&] {
      while (importing) {
        auto t = Clock::now();
        bridge.send("get_app_setting", {{"key", "app_language"}}).get();
        in_call_ms.push_back(secs(t) * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<double> import_ms;
    auto all = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      auto t = Clock::now();
      bridge.import(photo, i);
      import_ms.push_back(secs(t) * 1000);
    }
    const double all_s = secs(all);
    importing = false;
    window.join();
    auto t = Clock::now();
    wait_for_thumbnails();
    const double thumbs_s = secs(t);
    std::printf(
        "1,000 imports in a row (%.1f MB JPEG each): %.1f s, per import median %.1f ms, p99 "
        "%.1f ms; thumbnails done %.1f s later\n",
        static_cast<double>(fs::file_size(photo)) / (1 << 20), all_s, percentile(import_ms, 0.5),
        percentile(import_ms, 0.99), thumbs_s);
    std::printf(
        "  in-call command meanwhile (%zu calls): median %.2f ms, p99 %.2f ms, slowest %.2f ms\n",
        in_call_ms.size(), percentile(in_call_ms, 0.5), percentile(in_call_ms, 0.99),
        percentile(in_call_ms, 1));
  }

  {
    Bridge bridge(root / "pending");
    bridge.import(photo, 0);
    wait_for_thumbnails();
    reset_peak();
    const long before_kb = status_kb("VmRSS");
    std::vector<std::future<std::pair<bool, std::string>>> answers;
    auto t = Clock::now();
    for (int i = 1; i <= 1000; ++i) {
      answers.push_back(bridge.send("import_source_image", {{"sourcePath", photo.string()},
                                                            {"initialPersonaId", nullptr},
                                                            {"importId", std::to_string(i)}}));
    }
    const double dispatch_ms = secs(t) * 1000;
    for (auto& a : answers) {
      if (!a.get().first) std::exit(1);
    }
    const double answered_s = secs(t);
    wait_for_thumbnails();
    const double done_s = secs(t);
    std::printf(
        "1,000 imports dispatched at once: %.1f ms to dispatch, all answered %.1f s, thumbnails "
        "done %.1f s; peak resident %.1f MiB (reference before: %.1f MiB)\n",
        dispatch_ms, answered_s, done_s, status_kb("VmHWM") / 1024.0, before_kb / 1024.0);
  }
  fs::remove_all(root);
  return 0;
}
