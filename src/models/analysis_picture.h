// What the back end says of an image's picture before an analysis sends it to a model.
#pragma once

#include <optional>
#include <string>

#include "codec/codec.h"

namespace qn {

struct AnalysisPicture {
  bool damaged = false;
  std::optional<std::string> jpeg_base64;
  bool operator==(const AnalysisPicture&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<AnalysisPicture> {
  static constexpr const char* name = "AnalysisPicture";
  static constexpr const char* module = "models::analysis_picture";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("damaged", &AnalysisPicture::damaged,
            "The picture's data does not decode whole: it must not be sent to a model."),
      field("jpegBase64", &AnalysisPicture::jpeg_base64,
            "For an original too large for the page to decode, the picture to send, prepared "
            "here (upright, transparent border cut, fitted, on white) as base64 JPEG; null when "
            "the page prepares the original itself."));
};
}  // namespace qn::codec
