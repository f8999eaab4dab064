// What the core asks of the operating system for its system report. The Linux answers
// live in src/platform/linux; tests use stand-ins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

struct DiskInfo {
  std::string mount_point;
  uint64_t available_bytes = 0;  // what an unprivileged user may still write
  uint64_t total_bytes = 0;
};

struct GpuInfo {
  std::optional<std::string> name;
  std::optional<double> vram_gb;  // gigabytes of 2^30 bytes
};

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // The system's short version text ("12", "24.04"); none when it gives none.
  virtual std::optional<std::string> os_version() = 0;
  // Its long name and version ("Debian GNU/Linux 12 (bookworm)"); none when it gives none.
  virtual std::optional<std::string> os_long_version() = 0;
  // Physical memory in bytes; 0 when unknown.
  virtual uint64_t total_memory_bytes() = 0;
  virtual int logical_cpu_count() = 0;
  // Mounted file systems in the system's listing order.
  virtual std::vector<DiskInfo> disks() = 0;
  // The graphics processor; may run external tools, so it can take a while.
  virtual GpuInfo detect_gpu() = 0;
  // The web view engine's version; none when it cannot be told.
  virtual std::optional<std::string> webview_version() = 0;
};

// A video-memory text such as "1536 MB", "8 GB" or "512": the unit word is honoured and a
// bare number means megabytes. None when it does not start with a number.
std::optional<double> parse_vram_gb(std::string_view text);

// The graphics processor from a display report in JSON: the first entry of the
// "SPDisplaysDataType" array, its "sppci_model" (else "_name") and "spdisplays_vram".
// Anything unexpected gives none for that part, never an error.
GpuInfo parse_display_report(std::string_view json_text);

}  // namespace qn
