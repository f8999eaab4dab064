// System report, free disk space and cache clearing: the commands that ask the machine
// rather than the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/system_probe.h"
#include "base/error.h"
#include "host/shell_api.h"
#include "models/cache_clear_result.h"
#include "models/runtime_info.h"
#include "models/system_specs.h"

namespace qn {

// Never fails: what the system does not report is left out.
RuntimeInfo get_runtime_info(const Shell& shell);
// InvalidPath when the app data directory is unknown. Runs the GPU probe: slow.
Result<SystemSpecs> get_system_specs(const Shell& shell);
// The free-space figure of get_system_specs alone, without the costly parts.
Result<double> get_available_disk_gb(const Shell& shell);
// Empties the app's cache directory; blocking, so it runs as a task.
Result<CacheClearResult> clear_app_cache(const Shell& shell);

// Bytes to gigabytes of 2^30 bytes with two decimals, halves rounded away from zero.
double bytes_to_gb(uint64_t bytes);
// Bytes to whole gigabytes, halves away from zero, saturating at the int32 bounds.
int32_t bytes_to_whole_gb(uint64_t bytes);
// The disk that holds `path`: the longest mount point that is a prefix of it by whole
// components (the later one on a tie); with none, the largest disk (the later one on a
// tie); none for an empty list. The path is taken as given, links are not resolved.
std::optional<size_t> pick_disk_for_path(const std::vector<DiskInfo>& disks,
                                         const std::string& path);
// Removes every regular file under `dir` except those named "salt", keeping every folder,
// never following a link and never leaving `dir`; every failure is counted, never raised.
void clear_dir_contents(const std::string& dir, CacheClearResult& result);

}  // namespace qn
