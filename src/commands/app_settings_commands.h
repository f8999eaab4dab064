// The three commands over the per-device settings store.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "codec/codec.h"
#include "commands/command_context.h"

namespace qn::commands {

Result<std::optional<std::string>> get_app_setting(CommandContext& ctx, std::string key);
Result<codec::Unit> set_app_setting(CommandContext& ctx, std::string key, std::string value);
Result<codec::Unit> delete_app_setting(CommandContext& ctx, std::string key);

}  // namespace qn::commands
