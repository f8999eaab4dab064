#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/test_hooks.h"
#include "library/storage.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {
namespace fs = std::filesystem;
using test::files_under;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kId = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
// The leading bytes of each allowed format: enough for the first look at what a file holds, not
// for the import, which decodes the header too.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xff\xd8\xff\xe0";
constexpr std::string_view kWebpSignature("RIFF\x10\0\0\0WEBPVP8 ", 16);

// The bytes of a real picture made by libvips, `width` x 6 pixels.
std::string picture_bytes(test::ImageFormat format = test::ImageFormat::Png, int width = 8) {
  TempDir dir;
  test::write_image(dir / "p", format, {.width = width, .height = 6});
  return read_file(dir / "p");
}

std::string rule_error(std::string_view stored) {
  auto r = storage::join_relative_storage_path(stored);
  return r.ok() ? std::string("ok: ") + r->generic_string() : r.error().text();
}

TEST(StoragePathRule, TableOfStoredPaths) {
  struct Case {
    std::string stored;
    std::string expect;  // "ok: <path>" or the full error text
  };
  const std::string P = "invalid path: not a plain relative storage path (segment ";
  const Case cases[] = {
      // Passing paths come back segment by segment.
      {"images/0b1c/0b1c.webp", "ok: images/0b1c/0b1c.webp"},
      {"thumbnails/x_y-z.jpg", "ok: thumbnails/x_y-z.jpg"},
      {"console.png", "ok: console.png"},  // only the stem is checked
      {".hidden", "ok: .hidden"},          // empty stem
      {"LPT0.png", "ok: LPT0.png"},        // device numbers run 1..9
      {"COM10", "ok: COM10"},
      {"images/a..b.png", "ok: images/a..b.png"},
      // Empty segments: the empty text, leading, doubled and trailing slashes.
      {"", P + "\"\"): "},
      {"/images/a.png", P + "\"\"): /images/a.png"},
      {"images//a.png", P + "\"\"): images//a.png"},
      {"images/a.png/", P + "\"\"): images/a.png/"},
      // Dots.
      {"images/./a.png", P + "\".\"): images/./a.png"},
      {"..", P + "\"..\"): .."},
      {"images/../../quillnook.db", P + "\"..\"): images/../../quillnook.db"},
      {"images/a.", P + "\"a.\"): images/a."},
      {"images/a.png.", P + "\"a.png.\"): images/a.png."},
      {"images/...", P + "\"...\"): images/..."},
      // Characters outside letters, digits, ".", "_" and "-".
      {"images/a b.png", P + "\"a b.png\"): images/a b.png"},
      {"images\\a.png", P + "\"images\\\\a.png\"): images\\a.png"},
      {"C:/images/a.png", P + "\"C:\"): C:/images/a.png"},
      {"~/a.png", P + "\"~\"): ~/a.png"},
      {"images/a*.png", P + "\"a*.png\"): images/a*.png"},
      {"images/\xc3\xa9t\xc3\xa9.png",
       P + "\"\xc3\xa9t\xc3\xa9.png\"): images/\xc3\xa9t\xc3\xa9.png"},
      {"images/a\"b.png", P + "\"a\\\"b.png\"): images/a\"b.png"},
      {"images/a\nb", P + "\"a\\nb\"): images/a\nb"},
      {"images/a\tb", P + "\"a\\tb\"): images/a\tb"},
      {"images/a\x01"
       "b",
       P + "\"a\\u{1}b\"): images/a\x01"
           "b"},
      {std::string("images/a\0b", 10), P + "\"a\\0b\"): " + std::string("images/a\0b", 10)},
      // Reserved device names, whatever the case and extension; the first bad segment wins.
      {"images/NUL.png", P + "\"NUL.png\"): images/NUL.png"},
      {"images/com1", P + "\"com1\"): images/com1"},
      {"con.png", P + "\"con.png\"): con.png"},
      {"Lpt3", P + "\"Lpt3\"): Lpt3"},
      {"aux.tar.gz", P + "\"aux.tar.gz\"): aux.tar.gz"},
      {"prn/ok.png", P + "\"prn\"): prn/ok.png"},
      {"COM9.jpg", P + "\"COM9.jpg\"): COM9.jpg"},
      {"a b/../c", P + "\"a b\"): a b/../c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_error(c.stored), c.expect) << "stored: " << c.stored;
  }
}

TEST(StoragePathRule, ErrorsAreInvalidPath) {
  auto r = storage::join_relative_storage_path("../x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidPath);
}

TEST(StorageLayout, FolderPerImageAndAllowedExtensions) {
  EXPECT_EQ(storage::image_relative_path(kId, "png"),
            std::string("images/") + kId + "/" + kId + ".png");
  EXPECT_EQ(storage::thumbnail_relative_path(kId),
            std::string("thumbnails/") + kId + "/" + kId + ".jpg");
  for (const auto* ext : {"png", "jpg", "jpeg", "webp", "PNG", "JpEg"}) {
    EXPECT_TRUE(storage::is_allowed_extension(ext)) << ext;
  }
  for (const auto* ext : {"gif", "tiff", "svg", "", "png ", ".png", "jpg2"}) {
    EXPECT_FALSE(storage::is_allowed_extension(ext)) << ext;
  }
}

TEST(StorageResolve, PassingPathsLieUnderTheDataDirAbsoluteStandForThemselvesOthersForNothing) {
  const fs::path data = "/data/com.quillnook.app";
  struct Case {
    std::string stored;
    std::optional<fs::path> expect;
  };
  const Case cases[] = {
      {"images/a/a.png", data / "images/a/a.png"},
      {"thumbnails/a/a.jpg", data / "thumbnails/a/a.jpg"},
      {"/elsewhere/photo.png", fs::path("/elsewhere/photo.png")},
      {"../quillnook.db", std::nullopt},
      {"images/../../etc/passwd", std::nullopt},
      {"images/a b.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storage::resolve_image_path(data, c.stored), c.expect) << c.stored;
  }
}

TEST(StorageFiles, StoredFileExistsOnlyForARegularFileAtAPlainPath) {
  TempDir dir;
  write_file(dir / "images/a/a.png", "x");
  fs::create_directories(dir / "images/d");
  fs::create_symlink(dir / "images/a/a.png", dir / "images/a/link.png");
  EXPECT_TRUE(storage::stored_file_exists(dir.path(), "images/a/a.png"));
  EXPECT_FALSE(storage::stored_file_exists(dir.path(), "images/a/link.png"));
  EXPECT_FALSE(storage::stored_file_exists(dir.path(), "images/d"));
  EXPECT_FALSE(storage::stored_file_exists(dir.path(), "images/a/missing.png"));
  EXPECT_FALSE(storage::stored_file_exists(dir.path(), (dir / "images/a/a.png").string()));
}

// --- import ---

struct ImportCase {
  const char* name;
  std::string source_name;  // created in a separate folder unless empty
  std::string id;
  std::string expect;  // stored path or error text
};

TEST(StorageImport, TableOfSourcesAndIds) {
  const std::string id = kId;
  const ImportCase cases[] = {
      {"upper-case extension is lowered", "Photo.JPEG", id, "images/" + id + "/" + id + ".jpeg"},
      {"png", "shot.png", id, "images/" + id + "/" + id + ".png"},
      {"non-ASCII source name", "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.WebP", id,
       "images/" + id + "/" + id + ".webp"},
      {"last dot decides", "archive.png.jpg", id, "images/" + id + "/" + id + ".jpg"},
      {"gif refused", "a.gif", id, "invalid path: unsupported image extension: gif"},
      {"message carries the lowered extension", "scan.TIFF", id,
       "invalid path: unsupported image extension: tiff"},
      {"trailing dot has an empty extension", "a.", id,
       "invalid path: unsupported image extension: "},
      {"no dot", "README", id, "invalid path: missing file extension"},
      {"only a leading dot", ".png", id, "invalid path: missing file extension"},
      {"extension checked before the id", "README", "nope", "invalid path: missing file extension"},
      {"bad id", "a.png", "not-a-uuid", "invalid path: owner id is not a valid identifier"},
      {"id checked before the extension list", "a.gif", "x",
       "invalid path: owner id is not a valid identifier"},
      {"id that climbs out", "a.png", "../../0b1c2d3e-4f50-4a6b-8c7d-9e0f1a",
       "invalid path: owner id is not a valid identifier"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path data = dir / "com.quillnook.app";
    const fs::path src = dir / "src" / c.source_name;
    const std::string bytes = picture_bytes();
    write_file(src, bytes);
    auto r = storage::import_image(data, c.id, src);
    std::string got = r.ok() ? *r : r.error().text();
    EXPECT_EQ(got, c.expect) << c.name;
    if (r.ok()) {
      EXPECT_EQ(read_file(data / *r), bytes) << c.name;
      // Beside the copy, only the import's mark, until its caller takes it away: no
      // temporary files.
      EXPECT_TRUE(fs::exists(data / "images" / c.id / storage::import_mark_name(c.id))) << c.name;
      storage::end_import(data, c.id);
      EXPECT_EQ(files_under(data / "images").size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(files_under(data).empty()) << c.name;
    }
  }
}

TEST(StorageImport, MissingSourceIsAnIoErrorAndLeavesNoFile) {
  TempDir dir;
  auto r = storage::import_image(dir.path(), kId, dir / "nowhere.png");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "io error: No such file or directory (os error 2)");
  EXPECT_TRUE(files_under(dir / "images").empty());
}

TEST(StorageImport, ImportingAgainReplacesTheFile) {
  TempDir dir;
  write_file(dir / "a.png", picture_bytes(test::ImageFormat::Png, 8));
  const std::string second = picture_bytes(test::ImageFormat::Png, 9);
  write_file(dir / "b.png", second);
  ASSERT_TRUE(storage::import_image(dir / "data", kId, dir / "a.png").ok());
  auto r = storage::import_image(dir / "data", kId, dir / "b.png");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_file(dir / "data" / *r), second);
}

TEST(StorageImport, ImagesFolderLinkedOutsideIsRefusedAndNothingIsWrittenThere) {
  for (const char* linked : {"images", "images/0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d"}) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::create_directories((data / linked).parent_path());
    fs::create_directory_symlink(outside, data / linked);
    write_file(dir / "a.png", picture_bytes());
    auto r = storage::import_image(data, kId, dir / "a.png");
    ASSERT_FALSE(r.ok()) << linked;
    EXPECT_EQ(r.error().text(), "invalid path: resolved image path escapes the app data directory");
    EXPECT_TRUE(files_under(outside).empty()) << linked;
    EXPECT_TRUE(fs::is_empty(outside)) << linked;
  }
}

TEST(StorageImport, LinkAtTheFinalNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  const fs::path data = dir / "data";
  const std::string id = kId;
  write_file(dir / "victim.txt", "keep me");
  fs::create_directories(data / "images" / id);
  fs::create_symlink(dir / "victim.txt", data / "images" / id / (id + ".png"));
  const std::string picture = picture_bytes();
  write_file(dir / "a.png", picture);
  auto r = storage::import_image(data, id, dir / "a.png");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(data / *r));
  EXPECT_EQ(read_file(data / *r), picture);
}

TEST(StorageImport, SourcesThatAreNotRegularFilesFailAtOnceAndWriteNothing) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(dir / "folder.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.png");
  for (const char* name : {"folder.png", "pipe.png", "zero.png"}) {
    // A FIFO without a writer would block a plain open forever.
    auto r = storage::import_image(data, kId, dir / name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text(), "invalid path: not a regular file: " + (dir / name).string());
    EXPECT_TRUE(files_under(data).empty()) << name;
  }
}

