// The two one-off image repairs of start-up: what they measure, store and log, that each runs
// once per database, and that a database error stops start-up and leaves the repair pending.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/startup.h"
#include "app/state.h"
#include "host/shell_api.h"
#include "library/startup_backfill.h"
#include "repositories/app_settings_repository.h"
#include "secure_storage/memory_backend.h"
#include "support/image_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::ImageFormat;

constexpr const char* TURNED = "5a1e0000-0000-4000-8000-00000000000a";      // EXIF 6, thumbnail
constexpr const char* UPSIDE = "5a1e0000-0000-4000-8000-00000000000b";      // EXIF 3, thumbnail
constexpr const char* PLAIN = "5a1e0000-0000-4000-8000-00000000000c";       // no tag, size known
constexpr const char* GONE = "5a1e0000-0000-4000-8000-00000000000d";        // no file, no size
constexpr const char* UNMEASURED = "5a1e0000-0000-4000-8000-00000000000e";  // EXIF 6, no size
constexpr const char* IDENTITY = "5a1e0000-0000-4000-8000-00000000000f";    // EXIF 1, thumbnail

std::string image_path(const std::string& id) { return "images/" + id + "/" + id + ".jpg"; }
std::string thumb_path(const std::string& id) { return "thumbnails/" + id + "/" + id + ".jpg"; }

// Stored left half red: upright, EXIF 6 puts red at the top, EXIF 3 on the right.
using test::is_red;

class StartupRepairs : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path data = root / APP_IDENTIFIER;

  // Start-up once, to make the database, and a connection to arrange rows on.
  std::shared_ptr<AppState> first_start() {
    StartupResult r = setup_application(test::startup_config(data));
    EXPECT_TRUE(r.ok()) << r.error;
    return r.state;
  }
  static std::string cell(const db::Connection& c, const std::string& sql) {
    auto rows = test::rows(c, sql);
    return rows.empty() ? "<no row>" : rows[0][0];
  }
  static std::string size_of(const db::Connection& c, const std::string& id) {
    return cell(c,
                "SELECT coalesce(width, 'null') || 'x' || coalesce(height, 'null') FROM "
                "source_images WHERE id = '" +
                    id + "'");
  }
  static void forget_repairs(const db::Connection& c) {
    ASSERT_TRUE(c.exec("DELETE FROM app_settings WHERE key LIKE 'startup_%'").ok());
  }
};

TEST_F(StartupRepairs, EmptyLibraryOnlyWritesBothKeysAndSaysNothing) {
  testing::internal::CaptureStderr();
  auto state = first_start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto conn = state->db_pool.get();
  for (const char* key :
       {startup_backfill::DIMENSIONS_DONE_KEY, startup_backfill::EXIF_ORIENTATION_DONE_KEY}) {
    EXPECT_EQ(AppSettingsRepository::get(**conn, key).value(), std::optional<std::string>("true"))
        << key;
  }
}

