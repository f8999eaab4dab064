// What the page hands over to seed the built-in demo card.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "models/prompt_chunk.h"

namespace qn {

struct DemoSeedInput {
  std::string id;
  std::string original_name;
  std::string metadata;
  std::optional<std::string> subject_type;
  std::vector<NewPromptChunk> chunks;
  bool operator==(const DemoSeedInput&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<DemoSeedInput> {
  static constexpr const char* name = "DemoSeedInput";
  static constexpr const char* module = "models::demo_seed";
  static constexpr const char* doc =
      "The analysis that goes with the built-in demo picture; id is the fixed id that keeps the "
      "seed from being added twice.";
  static constexpr auto fields = std::make_tuple(
      field("id", &DemoSeedInput::id), field("originalName", &DemoSeedInput::original_name),
      field("metadata", &DemoSeedInput::metadata,
            "JSON text stored in `source_images.metadata` (analysis model, time, tips)."),
      field("subjectType", &DemoSeedInput::subject_type), field("chunks", &DemoSeedInput::chunks));
};
}  // namespace qn::codec
