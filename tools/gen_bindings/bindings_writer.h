// Writes the page's typed command client from the command table.
#pragma once

#include <string>

namespace qn::tools {

// The whole text of ui/src/ipc/bindings.ts.
std::string generate_bindings();

}  // namespace qn::tools
