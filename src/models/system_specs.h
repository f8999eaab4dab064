// The hardware summary the local-model advice is based on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qn {

struct SystemSpecs {
  std::string os;           // long name and version; "Unknown" when not reported
  int32_t cpu_cores = 0;    // logical processors
  double total_ram_gb = 0;  // gigabytes (2^30 bytes), two decimals
  std::optional<std::string> gpu_name;
  std::optional<double> gpu_vram_gb;  // not rounded; never NaN or infinite
  double available_disk_gb = 0;       // free space where the app data lives, two decimals
};

}  // namespace qn
