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

int largest_difference(const test::Pixels& a, const test::Pixels& b) {
  if (a.width != b.width || a.height != b.height || a.bands != b.bands) return 256;
  int most = 0;
  for (size_t i = 0; i < a.data.size(); ++i) most = std::max(most, std::abs(a.data[i] - b.data[i]));
  return most;
}

TEST_F(PreparationWindow, FitsTrimsTurnsAndWhitensAlikeInThePageAndTheWorker) {
  for (const test::PreparationCase& c : test::preparation_cases()) {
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
      for (const test::PreparationProbe& probe : c.probes) {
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

// The model stand-in answering every model call with the person's answer, and the app's page
// analysing with the custom provider pointed at it.
class AppAnalysisWindow : public ModelStandinWindow {
 protected:
  AppAnalysisWindow() : ModelStandinWindow(person_answer(), true) {}

  void open_with_custom_provider(const std::string& language) {
    for (const auto& [key, value] :
         std::map<std::string, std::string>{{"has_completed_onboarding", "true"},
                                            {"app_language", language},
                                            {"vision_provider", "custom"},
                                            {"custom_base_url", standin_->url() + "/custom/v1"},
                                            {"custom_model", "qwen-vl"}})
      ok("set_app_setting", {{"key", key}, {"value", value}});
    ASSERT_TRUE(open_with_endpoints(standin_->url()));
    ASSERT_TRUE(wait_for_drop_target()) << "the page never took a drop";
  }

  // The model calls the stand-in has answered so far.
  int model_calls() {
    int calls = 0;
    for (const json& entry : json::parse(standin_->tell("log")))
      if (entry["route"] == "custom" && entry["method"] == "POST") ++calls;
    return calls;
  }

  // The image imported from `file`, once it is there.
  json imported(const std::string& file) {
    json found;
    EXPECT_TRUE(eventually([&] {
      for (const json& image : ok("list_all_source_images"))
        if (image.value("originalName", json()) == file) found = image;
      return !found.is_null();
    })) << "no image for "
        << file;
    return found;
  }
};

TEST_F(AppAnalysisWindow, ADroppedPictureAnalysedByTheCustomServerStoresTheModelsRows) {
  ASSERT_NO_FATAL_FAILURE(open_with_custom_provider("ko"));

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

// ---------------------------------------------------------------------------------------------
// Pictures the back end must judge before any model sees them: damaged data that this web view
// would still decode and send, and an original far too large to cross the bridge or to decode
// in the page.

// Each picture is imported with automatic analysis on; each analysis ends with the picture's
// failure before any model call, and its card says the picture is damaged.
TEST_F(AppAnalysisWindow, DamagedPicturesAreMarkedAndNeverSentToTheModel) {
  ASSERT_NO_FATAL_FAILURE(open_with_custom_provider("en"));
  const std::pair<const char*, test::Damage> pictures[] = {
      {"bad-checksum.png", test::Damage::PngChecksum},
      {"cut-short.jpg", test::Damage::JpegCutShort},
      {"corrupt-mid-file.jpg", test::Damage::JpegCorruptMidFile},
  };
  for (const auto& [name, damage] : pictures) {
    SCOPED_TRACE(name);
    fs::path file = tmp_ / "drops" / name;
    test::write_damaged_image(file, damage, 1200, 900);
    drop(file);
    const json image = imported(name);
    ASSERT_FALSE(image.is_null());
    // The analysis ends either way: refused, or with the model's answer stored.
    const std::string refused = std::string("Could not analyse ") + name;
    ASSERT_TRUE(eventually([&] {
      return page_says(refused) ||
             ok("get_source_image", {{"id", image["id"]}}).value("subjectTypeSource", json()) ==
                 "model";
    }));
    EXPECT_TRUE(page_says(refused)) << "the page says: " << eval("return document.body.innerText");
  }
  EXPECT_EQ(model_calls(), 0) << standin_->tell("log");
  // Each refusal came after the picture's mark was written; the cards show what the rows say.
  int marked = 0;
  for (const auto& [name, damage] : pictures) {
    std::string thumbnail = imported(name).value("thumbnailLocalPath", "");
    EXPECT_TRUE(thumbnail.ends_with(".damaged")) << name << ": " << thumbnail;
    if (thumbnail.ends_with(".damaged")) ++marked;
  }
  const std::string damaged_cards =
      "return document.querySelectorAll('.source-card [data-damaged=\"true\"]').length";
  EXPECT_TRUE(eventually([&] { return eval(damaged_cards) == std::to_string(marked); }));
  shot("damaged-pictures");
}

// A 65,500 x 65,500 picture (4.3 billion pixels, 48 MB on disk): the back end shrinks it under
// the decode gate, the page never holds the original, and the model gets the usual request.
// (A PNG that size takes libvips a minute to write and another to read; the path is the same.)
TEST_F(AppAnalysisWindow, AGiantPictureIsAnalysedWithoutTheWindowHoldingIt) {
  ASSERT_NO_FATAL_FAILURE(open_with_custom_provider("en"));
  fs::path file = tmp_ / "drops" / "giant.jpg";
  test::write_flat_image(file, ImageFormat::Jpeg, 65500, 65500);
  drop(file);
  const json image = imported("giant.jpg");
  ASSERT_FALSE(image.is_null());
  json row;
  ASSERT_TRUE(eventually([&] {
    row = ok("get_source_image", {{"id", image["id"]}});
    return row.value("subjectTypeSource", json()) == "model" || page_says("Could not analyse");
  })) << "the window went away";
  EXPECT_EQ(row.value("subjectTypeSource", json()), "model")
      << "the page says: " << eval("return document.body.innerText");
  EXPECT_EQ(model_calls(), 1) << standin_->tell("log");
  json chunks = ok("list_prompt_chunks", {{"sourceImageId", image["id"]}});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["textEn"], "1woman, long dress");
}

}  // namespace
}  // namespace qn::gtk
