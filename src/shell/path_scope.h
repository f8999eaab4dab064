// Which files of the disk the page may reach, and how a requested path is checked: normalised,
// resolved to its real path (links followed) and only then compared with the allowed folders.
//
// Contract for the shells: the asset scheme (asset://localhost/<percent-encoded absolute path>)
// and the devserver's /asset/<...> hand the encoded part to resolve_asset_request and serve the
// file it names only on status 200, typed by page::content_type_for(path, its first bytes).
// The shell plug-ins' file access uses resolve_fs_path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qn::path_scope {

// The folders of the app data directory the asset protocol serves, at any depth.
inline constexpr std::string_view ASSET_SCOPE_DIRS[] = {"images", "archives", "thumbnails"};

struct AssetFile {
  int status = 403;            // 200: serve `path`; 403: outside the scope; 404: no such file
  std::filesystem::path path;  // the resolved real path, on 200
};

// `encoded`: the percent-encoded absolute path, with or without the URL's own "/" before it
// ("%2Fhome%2Fa.png", "/%2Fhome%2Fa.png" and "/home/a.png" name the same file). Refused:
// a malformed escape, NUL, a relative path, "." or ".." segments (encoded or not), and any
// file whose real path (links resolved) is not under images/, archives/ or thumbnails/ of the
// real app data directory.
AssetFile resolve_asset_request(const std::filesystem::path& app_data_dir,
                                std::string_view encoded);

// The path a file-system command may use: a relative path is joined to the app data directory
// when `relative_to_data_dir`, then normalised and resolved (links followed as far as the path
// exists). Allowed: the app data directory itself and everything below it; a final component
// that is a link (even a dangling one) must lead inside too. Failure: InvalidPath whose detail
// is "forbidden path: <path as requested>".
Result<std::filesystem::path> resolve_fs_path(const std::filesystem::path& app_data_dir,
                                              std::string_view path, bool relative_to_data_dir);

}  // namespace qn::path_scope