TEST(StorageImport, CopiesLargeFilesWholeAndTellsTheObserverHowFarItGot) {
  TempDir dir;
  // A real picture with five MiB after its end, which a decoder never reads.
  std::string big = picture_bytes(test::ImageFormat::Jpeg);
  for (size_t i = 0; i < 5 * 1024 * 1024 + 17; ++i) big += static_cast<char>(i * 31 % 251);
  write_file(dir / "big.jpg", big);
  std::vector<std::uint64_t> seen;
  auto observer = test_hooks::on<std::uint64_t>(
      storage::COPY_BLOCK_POINT, [&](std::uint64_t copied) { seen.push_back(copied); });
  auto r = storage::import_image(dir / "data", kId, dir / "big.jpg");
  observer.disarm();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(read_file(dir / "data" / *r) == big);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), big.size());
}

TEST(StorageImport, SourcesWhoseBytesAreNoAllowedPictureAreRefusedByNameAndWriteNothing) {
  const std::string NOT_ONE = "its contents are not a PNG, JPEG or WebP picture";
  const std::string NOT_DECODED = "its contents do not decode as a PNG, JPEG or WebP picture";
  struct Case {
    const char* name;
    std::string bytes;
    std::string refused;  // empty: stored
  };
  const Case cases[] = {
      {"text.png", "just some notes\n", NOT_ONE},
      {"empty.jpg", "", NOT_ONE},
      {"page.webp", "<!doctype html><p>hi</p>", NOT_ONE},
      {"gif.png", std::string("GIF89a\x01\0\x01\0", 10), NOT_ONE},
      {"wave.webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), NOT_ONE},
      {"half-signature.png", std::string(kPngSignature.substr(0, 5)), NOT_ONE},
      {"two-bytes.jpg", "\xff\xd8", NOT_ONE},
      // First bytes alone are no picture.
      {"signature.png", std::string(kPngSignature), NOT_DECODED},
      {"jpeg.jpg", std::string(kJpegSignature) + "rest", NOT_DECODED},
      {"webp.webp", std::string(kWebpSignature) + "rest", NOT_DECODED},
      {"real.png", picture_bytes(test::ImageFormat::Png), ""},
      {"real.jpg", picture_bytes(test::ImageFormat::Jpeg), ""},
      {"real.webp", picture_bytes(test::ImageFormat::Webp), ""},
      // The format is read from the bytes; the extension still names the stored file.
      {"png-named.jpg", picture_bytes(test::ImageFormat::Png), ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path data = dir / "com.quillnook.app";
    write_file(dir / "src" / c.name, c.bytes);
    auto r = storage::import_image(data, kId, dir / "src" / c.name);
    EXPECT_EQ(r.ok(), c.refused.empty()) << c.name;
    if (r.ok()) {
      EXPECT_EQ(read_file(data / *r), c.bytes) << c.name;
    } else {
      EXPECT_EQ(r.error().text(),
                std::string("invalid input: \"") + c.name + "\" is not an image: " + c.refused)
          << c.name;
      EXPECT_FALSE(fs::exists(data)) << c.name;
    }
  }
}

TEST(StorageImport, BytesAreStoredLikeACopy) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G'};
  auto r = storage::store_image_bytes(dir / "data", kId, "png", bytes);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, std::string("images/") + kId + "/" + kId + ".png");
  EXPECT_EQ(read_file(dir / "data" / *r), "\x89PNG");
  auto bad = storage::store_image_bytes(dir / "data", "../x", "png", bytes);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid path: owner id is not a valid identifier");
}

