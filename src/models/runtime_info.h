// Build and engine details for error reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qn {

struct RuntimeInfo {
  std::string platform;                        // the system family's display name
  std::optional<std::string> os_version;       // short version text; none when not reported
  std::string arch;                            // the architecture this build is for
  std::string app_version;                     // semantic version of the app
  std::optional<std::string> webview_version;  // none when the lookup fails
  int32_t total_ram_gb = 0;                    // whole gigabytes (2^30 bytes), rounded
};

}  // namespace qn
