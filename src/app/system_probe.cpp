#include "app/system_probe.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/encoding.h"

namespace qn {

namespace {
constexpr double GIB = 1073741824.0;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<double> parse_vram_gb(std::string_view text) {
  std::string_view t = trim(text);
  double number = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), number);
  if (r.ec != std::errc() || !std::isfinite(number) || number < 0) return std::nullopt;
  // The unit follows the number, joined to it or after white space.
  std::string_view rest = trim(std::string_view(r.ptr, t.data() + t.size() - r.ptr));
  std::string unit = encoding::ascii_lower(rest.substr(0, rest.find_first_of(" \t")));
  if (unit.empty() || unit == "m" || unit == "mb" || unit == "mib") return number / 1024.0;
  if (unit == "g" || unit == "gb" || unit == "gib") return number;
  if (unit == "t" || unit == "tb" || unit == "tib") return number * 1024.0;
  if (unit == "k" || unit == "kb" || unit == "kib") return number / (1024.0 * 1024.0);
  if (unit == "b" || unit == "byte" || unit == "bytes") return number / GIB;
  return std::nullopt;
}

GpuInfo parse_display_report(std::string_view json_text) {
  GpuInfo gpu;
  auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return gpu;
  auto list = doc.find("SPDisplaysDataType");
  if (list == doc.end() || !list->is_array() || list->empty()) return gpu;
  const auto& first = (*list)[0];
  if (!first.is_object()) return gpu;
  // "_name" is consulted only when "sppci_model" is absent, not when it is malformed.
  auto model = first.find("sppci_model");
  auto name = model != first.end() ? model : first.find("_name");
  if (name != first.end() && name->is_string()) gpu.name = name->get<std::string>();
  auto vram = first.find("spdisplays_vram");
  if (vram != first.end() && vram->is_string())
    gpu.vram_gb = parse_vram_gb(vram->get<std::string>());
  return gpu;
}

}  // namespace qn
