// Build and engine details for error reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.h"

namespace qn {

struct RuntimeInfo {
  std::string platform;
  std::optional<std::string> os_version;
  std::string arch;
  std::string app_version;
  std::optional<std::string> webview_version;
  int32_t total_ram_gb = 0;
  bool operator==(const RuntimeInfo&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<RuntimeInfo> {
  static constexpr const char* name = "RuntimeInfo";
  static constexpr const char* module = "models::runtime_info";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("platform", &RuntimeInfo::platform), field("osVersion", &RuntimeInfo::os_version),
      field("arch", &RuntimeInfo::arch), field("appVersion", &RuntimeInfo::app_version),
      field("webviewVersion", &RuntimeInfo::webview_version),
      field("totalRamGb", &RuntimeInfo::total_ram_gb));
};
}  // namespace qn::codec