// --- sizes ---

TEST(StorageFileSize, SizesBelowFourGibibytesOnly) {
  TempDir dir;
  write_file(dir / "images/a/a.png", "12345");
  EXPECT_EQ(storage::file_size_bytes(dir.path(), "images/a/a.png"), 5u);
  // An absolute stored path is read where it points.
  write_file(dir / "elsewhere.png", "123");
  EXPECT_EQ(storage::file_size_bytes(dir / "data", (dir / "elsewhere.png").string()), 3u);
  EXPECT_EQ(storage::file_size_bytes(dir.path(), "images/a/missing.png"), std::nullopt);
  EXPECT_EQ(storage::file_size_bytes(dir.path(), "images/a"), std::nullopt);
  EXPECT_EQ(storage::file_size_bytes(dir / "images", "../images/a/a.png"), std::nullopt);

  // Sparse files: no disk space needed.
  for (auto [size, expect] :
       {std::pair<std::uintmax_t, std::optional<std::uint32_t>>{4294967295ull, 4294967295u},
        {4294967296ull, std::nullopt}}) {
    const fs::path big = dir / "images/big/big.png";
    fs::create_directories(big.parent_path());
    { std::ofstream(big, std::ios::binary | std::ios::trunc); }
    fs::resize_file(big, size);
    EXPECT_EQ(storage::file_size_bytes(dir.path(), "images/big/big.png"), expect) << size;
  }
}