TEST_F(StartupRepairs, MeasureTurnAndRemakeOnceThenNeverAgain) {
  {
    auto state = first_start();
    auto conn = state->db_pool.get();
    const db::Connection& c = **conn;
    forget_repairs(c);
    auto add = [&](const char* id, std::optional<uint32_t> w, std::optional<uint32_t> h,
                   bool thumb) {
      test::add_image(c,
                      {.id = id,
                       .image_local_path = image_path(id),
                       .thumbnail_local_path = thumb ? std::optional(thumb_path(id)) : std::nullopt,
                       .width = w,
                       .height = h});
    };
    add(TURNED, 4000, 3000, true);
    add(UPSIDE, 4000, 3000, true);
    add(PLAIN, 800, 600, false);
    add(GONE, std::nullopt, std::nullopt, false);
    add(UNMEASURED, std::nullopt, 0, false);
    add(IDENTITY, 1000, 800, true);
    test::write_image(data / image_path(TURNED), ImageFormat::Jpeg,
                      test::red_blue_halves(4000, 3000, 6));
    test::write_image(data / image_path(UPSIDE), ImageFormat::Jpeg,
                      test::red_blue_halves(4000, 3000, 3));
    test::write_image(data / image_path(PLAIN), ImageFormat::Jpeg,
                      test::red_blue_halves(800, 600, 0));
    test::write_image(data / image_path(UNMEASURED), ImageFormat::Jpeg,
                      test::red_blue_halves(600, 200, 6));
    test::write_image(data / image_path(IDENTITY), ImageFormat::Jpeg,
                      test::red_blue_halves(1000, 800, 1));
    // Thumbnails as an older version made them: the stored picture, not turned.
    for (const char* id : {TURNED, UPSIDE, IDENTITY}) {
      test::write_image(data / thumb_path(id), ImageFormat::Jpeg,
                        test::red_blue_halves(512, 384, 0));
    }
  }

  testing::internal::CaptureStderr();
  auto state = first_start();
  ASSERT_TRUE(state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[startup_backfill] source image dimensions: 1 backfilled, 1 unreadable (file missing "
            "or corrupt)\n"
            "[startup_backfill] EXIF orientation: 3 image(s) re-measured / thumbnail regenerated "
            "upright\n");
  auto conn = state->db_pool.get();
  const db::Connection& c = **conn;
  EXPECT_EQ(size_of(c, TURNED), "3000x4000");
  EXPECT_EQ(size_of(c, UPSIDE), "4000x3000");
  EXPECT_EQ(size_of(c, PLAIN), "800x600");
  EXPECT_EQ(size_of(c, GONE), "nullxnull");
  EXPECT_EQ(size_of(c, UNMEASURED), "200x600");
  EXPECT_EQ(size_of(c, IDENTITY), "1000x800");
  // Only the re-measured rows are stamped; equal sizes are not written.
  auto stamped = test::rows(c,
                            "SELECT id FROM source_images WHERE local_updated_at != "
                            "'2024-01-01 00:00:00' ORDER BY id");
  EXPECT_EQ(stamped, (std::vector<std::vector<std::string>>{{TURNED}, {UNMEASURED}}));
  // The turned rows' thumbnails are written again, upright, at their recorded paths.
  auto turned = test::read_pixels(data / thumb_path(TURNED));
  ASSERT_TRUE(turned);
  EXPECT_EQ(std::pair(turned->width, turned->height), std::pair(384, 512));
  EXPECT_TRUE(is_red(turned->at(192, 50)));
  auto upside = test::read_pixels(data / thumb_path(UPSIDE));
  ASSERT_TRUE(upside);
  EXPECT_TRUE(is_red(upside->at(450, 192)));
  auto identity = test::read_pixels(data / thumb_path(IDENTITY));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->width, 512);
  EXPECT_EQ(identity->height, 384);  // the old file, untouched
  EXPECT_FALSE(fs::exists(data / "thumbnails" / UNMEASURED));
  EXPECT_EQ(cell(c,
                 "SELECT group_concat(p) FROM (SELECT thumbnail_local_path AS p FROM "
                 "source_images WHERE p IS NOT NULL ORDER BY id)"),
            thumb_path(TURNED) + "," + thumb_path(UPSIDE) + "," + thumb_path(IDENTITY));

  // A second start reads no image: a row that would need both repairs stays as it is.
  ASSERT_TRUE(c.exec("UPDATE source_images SET width = NULL, height = NULL WHERE id = '" +
                     std::string(TURNED) + "'")
                  .ok());
  state.reset();
  testing::internal::CaptureStderr();
  auto again = first_start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(size_of(c, TURNED), "nullxnull");
}

TEST_F(StartupRepairs, ADatabaseErrorStopsStartUpAndLeavesTheRepairPending) {
  {
    auto state = first_start();
    auto conn = state->db_pool.get();
    forget_repairs(**conn);
    test::add_image(**conn, {.id = PLAIN, .image_local_path = image_path(PLAIN)});
    ASSERT_TRUE((*conn)
                    ->exec("CREATE TRIGGER no_sizes BEFORE UPDATE OF width ON source_images "
                           "BEGIN SELECT RAISE(ABORT, 'sizes are read-only'); END")
                    .ok());
  }
  test::write_image(data / image_path(PLAIN), ImageFormat::Png, test::red_blue_halves(800, 600, 0));

  StartupResult failed = setup_application(test::startup_config(data));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure_line(),
            "Failed to setup app: error encountered during setup hook: database error: sizes are "
            "read-only");

  // Nothing was marked done: with the fault gone, the next start runs both repairs.
  {
    auto pool = db::DbPool::create((data / "quillnook.db").string());
    auto conn = pool->get();
    for (const char* key :
         {startup_backfill::DIMENSIONS_DONE_KEY, startup_backfill::EXIF_ORIENTATION_DONE_KEY}) {
      EXPECT_EQ(AppSettingsRepository::get(**conn, key).value(), std::nullopt) << key;
    }
    ASSERT_TRUE((*conn)->exec("DROP TRIGGER no_sizes").ok());
  }
  testing::internal::CaptureStderr();
  auto state = first_start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[startup_backfill] source image dimensions: 1 backfilled, 0 unreadable (file missing "
            "or corrupt)\n");
  auto conn = state->db_pool.get();
  EXPECT_EQ(size_of(**conn, PLAIN), "800x600");
}

}  // namespace
}  // namespace qn
