// Which thumbnails the backfill remakes: rows that record a thumbnail path whose file is gone
// (as for rows that arrived by sync without their thumbnail files).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::thumbnail_backfill {

struct MissingThumbnail {
  std::string id;
  std::string image_local_path;
  std::string thumbnail_local_path;  // as recorded in the row; no file is there
  bool operator==(const MissingThumbnail&) const = default;
};

// Live images, newest first, that record a plain stored thumbnail path with no regular file at
// it (a link or a folder counts as missing), whose image file is there by the same test, and
// that are large enough to need a thumbnail (size unknown, or a side of 513 px or more).
Result<std::vector<MissingThumbnail>> find_missing_thumbnails(
    const db::Connection& conn, const std::filesystem::path& app_data_dir);

}  // namespace qn::thumbnail_backfill
