// Payloads of the events the back end sends to the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace qn {

struct ThumbnailReadyPayload {
  std::string source_image_id;
  bool operator==(const ThumbnailReadyPayload&) const = default;
};

struct ThumbnailsReadyPayload {
  std::vector<std::string> source_image_ids;
  bool operator==(const ThumbnailsReadyPayload&) const = default;
};

struct OauthLoopbackResult {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  bool timed_out = false;
  bool operator==(const OauthLoopbackResult&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<ThumbnailReadyPayload> {
  static constexpr const char* name = "ThumbnailReadyPayload";
  static constexpr const char* module = "models::event_payloads";
  static constexpr const char* doc = "";
  static constexpr auto fields =
      std::make_tuple(field("sourceImageId", &ThumbnailReadyPayload::source_image_id));
};

template <>
struct RecordInfo<ThumbnailsReadyPayload> {
  static constexpr const char* name = "ThumbnailsReadyPayload";
  static constexpr const char* module = "models::event_payloads";
  static constexpr const char* doc = "";
  static constexpr auto fields =
      std::make_tuple(field("sourceImageIds", &ThumbnailsReadyPayload::source_image_ids));
};

template <>
struct RecordInfo<OauthLoopbackResult> {
  static constexpr const char* name = "OauthLoopbackResult";
  static constexpr const char* module = "models::event_payloads";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("code", &OauthLoopbackResult::code), field("state", &OauthLoopbackResult::state),
      field("error", &OauthLoopbackResult::error),
      field("timedOut", &OauthLoopbackResult::timed_out));
};
}  // namespace qn::codec
