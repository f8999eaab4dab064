// Identifiers of stored rows: random UUIDs (version 4) in lower-case hyphenated text.
#pragma once

#include <string>
#include <string_view>

namespace qn::ids {

// A fresh random UUID version 4, such as "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d".
std::string new_uuid_v4();

// Whether the text is a hyphenated UUID (any version, either letter case).
bool is_uuid(std::string_view text);

}  // namespace qn::ids
