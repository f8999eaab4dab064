// Record ids: random UUIDs (version 4), lower-case and hyphenated.
#pragma once

#include <string>
#include <string_view>

namespace qn {

std::string new_uuid_v4();

// Whether the text is a hyphenated UUID (any version, either letter case).
bool is_uuid(std::string_view text);

}  // namespace qn
