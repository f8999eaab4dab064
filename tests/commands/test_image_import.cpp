// Importing picked image files through the dispatcher as the page does: the copy, the row with
// size, dimensions and first persona, the thumbnail thread, cancellation at its two checks, and
// what each failure leaves on disk. Real pictures, a real database, real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/test_hooks.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"
#include "support/command_client.h"
#include "support/image_fixtures.h"
#include "support/recording_sink.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::files_under;
using test::ImageFormat;

constexpr const char* CANCELLED = "import cancelled";

class ImageImport : public ::testing::Test {
 protected:
  test::TempDir data;  // the app data directory itself
  test::TempDir sources;
  test::RecordingSink sink;
  test::CommandClient client{data, nullptr, &sink};

  void TearDown() override {
    // Nothing joins the thumbnail threads: wait until the last one has ended.
    thumbnail_jobs::wait_for_thumbnail_jobs();
  }

  static json args(const fs::path& source, const json& persona = nullptr,
                   const std::string& import_id = "import-1") {
    return {
        {"sourcePath", source.string()}, {"initialPersonaId", persona}, {"importId", import_id}};
  }
  json import(const fs::path& source, const json& persona = nullptr,
              const std::string& import_id = "import-1") {
    return client.ok("import_source_image", args(source, persona, import_id).dump());
  }
  std::string import_error(const fs::path& source, const json& persona = nullptr,
                           const std::string& import_id = "import-1") {
    return client.error("import_source_image", args(source, persona, import_id).dump());
  }
  fs::path picture(const std::string& name, int width, int height,
                   ImageFormat format = ImageFormat::Png) {
    fs::path p = sources / name;
    test::write_image(p, format, {.width = width, .height = height});
    return p;
  }
  std::string rows() { return client.text("SELECT COUNT(*) FROM source_images"); }
  std::vector<std::string> stored_files() { return files_under(data / "images"); }
  std::vector<std::string> ready_events() {
    std::vector<std::string> ids;
    for (auto& [name, payload] : sink.events()) {
      if (name == "source-image-thumbnail-ready") ids.push_back(payload["sourceImageId"]);
    }
    return ids;
  }
};

TEST_F(ImageImport, StoresTheFileAndRowAndStartsAThumbnailOnlyForPicturesOver512) {
  json small = import(picture("Small.PNG", 300, 200));
  json tall = import(picture("tall.jpg", 300, 600, ImageFormat::Jpeg));

  const std::string id = small["id"];
  EXPECT_EQ(small["imageLocalPath"], (data / "images" / id / (id + ".png")).string());
  EXPECT_EQ(small["originalName"], "Small.PNG");
  EXPECT_EQ(small["width"], 300);
  EXPECT_EQ(small["height"], 200);
  EXPECT_EQ(small["fileSizeBytes"], fs::file_size(sources / "Small.PNG"));
  for (const char* key : {"metadata", "subjectType", "thumbnailLocalPath"}) {
    EXPECT_TRUE(small[key].is_null()) << key;
  }
  EXPECT_EQ(small["isDeleted"], false);
  EXPECT_EQ(small["isDemo"], false);
  EXPECT_EQ(test::read_file(small["imageLocalPath"].get<std::string>()),
            test::read_file(sources / "Small.PNG"));
  EXPECT_EQ(tall["height"], 600);

  // The answer is the row as stored.
  EXPECT_EQ(client.ok("get_source_image", json{{"id", id}}.dump()), small);

  // Every job the imports started has ended, so a missing event is one never sent.
  thumbnail_jobs::wait_for_thumbnail_jobs();
  EXPECT_EQ(ready_events(), std::vector<std::string>{tall["id"]});
  const std::string tall_id = tall["id"];
  EXPECT_EQ(
      client.text("SELECT thumbnail_local_path FROM source_images WHERE id = '" + tall_id + "'"),
      "thumbnails/" + tall_id + "/" + tall_id + ".jpg");
}

TEST_F(ImageImport, SameFileNameTwiceMakesTwoImages) {
  json a = import(picture("same.png", 20, 20));
  json b = import(picture("same.png", 30, 30));
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(a["originalName"], b["originalName"]);
  EXPECT_EQ(rows(), "2");
}

