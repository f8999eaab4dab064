// What a call to start the thumbnail backfill found.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qn {

struct ThumbnailBackfillReport {
  uint32_t queued = 0;
  bool already_running = false;
  bool operator==(const ThumbnailBackfillReport&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<ThumbnailBackfillReport> {
  static constexpr const char* name = "ThumbnailBackfillReport";
  static constexpr const char* module = "models::thumbnail_backfill_report";
  static constexpr const char* doc = "";
  static constexpr auto fields =
      std::make_tuple(field("queued", &ThumbnailBackfillReport::queued,
                            "How many thumbnails are being made now, in the background."),
                      field("alreadyRunning", &ThumbnailBackfillReport::already_running,
                            "A backfill was already under way; nothing new was started."));
};
}  // namespace qn::codec
