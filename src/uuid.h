// Record ids: random UUIDs (version 4), lower-case and hyphenated.
#pragma once

#include <string>

namespace qn {

std::string new_uuid_v4();

}  // namespace qn