TEST_F(ImageImport, CancelledBeforeTheCopyWritesNothing) {
  client.ok("cancel_pending_import", R"({"importId": "early"})");
  EXPECT_EQ(import_error(picture("a.png", 40, 40), nullptr, "early"), CANCELLED);
  EXPECT_EQ(rows(), "0");
  EXPECT_FALSE(fs::exists(data / "images"));
  // The check consumed the cancellation: the same id imports now.
  import(sources / "a.png", nullptr, "early");
  EXPECT_EQ(rows(), "1");
}

// The copy stops after its first block until the test has sent the cancellation.
TEST_F(ImageImport, CancelledDuringTheCopyRemovesTheCopy) {
  fs::path big = sources / "big.jpg";
  test::write_flat_image(big, ImageFormat::Jpeg, 3000, 3000, 3);
  test_hooks::Pause in_copy(storage::COPY_BLOCK_POINT);
  auto answer = std::async(std::launch::async,
                           [&] { return client.call("import_source_image", args(big).dump()); });
  in_copy.wait_reached();
  // An in-call command: it is answered while the import's task is held in its copy.
  client.ok("cancel_pending_import", R"({"importId": "import-1"})");
  in_copy.release();
  test::Answer a = answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, CANCELLED);
  EXPECT_EQ(rows(), "0");
  EXPECT_TRUE(stored_files().empty());
  // The image's folder stays, empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "images"), fs::directory_iterator()), 1);
}

TEST_F(ImageImport, CancelledAfterTheCommitChangesNothing) {
  json row = import(picture("a.png", 40, 40));
  client.ok("cancel_pending_import", R"({"importId": "import-1"})");
  EXPECT_EQ(client.ok("get_source_image", json{{"id", row["id"]}}.dump()), row);
  EXPECT_EQ(stored_files().size(), 1u);
}

