#include <gtest/gtest.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/test_hooks.h"
#include "library/decode_gate.h"
#include "library/imaging.h"
#include "library/storage.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {
namespace fs = std::filesystem;
using test::ImageFormat;
using test::ImageSpec;
using test::Rgba;
using test::TempDir;

constexpr const char* kId = "5a1e0000-0000-4000-8000-000000000001";

ImageSpec sized(int w, int h, int orientation = 0) {
  return test::red_blue_halves(w, h, orientation);
}
using test::is_blue;
using test::is_red;

// A busy picture (so the compressed data is long) cut after the given share of its bytes.
void write_truncated(const fs::path& p, ImageFormat format, int w, int h, double keep) {
  ImageSpec s = sized(w, h);
  s.paint = [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                static_cast<std::uint8_t>(y * 3), 255};
  };
  const fs::path full = p.parent_path() / ".full";
  test::write_image(full, format, s);
  std::string bytes = test::read_file(full);
  fs::remove(full);
  test::write_file(p,
                   bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * keep)));
}

const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"1500\">"
    "<rect width=\"2000\" height=\"1500\" fill=\"red\"/></svg>";

// --- header probe ---

TEST(ImageProbe, TableOfFilesGivesUprightSizesFromTheHeader) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<storage::Dimensions> expect;
  };
  auto image = [](ImageFormat f, const ImageSpec& s) {
    return [f, s](const fs::path& p) { test::write_image(p, f, s); };
  };
  auto bytes = [](const std::string& b) {
    return [b](const fs::path& p) { test::write_file(p, b); };
  };
  const Case cases[] = {
      {"a.png", image(ImageFormat::Png, sized(513, 300)), storage::Dimensions{513, 300}},
      {"b.png", image(ImageFormat::Png, sized(512, 300)), storage::Dimensions{512, 300}},
      {"exif6.jpg", image(ImageFormat::Jpeg, sized(4000, 3000, 6)),
       storage::Dimensions{3000, 4000}},
      {"exif3.jpg", image(ImageFormat::Jpeg, sized(4000, 3000, 3)),
       storage::Dimensions{4000, 3000}},
      {"exif8.jpg", image(ImageFormat::Jpeg, sized(600, 200, 8)), storage::Dimensions{200, 600}},
      {"exif5.jpg", image(ImageFormat::Jpeg, sized(600, 200, 5)), storage::Dimensions{200, 600}},
      {"exif2.jpg", image(ImageFormat::Jpeg, sized(600, 200, 2)), storage::Dimensions{600, 200}},
      {"c.webp", image(ImageFormat::Webp, sized(1000, 500)), storage::Dimensions{1000, 500}},
      // The content decides, not the name.
      {"png-named.jpg", image(ImageFormat::Png, sized(70, 50)), storage::Dimensions{70, 50}},
      {"jpeg-named.webp", image(ImageFormat::Jpeg, sized(30, 20)), storage::Dimensions{30, 20}},
      {"not-an-image.png", bytes("hello, this is text"), std::nullopt},
      {"empty.jpg", bytes(""), std::nullopt},
      {"header-cut.png", bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0", 18)), std::nullopt},
      // Formats libvips could read but the library does not accept.
      {"drawing.png", bytes(kSvg), std::nullopt},
      {"doc.jpg", bytes("P6\n40 30\n255\n" + std::string(40 * 30 * 3, '\x7f')), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string stored = std::string("images/x/") + c.name;
    c.make(dir / stored);
    EXPECT_EQ(storage::probe_dimensions(dir.path(), stored), c.expect) << c.name;
  }
}

TEST(ImageProbe, TruncatedJpegStillHasItsHeaderSize) {
  TempDir dir;
  write_truncated(dir / "images/t/t.jpg", ImageFormat::Jpeg, 1200, 900, 0.5);
  EXPECT_EQ(storage::probe_dimensions(dir.path(), "images/t/t.jpg"),
            (storage::Dimensions{1200, 900}));
}

TEST(ImageProbe, MissingFileAndFolderGiveNothing) {
  TempDir dir;
  fs::create_directories(dir / "images/d.png");
  EXPECT_EQ(storage::probe_dimensions(dir.path(), "images/none.png"), std::nullopt);
  EXPECT_EQ(storage::probe_dimensions(dir.path(), "images/d.png"), std::nullopt);
}

TEST(ImageProbe, ReadsOnlyTheHeader) {
  // A JPEG whose scan data is garbage probes fine: no pixel is decoded.
  TempDir dir;
  test::write_image(dir / "a.jpg", ImageFormat::Jpeg, sized(800, 600, 6));
  std::string bytes = test::read_file(dir / "a.jpg");
  size_t sos = bytes.find("\xff\xda");
  ASSERT_NE(sos, std::string::npos);
  for (size_t i = sos + 20; i < bytes.size() - 2; ++i) bytes[i] = '\x00';
  test::write_file(dir / "images/g/g.jpg", bytes);
  EXPECT_EQ(storage::probe_dimensions(dir.path(), "images/g/g.jpg"),
            (storage::Dimensions{600, 800}));
}

// --- thumbnails ---

struct Thumb {
  std::optional<std::string> stored;
  std::optional<test::Pixels> px;
  bool exif = false;
};

Thumb make_thumb(const TempDir& dir, const std::string& image_stored) {
  Thumb t;
  t.stored = storage::generate_thumbnail(dir.path(), kId, image_stored);
  if (t.stored) {
    t.px = test::read_pixels(dir / *t.stored);
    t.exif = test::jpeg_has_exif(dir / *t.stored);
  }
  return t;
}

const std::string kThumbPath = std::string("thumbnails/") + kId + "/" + kId + ".jpg";

TEST(Thumbnail, SizesTurnsAndNoOrientationTag) {
  // A table read in the order its rows are written; its padding costs nothing.
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char* name;
    ImageFormat format;
    ImageSpec spec;
    std::optional<std::pair<int, int>> size;  // none: no thumbnail
  };
  const Case cases[] = {
      {"just over the limit", ImageFormat::Png, sized(513, 300), std::pair{512, 299}},
      {"at the limit", ImageFormat::Png, sized(512, 300), std::nullopt},
      {"small", ImageFormat::Png, sized(100, 80), std::nullopt},
      {"tall, rounds down", ImageFormat::Png, sized(333, 1000), std::pair{170, 512}},
      {"rounds up", ImageFormat::Png, sized(1000, 335), std::pair{512, 172}},
      {"at least one pixel", ImageFormat::Png, sized(2000, 1), std::pair{512, 1}},
      {"webp", ImageFormat::Webp, sized(1000, 500), std::pair{512, 256}},
      {"jpeg exif 6", ImageFormat::Jpeg, sized(4000, 3000, 6), std::pair{384, 512}},
      {"jpeg exif 3", ImageFormat::Jpeg, sized(4000, 3000, 3), std::pair{512, 384}},
      // Stored 300 wide and 513 high but shown turned: the upright longer side is 513.
      {"turned over the limit", ImageFormat::Jpeg, sized(513, 300, 6), std::pair{299, 512}},
      {"turned at the limit", ImageFormat::Jpeg, sized(512, 300, 8), std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Every picture is named .jpg: the PNG and WebP rows are recognised from their content.
    const std::string stored = "images/x/x.jpg";
    test::write_image(dir / stored, c.format, c.spec);
    Thumb t = make_thumb(dir, stored);
    if (!c.size) {
      EXPECT_EQ(t.stored, std::nullopt) << c.name;
      EXPECT_FALSE(fs::exists(dir / "thumbnails")) << c.name << ": nothing is written";
      continue;
    }
    ASSERT_EQ(t.stored, kThumbPath) << c.name;
    ASSERT_TRUE(t.px) << c.name;
    EXPECT_EQ(t.px->width, c.size->first) << c.name;
    EXPECT_EQ(t.px->height, c.size->second) << c.name;
    EXPECT_EQ(t.px->bands, 3) << c.name;
    EXPECT_TRUE(t.px->eight_bit) << c.name;
    EXPECT_FALSE(t.exif) << c.name << ": no EXIF block, so no orientation tag";
    EXPECT_EQ(storage::probe_dimensions(dir.path(), *t.stored),
              (storage::Dimensions{static_cast<std::uint32_t>(c.size->first),
                                   static_cast<std::uint32_t>(c.size->second)}))
        << c.name;
  }
}

TEST(Thumbnail, DecompressionBombIsMeasuredAndShrunkWithoutHoldingItsPixels) {
  // 900 million pixels in a 4 MB file. The header gives its size; the thumbnail is made by
  // streaming the rows through the shrink (its cost in time and memory is in bench/).
  TempDir dir;
  test::write_flat_image(dir / "images/b/b.png", ImageFormat::Png, 30000, 30000);
  EXPECT_LT(fs::file_size(dir / "images/b/b.png"), 8u << 20);
  EXPECT_EQ(storage::probe_dimensions(dir.path(), "images/b/b.png"),
            (storage::Dimensions{30000, 30000}));
  Thumb t = make_thumb(dir, "images/b/b.png");
  ASSERT_EQ(t.stored, kThumbPath);
  ASSERT_TRUE(t.px);
  EXPECT_EQ(t.px->width, 512);
  EXPECT_EQ(t.px->height, 512);
  EXPECT_EQ(t.px->bands, 3);
  EXPECT_NEAR(t.px->at(256, 256).r, 128, 2);
}

TEST(Thumbnail, PicturesComeOutUpright) {
  // Stored left half red. EXIF 6 shows the stored left column at the top; EXIF 3 turns it
  // half way, so red ends up on the right; EXIF 8 puts it at the bottom.
  struct Case {
    int orientation;
    std::pair<int, int> red_at, blue_at;
  };
  const Case cases[] = {
      {1, {100, 192}, {400, 192}},
      {6, {192, 100}, {192, 400}},
      {3, {400, 192}, {100, 192}},
      {8, {192, 400}, {192, 100}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::write_image(dir / "images/o/o.jpg", ImageFormat::Jpeg, sized(4000, 3000, c.orientation));
    Thumb t = make_thumb(dir, "images/o/o.jpg");
    ASSERT_TRUE(t.px) << c.orientation;
    EXPECT_TRUE(is_red(t.px->at(c.red_at.first, c.red_at.second))) << c.orientation;
    EXPECT_TRUE(is_blue(t.px->at(c.blue_at.first, c.blue_at.second))) << c.orientation;
  }
}

TEST(Thumbnail, TransparencyIsLaidOverWhite) {
  struct Case {
    const char* name;
    bool grey;
    bool sixteen_bit;
  };
  for (const Case c : {Case{"rgba", false, false}, Case{"rgba 16-bit", false, true},
                       Case{"grey with alpha", true, false}}) {
    TempDir dir;
    ImageSpec spec;
    spec.width = 800;
    spec.height = 600;
    spec.alpha = true;
    spec.grey = c.grey;
    spec.sixteen_bit = c.sixteen_bit;
    // Transparent everywhere but an opaque dark block in the middle and a half-covered band.
    spec.paint = [](int x, int y) {
      if (x >= 300 && x < 500 && y >= 200 && y < 400) return Rgba{20, 20, 20, 255};
      if (y >= 500) return Rgba{0, 0, 0, 128};
      return Rgba{0, 0, 0, 0};
    };
    test::write_image(dir / "images/t/t.png", ImageFormat::Png, spec);
    Thumb t = make_thumb(dir, "images/t/t.png");
    ASSERT_TRUE(t.px) << c.name;
    ASSERT_EQ(t.px->bands, 3) << c.name;
    for (auto [x, y] : {std::pair{0, 0}, {511, 0}, {0, 300}, {100, 100}}) {
      Rgba p = t.px->at(x, y);
      EXPECT_EQ((std::array<int, 3>{p.r, p.g, p.b}), (std::array<int, 3>{255, 255, 255}))
          << c.name << " at " << x << "," << y;
    }
    Rgba middle = t.px->at(256, 192);
    EXPECT_LT(middle.r, 40) << c.name;
    Rgba half = t.px->at(256, 370);  // black at half cover over white: mid grey
    EXPECT_NEAR(half.r, 127, 8) << c.name;
  }
}

TEST(Thumbnail, GreyPictureBecomesRgb) {
  TempDir dir;
  ImageSpec spec = sized(600, 600);
  spec.grey = true;
  test::write_image(dir / "images/g/g.png", ImageFormat::Png, spec);
  Thumb t = make_thumb(dir, "images/g/g.png");
  ASSERT_TRUE(t.px);
  EXPECT_EQ(t.px->bands, 3);
}

// A picture whose header reads but whose data is damaged is told apart from one that cannot be
// read at all, including a JPEG that libjpeg decodes to the end while warning of corrupt data
// (its missing stretch would show as grey); its whole twin decodes.
TEST(Thumbnail, DamagedPictureDataIsFoundByTheBackEndsOwnDecode) {
  struct Case {
    const char* name;
    std::optional<test::Damage> damage;
  };
  const Case cases[] = {
      {"whole.jpg", std::nullopt},
      {"bad-checksum.png", test::Damage::PngChecksum},
      {"cut-short.jpg", test::Damage::JpegCutShort},
      {"corrupt-mid-file.jpg", test::Damage::JpegCorruptMidFile},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string stored = std::string("images/d/") + c.name;
    if (c.damage) {
      test::write_damaged_image(dir / stored, *c.damage, 1200, 900);
    } else {
      write_truncated(dir / stored, ImageFormat::Jpeg, 1200, 900, 1.0);
    }
    const bool whole = !c.damage;
    EXPECT_EQ(imaging::decodes_whole(dir / stored), whole) << c.name;
    auto rendered = storage::render_thumbnail(dir.path(), kId, stored);
    EXPECT_EQ(rendered.outcome,
              whole ? storage::ThumbnailOutcome::Made : storage::ThumbnailOutcome::Damaged)
        << c.name;
  }
}

TEST(Thumbnail, UnreadableSourcesGiveNoThumbnailAndWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"truncated jpeg",
       [](const fs::path& p) { write_truncated(p, ImageFormat::Jpeg, 1200, 900, 0.6); }},
      {"truncated png",
       [](const fs::path& p) { write_truncated(p, ImageFormat::Png, 1200, 900, 0.5); }},
      {"text", [](const fs::path& p) { test::write_file(p, "not an image at all"); }},
      {"svg named png", [](const fs::path& p) { test::write_file(p, kSvg); }},
      {"missing", [](const fs::path&) {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "images/u");
    c.make(dir / "images/u/u.png");
    EXPECT_EQ(storage::generate_thumbnail(dir.path(), kId, "images/u/u.png"), std::nullopt)
        << c.name;
    EXPECT_FALSE(fs::exists(dir / "thumbnails")) << c.name;
  }
}

TEST(Thumbnail, AbsoluteStoredPathIsUsedAsItStands) {
  TempDir dir;
  test::write_image(dir / "elsewhere/p.png", ImageFormat::Png, sized(1024, 512));
  auto t = storage::generate_thumbnail(dir / "data", kId, (dir / "elsewhere/p.png").string());
  EXPECT_EQ(t, kThumbPath);
  // A relative path that fails the rule stands for nothing, even when a file is there.
  EXPECT_EQ(storage::generate_thumbnail(dir / "data", kId, "../elsewhere/p.png"), std::nullopt);
}

TEST(Thumbnail, ReplacesAnOlderThumbnail) {
  TempDir dir;
  test::write_file(dir / kThumbPath, "old bytes");
  test::write_image(dir / "images/r/r.png", ImageFormat::Png, sized(1024, 512));
  ASSERT_EQ(storage::generate_thumbnail(dir.path(), kId, "images/r/r.png"), kThumbPath);
  auto px = test::read_pixels(dir / kThumbPath);
  ASSERT_TRUE(px);
  EXPECT_EQ(px->width, 512);
  // Only the thumbnail is in its folder: the temporary file was renamed into place.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir / "thumbnails" / kId), fs::directory_iterator{}), 1);
}

TEST(Thumbnail, NeverWritesOutsideTheDataDir) {
  // A thumbnails folder linked outside: refused before anything is written.
  {
    TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(dir / "outside");
    fs::create_directories(data);
    fs::create_directory_symlink(dir / "outside", data / "thumbnails");
    test::write_image(data / "images/a/a.png", ImageFormat::Png, sized(1024, 512));
    EXPECT_EQ(storage::generate_thumbnail(data, kId, "images/a/a.png"), std::nullopt);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
  }
  // A link at the thumbnail's own name: replaced, its target untouched.
  {
    TempDir dir;
    const fs::path data = dir / "data";
    test::write_file(dir / "victim.txt", "keep");
    fs::create_directories((data / kThumbPath).parent_path());
    fs::create_symlink(dir / "victim.txt", data / kThumbPath);
    test::write_image(data / "images/a/a.png", ImageFormat::Png, sized(1024, 512));
    EXPECT_EQ(storage::generate_thumbnail(data, kId, "images/a/a.png"), kThumbPath);
    EXPECT_EQ(test::read_file(dir / "victim.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(data / kThumbPath));
  }
  // An id that is not a plain path segment makes nothing.
  {
    TempDir dir;
    test::write_image(dir / "data/images/a/a.png", ImageFormat::Png, sized(1024, 512));
    EXPECT_EQ(storage::generate_thumbnail(dir / "data", "../../escape", "images/a/a.png"),
              std::nullopt);
    EXPECT_EQ(storage::generate_thumbnail(dir / "data", "", "images/a/a.png"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_FALSE(fs::exists(dir / "data/thumbnails"));
  }
}

TEST(Thumbnail, ReplacedFileIsReadAfresh) {
  // The operation cache is off: a file replaced at the same path gives the new picture.
  TempDir dir;
  ImageSpec red = sized(1024, 512);
  red.paint = [](int, int) { return Rgba{255, 0, 0, 255}; };
  ImageSpec blue = red;
  blue.paint = [](int, int) { return Rgba{0, 0, 255, 255}; };
  test::write_image(dir / "images/c/c.png", ImageFormat::Png, red);
  ASSERT_TRUE(storage::generate_thumbnail(dir.path(), kId, "images/c/c.png"));
  EXPECT_TRUE(is_red(test::read_pixels(dir / kThumbPath)->at(10, 10)));
  test::write_image(dir / "images/c/c.png", ImageFormat::Png, blue);
  ASSERT_TRUE(storage::generate_thumbnail(dir.path(), kId, "images/c/c.png"));
  EXPECT_TRUE(is_blue(test::read_pixels(dir / kThumbPath)->at(10, 10)));
}

TEST(ThumbnailSize, FitInsideRoundsToTheNearestPixel) {
  struct Case {
    std::uint32_t w, h, ew, eh;
  };
  const Case cases[] = {
      {513, 300, 512, 299},
      {1000, 333, 512, 170},
      {1000, 335, 512, 172},
      {333, 1000, 170, 512},
      {4000, 3000, 512, 384},
      {1025, 1, 512, 1},
      {1024, 1, 512, 1},
      {700, 700, 512, 512},
      // 0.5 exactly rounds up.
      {1024, 3, 512, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imaging::fit_inside(c.w, c.h, 512), (std::pair{c.ew, c.eh})) << c.w << "x" << c.h;
  }
}

// --- decode gate ---

TEST(DecodeGate, AThirdAcquireWaitsForARelease) {
  ASSERT_EQ(DecodeGate::available(), 2u);
  std::optional<DecodePermit> first(DecodeGate::acquire());
  std::optional<DecodePermit> second(DecodeGate::acquire());
  EXPECT_EQ(DecodeGate::available(), 0u);

  std::atomic<bool> third_in{false};
  std::promise<void> queued;
  auto waits = test_hooks::on(DECODE_WAIT_POINT, [&] { queued.set_value(); });
  std::thread waiter([&] {
    DecodePermit third = DecodeGate::acquire();
    third_in = true;
  });
  // A third caller that got a permit would never join the waiters and hang here.
  queued.get_future().wait();
  EXPECT_FALSE(third_in.load()) << "a third permit was handed out";

  first.reset();
  waiter.join();
  EXPECT_TRUE(third_in.load());
  second.reset();
  EXPECT_EQ(DecodeGate::available(), 2u);
}

TEST(DecodeGate, AFreedPermitGoesToTheNewestWaiter) {
  std::optional<DecodePermit> first(DecodeGate::acquire());
  std::optional<DecodePermit> second(DecodeGate::acquire());
  std::mutex mu;
  std::vector<std::string> order;
  // Each holds its permit while it writes its name down, then gives it back.
  auto waiter = [&](const std::string& name) {
    return std::thread([&, name] {
      DecodePermit permit = DecodeGate::acquire();
      std::lock_guard lock(mu);
      order.push_back(name);
    });
  };
  std::condition_variable joined;
  std::size_t waiters = 0;
  auto waits = test_hooks::on(DECODE_WAIT_POINT, [&] {
    std::lock_guard lock(mu);
    ++waiters;
    joined.notify_all();
  });
  auto blocked = [&](std::size_t count) {
    {
      std::unique_lock lock(mu);
      joined.wait(lock, [&] { return waiters >= count; });
    }
    return DecodeGate::waiting() == count;
  };
  std::thread older = waiter("older");
  ASSERT_TRUE(blocked(1));
  std::thread newer = waiter("newer");
  ASSERT_TRUE(blocked(2));

  first.reset();
  newer.join();
  older.join();
  EXPECT_EQ(order, (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(DecodeGate::waiting(), 0u);
  second.reset();
  EXPECT_EQ(DecodeGate::available(), 2u);
}

TEST(DecodeGate, PermitIsReturnedWhenItsHolderUnwinds) {
  try {
    [[maybe_unused]] const DecodePermit held = DecodeGate::acquire();
    EXPECT_EQ(DecodeGate::available(), 1u);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(DecodeGate::available(), 2u);
}

TEST(DecodeGate, NeverMoreThanTwoDecodesAtOnce) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) {
    test::write_image(dir / ("images/s" + std::to_string(i) + "/s.jpg"), ImageFormat::Jpeg,
                      sized(1600, 1200));
  }
  constexpr int THREADS = 8;
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::atomic<int> made{0};
  std::mutex mu;
  std::condition_variable changed;
  int finished = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      DecodePermit permit = DecodeGate::acquire();
      {
        std::lock_guard lock(mu);
        int now = ++active;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        changed.notify_all();
      }
      const std::string stored = "images/s" + std::to_string(t % 3) + "/s.jpg";
      const std::string id = "5a1e0000-0000-4000-8000-00000000001" + std::to_string(t);
      if (storage::generate_thumbnail(dir.path(), id, stored)) ++made;
      // Each holds its permit until a second decode runs beside it (or it is the last one
      // left), so a gate that let a third through would show it.
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return active >= 2 || finished == THREADS - 1; });
      ++finished;
      --active;
      changed.notify_all();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(made.load(), 8);
  EXPECT_EQ(peak.load(), 2);
  EXPECT_EQ(DecodeGate::available(), 2u);
}

}  // namespace
}  // namespace qn
