#include "library/startup_backfill.h"

#include <cstdint>
#include <cstdio>

#include "library/storage.h"
#include "repositories/app_settings_repository.h"
#include "repositories/source_image_repository.h"

namespace qn::startup_backfill {

namespace {

Result<bool> already_done(const db::Connection& conn, const char* key) {
  QN_TRY(auto value, AppSettingsRepository::get(conn, key));
  return value.has_value();
}

}  // namespace

Status backfill_dimensions(const std::filesystem::path& app_data_dir, const db::Connection& conn) {
  QN_TRY(bool done, already_done(conn, DIMENSIONS_DONE_KEY));
  if (done) return {};
  QN_TRY(auto images, SourceImageRepository::list_all(conn));
  std::uint32_t backfilled = 0;
  std::uint32_t unreadable = 0;
  for (const auto& image : images) {
    if (image.width.value_or(0) != 0 && image.height.value_or(0) != 0) continue;
    auto size = storage::probe_dimensions(app_data_dir, image.image_local_path);
    if (!size || size->width == 0 || size->height == 0) {
      ++unreadable;
      continue;
    }
    QN_CHECK(SourceImageRepository::set_dimensions(conn, image.id, size->width, size->height));
    ++backfilled;
  }
  QN_CHECK(AppSettingsRepository::set(conn, DIMENSIONS_DONE_KEY, "true"));
  if (backfilled > 0 || unreadable > 0) {
    std::fprintf(stderr,
                 "[startup_backfill] source image dimensions: %u backfilled, %u unreadable (file "
                 "missing or corrupt)\n",
                 backfilled, unreadable);
  }
  return {};
}

Status repair_exif_orientation(const std::filesystem::path& app_data_dir,
                               const db::Connection& conn) {
  QN_TRY(bool done, already_done(conn, EXIF_ORIENTATION_DONE_KEY));
  if (done) return {};
  QN_TRY(auto images, SourceImageRepository::list_all(conn));
  std::uint32_t repaired = 0;
  for (const auto& image : images) {
    // One header read gives both the orientation and the upright size.
    auto probed = storage::probe_image(app_data_dir, image.image_local_path);
    if (!probed || probed->orientation == 1) continue;
    const storage::Dimensions& size = probed->upright;
    if (image.width != size.width || image.height != size.height) {
      QN_CHECK(SourceImageRepository::set_dimensions(conn, image.id, size.width, size.height));
    }
    if (image.thumbnail_local_path) {
      // Written again upright at its own path; the recorded path does not change.
      (void)storage::generate_thumbnail(app_data_dir, image.id, image.image_local_path);
    }
    ++repaired;
  }
  QN_CHECK(AppSettingsRepository::set(conn, EXIF_ORIENTATION_DONE_KEY, "true"));
  if (repaired > 0) {
    std::fprintf(stderr,
                 "[startup_backfill] EXIF orientation: %u image(s) re-measured / thumbnail "
                 "regenerated upright\n",
                 repaired);
  }
  return {};
}

}  // namespace qn::startup_backfill
