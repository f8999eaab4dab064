// What a start-up found damaged in the library and mended, for the window to tell the user once.
#pragma once

#include <cstdint>
#include <string>

#include "codec/codec.h"

namespace qn {

struct StartupRepairs {
  uint32_t kept_pictures = 0;
  std::string pictures_folder;
  bool text_index_rebuilt = false;
  bool operator==(const StartupRepairs&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<StartupRepairs> {
  static constexpr const char* name = "StartupRepairs";
  static constexpr const char* module = "models::startup_repairs";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("keptPictures", &StartupRepairs::kept_pictures,
            "Whole pictures in the library's folder that no row names (the database lost them): "
            "kept where they are."),
      field("picturesFolder", &StartupRepairs::pictures_folder,
            "The folder that holds them, absolute."),
      field("textIndexRebuilt", &StartupRepairs::text_index_rebuilt,
            "The text search index was damaged and has been built again from the chunks."));
};
}  // namespace qn::codec
