#include "library/thumbnail_backfill.h"

#include <algorithm>

#include "library/storage.h"
#include "repositories/source_image_repository.h"

namespace qn::thumbnail_backfill {

Result<std::vector<MissingThumbnail>> find_missing_thumbnails(
    const db::Connection& conn, const std::filesystem::path& app_data_dir) {
  QN_TRY(auto images, SourceImageRepository::list_all(conn));
  std::vector<MissingThumbnail> out;
  for (auto& image : images) {
    if (!image.thumbnail_local_path) continue;
    const std::string& thumb = *image.thumbnail_local_path;
    if (!storage::join_relative_storage_path(thumb).ok()) continue;
    if (storage::stored_file_exists(app_data_dir, thumb)) continue;
    // The same test for the image: one stored under an absolute path is never queued.
    if (!storage::stored_file_exists(app_data_dir, image.image_local_path)) continue;
    const std::uint32_t w = image.width.value_or(0);
    const std::uint32_t h = image.height.value_or(0);
    if (w != 0 && h != 0 && std::max(w, h) <= storage::THUMBNAIL_MAX_SIDE) continue;
    out.push_back({std::move(image.id), std::move(image.image_local_path), thumb});
  }
  return out;
}

}  // namespace qn::thumbnail_backfill