TEST(StorageProbe, StoredPathsRelativeAndAbsolute) {
  TempDir dir;
  const fs::path data = dir / "data";
  test::ImageSpec spec;
  spec.width = 40;
  spec.height = 30;
  test::write_image(data / "images/a/a.png", test::ImageFormat::Png, spec);
  test::write_image(dir / "elsewhere.png", test::ImageFormat::Png, spec);
  write_file(data / "images/b/b.png", "not a picture");
  const storage::Dimensions d{40, 30};
  EXPECT_EQ(storage::probe_dimensions(data, "images/a/a.png"), d);
  EXPECT_EQ(storage::probe_dimensions(data, (dir / "elsewhere.png").string()), d);
  EXPECT_EQ(storage::probe_dimensions(data, "images/b/b.png"), std::nullopt);
  EXPECT_EQ(storage::probe_dimensions(data, "images/c/c.png"), std::nullopt);
  EXPECT_EQ(storage::probe_dimensions(data / "images", "../elsewhere.png"), std::nullopt);
}

// --- removal ---

TEST(StorageDelete, RemovesOnlyFilesInTheImageFoldersOfTheDataDir) {
  TempDir dir;
  const fs::path data = dir / "data";
  write_file(data / "images/a/a.png", "a");
  write_file(data / "thumbnails/a/a.jpg", "t");
  write_file(data / "quillnook.db", "db");
  write_file(dir / "outside.png", "o");

  storage::delete_stored_image_best_effort(data, "images/a/a.png");
  EXPECT_FALSE(fs::exists(data / "images/a/a.png"));
  EXPECT_TRUE(fs::is_directory(data / "images/a"));                  // the folder stays
  storage::delete_stored_image_best_effort(data, "images/a/a.png");  // already gone: nothing

  storage::delete_stored_image_best_effort(data, "thumbnails/a/a.jpg");
  EXPECT_FALSE(fs::exists(data / "thumbnails/a/a.jpg"));

  // Absolute stored paths: removed inside the image folders only.
  write_file(data / "images/b/b.png", "b");
  storage::delete_stored_image_best_effort(data, (data / "images/b/b.png").string());
  EXPECT_FALSE(fs::exists(data / "images/b/b.png"));
  storage::delete_stored_image_best_effort(data, (dir / "outside.png").string());
  EXPECT_TRUE(fs::exists(dir / "outside.png"));

  // A stored path naming the database or climbing out never removes it.
  storage::delete_stored_image_best_effort(data, "quillnook.db");
  storage::delete_stored_image_best_effort(data, (data / "quillnook.db").string());
  storage::delete_stored_image_best_effort(data, "../outside.png");
  storage::delete_stored_image_best_effort(data, (data / "images/../quillnook.db").string());
  EXPECT_TRUE(fs::exists(data / "quillnook.db"));
  EXPECT_TRUE(fs::exists(dir / "outside.png"));

  // Folders are never removed.
  storage::delete_stored_image_best_effort(data, "images/a");
  EXPECT_TRUE(fs::is_directory(data / "images/a"));
}

TEST(StorageDelete, ALinkIsRemovedNeverItsTarget) {
  TempDir dir;
  const fs::path data = dir / "data";
  write_file(data / "quillnook.db", "db");
  fs::create_directories(data / "images/a");
  fs::create_symlink(data / "quillnook.db", data / "images/a/a.png");
  storage::delete_stored_image_best_effort(data, "images/a/a.png");
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "images/a/a.png")));
  EXPECT_EQ(read_file(data / "quillnook.db"), "db");
}

TEST(StorageDelete, ImagesFolderLinkedOutsideIsLeftAlone) {
  TempDir dir;
  const fs::path data = dir / "data";
  write_file(dir / "outside/a/a.png", "o");
  fs::create_directories(data);
  fs::create_directory_symlink(dir / "outside", data / "images");
  storage::delete_stored_image_best_effort(data, "images/a/a.png");
  EXPECT_TRUE(fs::exists(dir / "outside/a/a.png"));
}

}  // namespace
}  // namespace qn
