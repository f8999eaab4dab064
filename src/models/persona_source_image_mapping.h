// The many-to-many link between personas and source images.
#pragma once

#include <string>

#include "codec/codec.h"

namespace qn {

struct PersonaSourceImageMapping {
  std::string id;
  std::string persona_id;
  std::string source_image_id;
  std::string local_updated_at;
  bool is_deleted = false;
  bool operator==(const PersonaSourceImageMapping&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<PersonaSourceImageMapping> {
  static constexpr const char* name = "PersonaSourceImageMapping";
  static constexpr const char* module = "models::persona_source_image_mapping";
  static constexpr const char* doc = "";
  static constexpr auto fields =
      std::make_tuple(field("id", &PersonaSourceImageMapping::id),
                      field("personaId", &PersonaSourceImageMapping::persona_id),
                      field("sourceImageId", &PersonaSourceImageMapping::source_image_id),
                      field("localUpdatedAt", &PersonaSourceImageMapping::local_updated_at),
                      field("isDeleted", &PersonaSourceImageMapping::is_deleted,
                            "The mapping table's creation time is not carried."));
};
}  // namespace qn::codec
