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
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_window.h"
#include "shell/page/assets.h"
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

std::string decode_base64(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Picture preparation, in the page and in the worker.

class PreparationWindow : public FolderPageWindow {
 protected:
  PreparationWindow()
      : FolderPageWindow("vision-prep", "document.body?.dataset.ready === 'true'") {}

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

// A PNG's transparent border is read from the file as a stream; the box must be the one the
// drawn scan finds on the picture this web view decodes (16-bit alpha and palettes included),
// and a cut file gives none, leaving the drawn scan to decide.
TEST_F(PreparationWindow, ReadsAPngsBoxFromTheFileAsTheDrawnScanFindsIt) {
  const fs::path dir = data_dir_ / "images" / "fixtures";
  fs::create_directories(dir);
  const std::string t = tmp_.str() + "/";
  const std::string d = dir.string() + "/";
  auto vips = [](const std::string& args) { return std::system(("vips " + args).c_str()) == 0; };
  auto dot = [&](const std::string& ink, int x, int y) {
    return vips("draw_rect " + t + "deep.v '" + ink + "' " + std::to_string(x) + " " +
                std::to_string(y) + " 1 1 --fill");
  };
  ASSERT_TRUE(vips("black " + t + "b.v 2000 2000 --bands 4"));
  ASSERT_TRUE(vips("draw_rect " + t + "b.v '255 0 0 255' 500 600 400 400 --fill"));
  ASSERT_TRUE(vips("copy " + t + "b.v " + d + "border.png"));
  ASSERT_TRUE(vips("pngsave " + t + "b.v " + d + "palette.png --palette"));
  ASSERT_TRUE(vips("black " + t + "d8.v 3000 2500 --bands 4"));
  ASSERT_TRUE(vips("cast " + t + "d8.v " + t + "d16.v ushort"));
  ASSERT_TRUE(vips("copy " + t + "d16.v " + t + "deep.v --interpretation rgb16"));
  // 16-bit alpha: 257 is drawn as 1, 200 as 0.
  ASSERT_TRUE(dot("65535 0 0 65535", 40, 1000) && dot("0 65535 0 257", 2950, 1800) &&
              dot("0 0 65535 200", 1500, 30) && dot("0 0 65535 65535", 700, 2470));
  ASSERT_TRUE(vips("pngsave " + t + "deep.v " + d + "deep.png --bitdepth 16"));
  {
    std::string border = test::read_file(dir / "border.png");
    test::write_file(dir / "cut.png", border.substr(0, border.size() * 6 / 10));
  }
  const json border_box = {{"x", 476}, {"y", 576}, {"width", 448}, {"height", 448}};
  const json deep_box = {{"x", 16}, {"y", 976}, {"width", 2959}, {"height", 1519}};
  struct Case {
    const char* name;
    json drawn;  // null: whatever the drawn scan finds
    bool from_file;
  } cases[] = {{"border.png", border_box, true},
               {"deep.png", deep_box, true},
               {"palette.png", nullptr, true},
               {"cut.png", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json answer = json::parse(
        eval("await window.visionPrep.load(" + json((dir / c.name).string()).dump() + "); " +
             "const decoded = await window.visionPrep.decode().then(() => true, () => false); " +
             "const file = await window.visionPrep.scanFile(); " +
             "return { drawn: decoded ? window.visionPrep.scan() : 'undecodable', " +
             "file: file === undefined ? 'none' : file };"));
    if (!c.drawn.is_null()) {
      EXPECT_EQ(answer["drawn"], c.drawn);
    }
    EXPECT_EQ(answer["file"], c.from_file ? answer["drawn"] : json("none"));
  }
}

// ---------------------------------------------------------------------------------------------
// Automatic analysis of a dropped picture in the app's page, with the custom provider.

// The answer the Chromium check also uses: a photographed person, one packed translation, and
// placeholders in a key that has nothing.
std::string person_answer() {
  return model_answer("PHOTO_PERSON", {{"subject", {"1woman", "long dress|긴 드레스"}},
                                       {"hair_style", {"none", "N/A"}}});
}

// The model stand-in answering every model call with the person's answer.
class AppAnalysisWindow : public ModelStandinWindow {
 protected:
  AppAnalysisWindow() : ModelStandinWindow(person_answer()) {}
};

TEST_F(AppAnalysisWindow, ADroppedPictureAnalysedByTheCustomServerStoresTheModelsRows) {
  for (const auto& [key, value] :
       std::map<std::string, std::string>{{"has_completed_onboarding", "true"},
                                          {"app_language", "ko"},
                                          {"vision_provider", "custom"},
                                          {"custom_base_url", standin_->url() + "/custom/v1"},
                                          {"custom_model", "qwen-vl"}})
    ok("set_app_setting", {{"key", key}, {"value", value}});
  ASSERT_TRUE(open_with_endpoints(standin_->url()));
  ASSERT_TRUE(wait_for_drop_target()) << "the page never took a drop";

  fs::path picture = tmp_ / "person.jpg";
  test::write_flat_image(picture, ImageFormat::Jpeg, 4000, 3000, 3);
  drop(picture);
  // Done once the subject type, the analysis's last write, is stored.
  json images;
  ASSERT_TRUE(eventually([&] {
    images = json::array();
    for (const json& image : ok("list_all_source_images"))
      if (!image.value("isDemo", false)) images.push_back(image);
    return images.size() == 1 && images[0].value("subjectTypeSource", json()) == "model";
  })) << "no analysis ended; the page says: "
      << eval("return document.body.innerText");
  ASSERT_EQ(images.size(), 1u);
  const std::string id = images[0]["id"];
  EXPECT_EQ(images[0]["subjectType"], "PHOTO_PERSON");
  EXPECT_EQ(images[0]["subjectTypeSource"], "model");
  json chunks = ok("list_prompt_chunks", {{"sourceImageId", id}});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["category"], "SUBJECT");
  EXPECT_EQ(chunks[0]["textEn"], "1woman, long dress");
  // The usage row is written in the background once the answer is in.
  json usage;
  ASSERT_TRUE(eventually([&] {
    usage = ok("get_latest_token_usage_for_image", {{"sourceImageId", id}});
    return usage.is_object();
  }));
  EXPECT_EQ(usage["feature"], "decompose");
  EXPECT_EQ(usage["provider"], "custom");
  EXPECT_EQ(usage["modelName"], "qwen-vl");
  std::string translations =
      ok("get_cached_tag_translations", {{"tags", {"long dress"}}, {"language", "ko"}}).dump();
  EXPECT_NE(translations.find("긴 드레스"), std::string::npos) << translations;
}

}  // namespace
}  // namespace qn::gtk