TEST_F(ImageImport, FirstPersonaMappingIsPartOfTheImport) {
  json live = client.ok("create_persona", R"({"name": "Live"})");
  json gone = client.ok("create_persona", R"({"name": "Gone"})");
  client.ok("delete_persona", json{{"id", gone["id"]}}.dump());

  json a = import(picture("a.png", 40, 40), live["id"]);
  json b = import(sources / "a.png", gone["id"]);
  auto mapped = [&](const json& image) {
    return client.ok("list_persona_source_image_mappings_by_image",
                     json{{"sourceImageId", image["id"]}}.dump());
  };
  ASSERT_EQ(mapped(a).size(), 1u);
  EXPECT_EQ(mapped(a)[0]["personaId"], live["id"]);
  // A soft-deleted persona still takes the image.
  ASSERT_EQ(mapped(b).size(), 1u);
  EXPECT_EQ(mapped(b)[0]["personaId"], gone["id"]);

  // No persona at all: the foreign key fails the import, which leaves no row and no file.
  EXPECT_EQ(import_error(sources / "a.png", "no-such-persona"),
            "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(rows(), "2");
  EXPECT_EQ(stored_files().size(), 2u);
}

// The library folder renamed while the program runs: the open database still holds the moved
// file, and a row written there would be answered as imported while the picture went to a new
// folder at the old place. The import fails, naming the file, and leaves no picture; once the
// folder is back, the library holds what it held.
TEST_F(ImageImport, AnImportIntoALibraryFolderMovedAwayFailsAndLeavesNoPicture) {
  import(picture("a.png", 40, 40));
  const fs::path moved = data.str() + " moved";
  fs::rename(data.path(), moved);
  EXPECT_EQ(import_error(picture("b.png", 40, 40)),
            "io error: the database file " + (data / "quillnook.db").string() +
                " was moved, replaced or deleted while in use");
  EXPECT_EQ(client.error("create_persona", R"({"name": "Ada"})"),
            "io error: the database file " + (data / "quillnook.db").string() +
                " was moved, replaced or deleted while in use");
  EXPECT_EQ(files_under(data.path()), std::vector<std::string>{}) << "a picture in the new folder";
  fs::remove_all(data.path());
  fs::rename(moved, data.path());
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(client.text("SELECT count(*) FROM personas"), "0");
  EXPECT_EQ(stored_files().size(), 1u);
}

TEST_F(ImageImport, SourcesThatAreNoPicturesFailFastWithTheirReason) {
  fs::create_directories(sources / "folder.png");
  ASSERT_EQ(::mkfifo((sources / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", sources / "zero.jpg");
  test::write_file(sources / "notes.txt", "text");
  test::write_file(sources / "notes.png", "a text file given a picture's name");
  test::write_file(sources / "empty.jpg", "");
  const std::pair<std::string, std::string> cases[] = {
      {"folder.png", "invalid path: not a regular file: " + (sources / "folder.png").string()},
      {"pipe.png", "invalid path: not a regular file: " + (sources / "pipe.png").string()},
      {"zero.jpg", "invalid path: not a regular file: " + (sources / "zero.jpg").string()},
      {"notes.txt", "invalid path: unsupported image extension: txt"},
      {"missing.png", "io error: No such file or directory (os error 2)"},
      {"notes.png",
       "invalid input: \"notes.png\" is not an image: its contents are not a PNG, JPEG or WebP "
       "picture"},
      {"empty.jpg",
       "invalid input: \"empty.jpg\" is not an image: its contents are not a PNG, JPEG or WebP "
       "picture"},
  };
  for (const auto& [name, expected] : cases) {
    // A source read that never ends would hold this case until the suite's time-out.
    EXPECT_EQ(import_error(sources / name), expected) << name;
  }
  EXPECT_EQ(rows(), "0");
  EXPECT_TRUE(stored_files().empty());
}

// A file that only begins like a picture is refused, naming it, before a byte of it is
// stored: the header must decode, and a picture too small for a thumbnail must decode whole.
TEST_F(ImageImport, FilesThatOnlyBeginLikeAPictureAreRefusedBeforeAnythingIsStored) {
  const std::string png = test::read_file(picture("real.png", 64, 48));
  test::write_image(sources / "real.jpg", ImageFormat::Jpeg, test::red_blue_halves(500, 400));
  const std::string webp = test::read_file(picture("real.webp", 64, 48, ImageFormat::Webp));
  const std::string jpeg = test::read_file(sources / "real.jpg");
  auto patched = [](std::string bytes, size_t at, std::string_view with) {
    return bytes.replace(at, with.size(), with);
  };
  auto damaged = [&](const std::string& name, test::Damage damage) {
    const fs::path made = sources / ("made-" + name);
    test::write_damaged_image(made, damage, 500, 400);
    std::string bytes = test::read_file(made);
    fs::remove(made);
    return bytes;
  };
  const std::string NOT_DECODED = "its contents do not decode as a PNG, JPEG or WebP picture";
  const std::string DAMAGED = "its picture data is damaged or cut short";
  struct Case {
    std::string name, bytes, reason;
  };
  const Case cases[] = {
      {"markup.png", png.substr(0, 8) + "<html><body>not a picture</body></html>", NOT_DECODED},
      {"header-cut.png", png.substr(0, 20), NOT_DECODED},
      // IHDR width and height (bytes 16..23) of 0, and of 65535, the rest as it was.
      {"zero-sized.png", patched(png, 16, std::string(8, '\0')), NOT_DECODED},
      {"huge.png", patched(png, 16, std::string("\0\0\xff\xff\0\0\xff\xff", 8)), NOT_DECODED},
      {"lying-size.webp", patched(webp, 4, "\xf0\xff\xff\x0f"), NOT_DECODED},
      {"cut-short.jpg", jpeg.substr(0, jpeg.size() * 2 / 3), DAMAGED},
      {"checksum.png", damaged("checksum.png", test::Damage::PngChecksum), DAMAGED},
      {"corrupt-mid-file.jpg", damaged("corrupt-mid-file.jpg", test::Damage::JpegCorruptMidFile),
       DAMAGED},
  };
  for (const auto& c : cases) test::write_file(sources / c.name, c.bytes);
  // A GiB of zeros behind a JPEG's first bytes, sparse on disk: refused without being copied.
  test::write_file(sources / "zeros.jpg", "\xff\xd8\xff");
  fs::resize_file(sources / "zeros.jpg", std::uintmax_t{1} << 30);

  for (const auto& c : cases) {
    EXPECT_EQ(import_error(sources / c.name),
              "invalid input: \"" + c.name + "\" is not an image: " + c.reason)
        << c.name;
  }
  EXPECT_EQ(import_error(sources / "zeros.jpg"),
            "invalid input: \"zeros.jpg\" is not an image: " + NOT_DECODED);
  EXPECT_EQ(rows(), "0");
  EXPECT_TRUE(stored_files().empty()) << "nothing is stored, not even a folder";
}

// A large picture whose header reads but whose data is cut short is stored; its thumbnail job
// finds the damage, leaves its mark and says so, and the image is answered with that mark.
TEST_F(ImageImport, ALargePictureCutShortIsMarkedDamagedByItsThumbnailJob) {
  const std::string whole = test::read_file(picture("whole.jpg", 2048, 1536, ImageFormat::Jpeg));
  test::write_file(sources / "cut.jpg", whole.substr(0, whole.size() / 3));
  json image = import(sources / "cut.jpg");
  const std::string id = image["id"];
  EXPECT_EQ(image["width"], 2048);
  thumbnail_jobs::wait_for_thumbnail_jobs();
  EXPECT_EQ(ready_events(), std::vector<std::string>{id});
  EXPECT_TRUE(fs::is_regular_file(data / "thumbnails" / id / (id + ".damaged")));
  EXPECT_FALSE(fs::exists(data / "thumbnails" / id / (id + ".jpg")));
  EXPECT_EQ(client.text("SELECT coalesce(thumbnail_local_path, 'NULL') FROM source_images"), "NULL")
      << "the row records no thumbnail";
  json answered = client.ok("get_source_image", json{{"id", id}}.dump());
  EXPECT_EQ(answered["thumbnailLocalPath"],
            (data / "thumbnails" / id / (id + ".damaged")).string());
}

// An analysis that asks while the picture's thumbnail job has not yet judged it decodes the
// picture itself: the damage is found, marked and announced before any model could be called.
// A sound picture is answered for the page to prepare; a deleted image and a size of 0 fail.
TEST_F(ImageImport, AnAnalysisAskingBeforeTheThumbnailJobFindsTheDamageItself) {
  test::write_damaged_image(sources / "corrupt.jpg", test::Damage::JpegCorruptMidFile, 1200, 900);
  auto ask = [&](const std::string& id, int max_side) {
    return json{{"sourceImageId", id}, {"maxSide", max_side}}.dump();
  };
  std::string id;
  {
    test_hooks::Pause held(storage::THUMBNAIL_POINT);
    id = import(sources / "corrupt.jpg")["id"];
    held.wait_reached();
    EXPECT_EQ(client.ok("prepare_analysis_picture", ask(id, 768)),
              (json{{"damaged", true}, {"jpegBase64", nullptr}}));
    EXPECT_TRUE(fs::is_regular_file(data / "thumbnails" / id / (id + ".damaged")));
    EXPECT_EQ(ready_events(), std::vector<std::string>{id});
  }
  json whole = import(picture("whole.jpg", 1200, 900, ImageFormat::Jpeg));
  EXPECT_EQ(client.ok("prepare_analysis_picture", ask(whole["id"], 768)),
            (json{{"damaged", false}, {"jpegBase64", nullptr}}));
  client.ok("delete_source_image", json{{"id", whole["id"]}}.dump());
  EXPECT_EQ(client.error("prepare_analysis_picture", ask(whole["id"], 768)),
            "not found: source_image " + whole["id"].get<std::string>() + " not found");
  EXPECT_EQ(client.error("prepare_analysis_picture", ask(id, 0)),
            "invalid input: maxSide must be at least 1");
}

}  // namespace
}  // namespace qn
