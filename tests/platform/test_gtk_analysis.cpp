// The analysis pipeline in the real window under Xvfb. Pictures made by libvips are prepared by
// the page's own preparation code, in the page and in its worker, on the web view that ships
// (the test page of ui/e2e/pages/vision-prep); and the app's page, built in its test-endpoints
// mode, analyses a dropped picture with the custom provider pointed at the model stand-in.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/page/assets.h"
#include "shell_window.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"
#include "web_view_waits.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ImageFormat;
using test::ImageSpec;
using test::Rgba;
using waits::spin_until;

const fs::path PAGES = QN_WINDOW_PAGES;

// A page built into a folder, read as the devserver reads one.
std::unique_ptr<page::AssetSource> folder_page(const std::string& name) {
  auto loaded = page::load_folder_assets(PAGES / name);
  if (loaded.ok()) return std::move(loaded).value();
  ADD_FAILURE() << "no page in " << (PAGES / name) << ": " << loaded.error().detail();
  return std::make_unique<page::MemoryAssets>(std::map<std::string, std::string>{});
}

std::string decode_base64(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Picture preparation, in the page and in the worker.

class PreparationWindow : public ShellWindow {
 protected:
  const page::AssetSource& page_assets() override {
    if (!page_) page_ = folder_page("vision-prep");
    return *page_;
  }
  bool page_ready() override {
    return shell_->web_view() && !webkit_web_view_is_loading(shell_->web_view()) &&
           eval("return document.body?.dataset.ready === 'true'") == "true";
  }

  struct Prepared {
    std::string media_type;
    std::string bytes;
    test::Pixels pixels;
  };

  // The picture at `path` (under the data folder) prepared by the page, or by its worker.
  std::optional<Prepared> prepare(const fs::path& path, int limit, const std::string& where) {
    json answer =
        json::parse(eval("return await window.visionPrep.run(" + json(path.string()).dump() + ", " +
                         std::to_string(limit) + ", " + json(where).dump() +
                         ").catch((e) => ({ error: String(e) }))"));
    if (!answer.is_object() || answer.contains("error")) {
      ADD_FAILURE() << where << " could not prepare " << path.filename() << ": " << answer.dump();
      return std::nullopt;
    }
    Prepared out{answer["mediaType"], decode_base64(answer["base64"]), {}};
    fs::path sent = tmp_ / ("sent-" + where + "-" + path.filename().string() + ".jpg");
    test::write_file(sent, out.bytes);
    auto pixels = test::read_pixels(sent);
    if (!pixels) {
      ADD_FAILURE() << where << " sent bytes libvips cannot read for " << path.filename();
      return std::nullopt;
    }
    out.pixels = std::move(*pixels);
    return out;
  }

  std::unique_ptr<page::AssetSource> page_;
};

bool is_white(Rgba p) { return p.r > 245 && p.g > 245 && p.b > 245; }

struct Probe {
  int x, y;
  bool (*holds)(Rgba);
  const char* what;
};

struct PreparationCase {
  const char* name;
  ImageFormat format;
  ImageSpec spec;
  int width, height;  // of the picture sent
  std::vector<Probe> probes;
};

std::vector<PreparationCase> preparation_cases() {
  ImageSpec photo;  // a gradient, so the encoder has something to keep
  photo.width = 4000;
  photo.height = 3000;
  photo.paint = [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 255 / 4000),
                static_cast<std::uint8_t>(y * 255 / 3000), 96, 255};
  };
  ImageSpec border;  // opaque red in columns 500-899 and rows 600-999, transparent around
  border.width = border.height = 2000;
  border.alpha = true;
  border.paint = [](int x, int y) {
    bool in = x >= 500 && x < 900 && y >= 600 && y < 1000;
    return in ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0};
  };
  ImageSpec clear;
  clear.width = 100;
  clear.height = 80;
  clear.alpha = true;
  clear.paint = [](int, int) { return Rgba{0, 0, 0, 0}; };
  return {
      {"photo.jpg", ImageFormat::Jpeg, photo, 768, 576, {}},
      // Cut to columns 476-923 and rows 576-1023: the content starts 24 px in.
      {"border.png",
       ImageFormat::Png,
       border,
       448,
       448,
       {{10, 10, is_white, "white margin"},
        {30, 30, test::is_red, "red content"},
        {437, 437, is_white, "white margin"},
        {417, 417, test::is_red, "red content"}}},
      // Stored left red and right blue, to be turned a quarter clockwise: red on top.
      {"turned.jpg",
       ImageFormat::Jpeg,
       test::red_blue_halves(300, 200, 6),
       200,
       300,
       {{100, 40, test::is_red, "red top"}, {100, 260, test::is_blue, "blue bottom"}}},
      {"clear.png",
       ImageFormat::Png,
       clear,
       100,
       80,
       {{0, 0, is_white, "white"}, {50, 40, is_white, "white"}, {99, 79, is_white, "white"}}},
  };
}

int largest_difference(const test::Pixels& a, const test::Pixels& b) {
  if (a.width != b.width || a.height != b.height || a.bands != b.bands) return 256;
  int most = 0;
  for (size_t i = 0; i < a.data.size(); ++i) most = std::max(most, std::abs(a.data[i] - b.data[i]));
  return most;
}

TEST_F(PreparationWindow, FitsTrimsTurnsAndWhitensAlikeInThePageAndTheWorker) {
  for (const PreparationCase& c : preparation_cases()) {
    SCOPED_TRACE(c.name);
    fs::path file = data_dir_ / "images" / "fixtures" / c.name;
    test::write_image(file, c.format, c.spec);
    auto page = prepare(file, 768, "page");
    auto worker = prepare(file, 768, "worker");
    ASSERT_TRUE(page && worker);
    for (const Prepared* p : {&*page, &*worker}) {
      EXPECT_EQ(p->media_type, "image/jpeg");
      EXPECT_EQ(p->pixels.width, c.width);
      EXPECT_EQ(p->pixels.height, c.height);
      for (const Probe& probe : c.probes) {
        Rgba seen = p->pixels.at(probe.x, probe.y);
        EXPECT_TRUE(probe.holds(seen))
            << probe.what << " at " << probe.x << "," << probe.y << ": " << int(seen.r) << " "
            << int(seen.g) << " " << int(seen.b) << (p == &*page ? " (page)" : " (worker)");
      }
    }
    // The worker is used only because it sends what the page would.
    EXPECT_EQ(worker->bytes == page->bytes, true)
        << "worker and page differ: " << worker->bytes.size() << " against " << page->bytes.size()
        << " bytes, pixels apart by up to " << largest_difference(worker->pixels, page->pixels);
  }
}

}  // namespace
}  // namespace qn::gtk
