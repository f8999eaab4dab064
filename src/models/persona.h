// Personas: named collections of reference images.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace qn {

struct Persona {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  std::string local_updated_at;
  bool is_deleted = false;
  std::optional<std::vector<std::string>> target_categories;
  std::string icon = "user";
  bool operator==(const Persona&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<Persona> {
  static constexpr const char* name = "Persona";
  static constexpr const char* module = "models::persona";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("id", &Persona::id), field("name", &Persona::name),
      field("description", &Persona::description), field("createdAt", &Persona::created_at),
      field("updatedAt", &Persona::updated_at), field("localUpdatedAt", &Persona::local_updated_at),
      field("isDeleted", &Persona::is_deleted),
      field("targetCategories", &Persona::target_categories, LEAVE_OFF,
            "The upper-case category ids the persona covers, such as \"SUBJECT\"; null means "
            "every category. Never an empty list."),
      field("icon", &Persona::icon, HAS_DEFAULT,
            "A preset icon id such as \"user\" or \"camera\"; a row without one reads as "
            "\"user\"."));
};
}  // namespace qn::codec
