// The system report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.h"

namespace qn {

struct SystemSpecs {
  std::string os;
  int32_t cpu_cores = 0;
  double total_ram_gb = 0;
  std::optional<std::string> gpu_name;
  std::optional<double> gpu_vram_gb;
  double available_disk_gb = 0;
  bool operator==(const SystemSpecs&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<SystemSpecs> {
  static constexpr const char* name = "SystemSpecs";
  static constexpr const char* module = "models::system_specs";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("os", &SystemSpecs::os), field("cpuCores", &SystemSpecs::cpu_cores),
      field("totalRamGb", &SystemSpecs::total_ram_gb), field("gpuName", &SystemSpecs::gpu_name),
      field("gpuVramGb", &SystemSpecs::gpu_vram_gb),
      field("availableDiskGb", &SystemSpecs::available_disk_gb));
};
}  // namespace qn::codec
