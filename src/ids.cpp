#include "ids.h"

#include <uuid/uuid.h>

namespace qn::ids {

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace qn::ids
