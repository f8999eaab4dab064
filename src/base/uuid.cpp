#include "base/uuid.h"

#include <uuid/uuid.h>

namespace qn {

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  std::string copy(text);
  uuid_t parsed;
  return uuid_parse(copy.c_str(), parsed) == 0;
}

}  // namespace qn
