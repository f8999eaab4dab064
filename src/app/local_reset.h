// The local-data reset in two halves: the request writes a marker beside the app data
// directory, and the next start-up wipes the directory before the database opens (the pool
// cannot be closed while the process runs).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/error.h"

namespace qn::danger_zone {

inline constexpr const char* RESET_MARKER_NAME = ".quillnook-reset-requested";

// <parent of the app data directory>/.quillnook-reset-requested (the directory itself when it
// has no parent).
std::filesystem::path reset_marker_path(const std::filesystem::path& app_data_dir);

// Whether a reset was requested and is not done yet.
bool reset_pending(const std::filesystem::path& app_data_dir);

// Writes the marker as an empty file, truncating one left from an earlier request.
Status request_reset(const std::filesystem::path& app_data_dir);

struct ResetOptions {
  int attempts = 40;
  std::chrono::milliseconds pause{250};
  // Removes one path (a file, or a folder with everything under it, never following links);
  // tests replace it to make deletions fail.
  std::function<void(const std::filesystem::path&, std::error_code&)> remove;
};

// With the marker present: deletes the database's side files, then the database, then
// everything else in the app data directory but its lock file (the directory is created again
// if it is missing) and removes the marker, the marker last so an interrupted wipe is tried again
// at the next launch. Only a real directory whose last component is the app identifier is
// wiped. Reports on standard error only.
void apply_pending_reset(const std::filesystem::path& app_data_dir,
                         const ResetOptions& options = {});

}  // namespace qn::danger_zone
