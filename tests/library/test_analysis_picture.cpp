#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/analysis_picture.h"
#include "library/imaging.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::ImageFormat;
using test::Rgba;
using test::TempDir;

void vips(const std::string& args) { ASSERT_EQ(std::system(("vips " + args).c_str()), 0) << args; }

struct Case {
  std::string name;
  std::function<void(const fs::path&)> make;
  int width, height;  // of the picture sent
  std::vector<test::PreparationProbe> probes;
};

// The page's own cases, and two made with libvips: a border cut from the middle of a picture
// whose part to send keeps its size, and 16-bit alpha, where 257 shows and 200 does not (as
// drawn).
std::vector<Case> cases(const TempDir& dir) {
  std::vector<Case> out;
  for (const test::PreparationCase& c : test::preparation_cases()) {
    out.push_back({c.name, [c](const fs::path& p) { test::write_image(p, c.format, c.spec); },
                   c.width, c.height, c.probes});
  }
  const std::string t = dir.str() + "/";
  out.push_back({"small-part.png",
                 [=](const fs::path& p) {
                   vips("black " + t + "s.v 3000 2000 --bands 4");
                   vips("draw_rect " + t + "s.v '255 0 0 255' 1000 1000 300 200 --fill");
                   vips("copy " + t + "s.v " + p.string());
                 },
                 348,
                 248,
                 {{10, 10, test::is_white, "white margin"},
                  {30, 30, test::is_red, "red content"},
                  {337, 237, test::is_white, "white margin"}}});
  out.push_back({"deep.png",
                 [=](const fs::path& p) {
                   vips("black " + t + "d8.v 3000 2500 --bands 4");
                   vips("cast " + t + "d8.v " + t + "d16.v ushort");
                   vips("copy " + t + "d16.v " + t + "deep.v --interpretation rgb16");
                   for (const char* dot : {"'65535 0 0 65535' 40 1000", "'0 65535 0 257' 2950 1800",
                                           "'0 0 65535 200' 1500 30", "'0 0 65535 65535' 700 2470"})
                     vips("draw_rect " + t + "deep.v " + dot + " 1 1 --fill");
                   vips("pngsave " + t + "deep.v " + p.string() + " --bitdepth 16");
                 },
                 // The box 16,976 2959 x 1519 fitted.
                 768,
                 394,
                 {}});
  return out;
}

TEST(AnalysisJpeg, IsCutTurnedFittedAndWhitenedAsThePagePreparesIt) {
  TempDir dir;
  for (const Case& c : cases(dir)) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    c.make(file);
    auto jpeg = imaging::encode_analysis_jpeg(file, 768, analysis_picture::TRANSPARENT_MARGIN,
                                              analysis_picture::JPEG_QUALITY);
    ASSERT_TRUE(jpeg);
    const fs::path sent = dir / ("sent-" + c.name + ".jpg");
    test::write_file(sent, *jpeg);
    auto pixels = test::read_pixels(sent);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, c.width);
    EXPECT_EQ(pixels->height, c.height);
    EXPECT_EQ(pixels->bands, 3);
    EXPECT_FALSE(test::jpeg_has_exif(sent));
    for (const test::PreparationProbe& probe : c.probes) {
      Rgba seen = pixels->at(probe.x, probe.y);
      EXPECT_TRUE(probe.holds(seen)) << probe.what << " at " << probe.x << "," << probe.y << ": "
                                     << int(seen.r) << " " << int(seen.g) << " " << int(seen.b);
    }
  }
}

// The verdict and what the page is handed: nothing more than the verdict for a picture it can
// decode, the picture itself past that; a damaged picture and a missing one are told apart.
TEST(AnalysisPicture, JudgesThePictureAndPreparesOnlyWhatThePageCannotDecode) {
  TempDir dir;
  const fs::path small = dir / "small.jpg";
  test::write_image(small, ImageFormat::Jpeg, test::red_blue_halves(1200, 900));
  const fs::path damaged = dir / "damaged.jpg";
  test::write_damaged_image(damaged, test::Damage::JpegCorruptMidFile, 1200, 900);
  // Past 2^25 pixels, flat grey.
  const fs::path large = dir / "large.png";
  test::write_flat_image(large, ImageFormat::Png, 8200, 4100, 3);

  struct Case {
    const char* id;
    fs::path file;
    bool damaged;
    int sent_width;  // 0: the page prepares it
  } cases[] = {
      {"5a1e0000-0000-4000-8000-00000000000a", small, false, 0},
      {"5a1e0000-0000-4000-8000-00000000000b", damaged, true, 0},
      {"5a1e0000-0000-4000-8000-00000000000c", large, false, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // Twice: the second answer comes from the verdict the first left.
    for (int round = 0; round < 2; ++round) {
      auto prepared = analysis_picture::prepare(c.file, c.id, 1024);
      ASSERT_TRUE(prepared.ok()) << prepared.error().text();
      EXPECT_EQ(prepared->damaged, c.damaged);
      EXPECT_EQ(analysis_picture::known_verdict(c.id),
                c.damaged ? analysis_picture::Verdict::Damaged : analysis_picture::Verdict::Sound);
      ASSERT_EQ(prepared->jpeg.has_value(), c.sent_width != 0);
      if (!prepared->jpeg) continue;
      const fs::path sent = dir / "sent.jpg";
      test::write_file(sent, *prepared->jpeg);
      auto pixels = test::read_pixels(sent);
      ASSERT_TRUE(pixels);
      EXPECT_EQ(pixels->width, c.sent_width);
      EXPECT_EQ(pixels->height, 512);
    }
  }
  auto gone =
      analysis_picture::prepare(dir / "gone.png", "5a1e0000-0000-4000-8000-00000000000d", 1024);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
  // A file that no longer reads as a picture at all cannot be sent either.
  test::write_file(dir / "text.png", "not a picture");
  auto text =
      analysis_picture::prepare(dir / "text.png", "5a1e0000-0000-4000-8000-00000000000e", 1024);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->damaged);
}

}  // namespace
}  // namespace qn
