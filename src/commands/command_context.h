// What every command body receives besides its arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "host/shell_api.h"

namespace qn {

struct AppState;

struct CommandContext {
  // The shell handle: directories, events, dialogs, exit.
  Shell shell;
  // Set for every command that takes the state; the dispatcher refuses the call before any
  // argument is read when there is none.
  std::shared_ptr<AppState> state;
};

// A call's arguments: a JSON value (an object keyed by the camelCase argument names), or a
// raw byte payload, which no command accepts.
using CommandPayload = std::variant<nlohmann::json, std::vector<uint8_t>>;

}  // namespace qn
