// Stored tag embeddings for semantic tag search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace qn {

struct TagEmbedding {
  std::string tag_key;
  std::string tag_text;
  std::string model_id;
  int32_t dim = 0;
  std::vector<uint8_t> embedding;
  std::string created_at;
  bool operator==(const TagEmbedding&) const = default;
};

struct NewTagEmbedding {
  std::string tag_key;
  std::string tag_text;
  std::string model_id;
  int32_t dim = 0;
  std::vector<uint8_t> embedding;
  bool operator==(const NewTagEmbedding&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<TagEmbedding> {
  static constexpr const char* name = "TagEmbedding";
  static constexpr const char* module = "models::tag_embedding";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("tagKey", &TagEmbedding::tag_key), field("tagText", &TagEmbedding::tag_text),
      field("modelId", &TagEmbedding::model_id), field("dim", &TagEmbedding::dim),
      field("embedding", &TagEmbedding::embedding, "The vector's bytes, one number per byte."),
      field("createdAt", &TagEmbedding::created_at));
};

template <>
struct RecordInfo<NewTagEmbedding> {
  static constexpr const char* name = "NewTagEmbedding";
  static constexpr const char* module = "models::tag_embedding";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("tagKey", &NewTagEmbedding::tag_key), field("tagText", &NewTagEmbedding::tag_text),
      field("modelId", &NewTagEmbedding::model_id), field("dim", &NewTagEmbedding::dim),
      field("embedding", &NewTagEmbedding::embedding));
};
}  // namespace qn::codec
