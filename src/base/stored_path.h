// The check every stored path passes before it touches the disk. A stored path is relative to
// the app data directory and uses "/" between segments: images/<id>/<id>.<ext> for an imported
// file, thumbnails/<id>/<id>.jpg for its thumbnail. A leaf, so that the stores check the paths
// they write without the image library (library/storage.h, which offers the same names).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace qn::stored_path {

inline constexpr std::string_view IMAGES_DIR = "images";
inline constexpr std::string_view THUMBNAILS_DIR = "thumbnails";

// The plain-relative-path rule: every segment non-empty, not "." or "..", not ending in ".",
// made of ASCII letters, digits, ".", "_" and "-" only, and not a reserved device name.
// Fails with InvalidPath "not a plain relative storage path (segment "…"): <text>".
Result<std::filesystem::path> join_relative_storage_path(std::string_view stored);

// Passes when the stored path passes the rule and names a file inside `folder` (IMAGES_DIR or
// THUMBNAILS_DIR); fails with the rule's error, or with InvalidPath
// "not a stored path under <folder>/: <text>".
Status require_stored_path_in(std::string_view folder, std::string_view stored);

}  // namespace qn::stored_path
