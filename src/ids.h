// Record ids made on this device.
#pragma once

#include <string>

namespace qn::ids {

// A random UUID (version 4), lower-case and hyphenated.
std::string new_uuid_v4();

}  // namespace qn::ids
