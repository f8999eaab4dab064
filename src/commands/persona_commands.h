// The persona commands: list, create, update, and the delete that detaches the persona from
// its images and templates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/persona.h"

namespace qn::commands {

Result<std::vector<Persona>> list_personas(CommandContext& ctx);
Result<Persona> create_persona(CommandContext& ctx, std::string name,
                               std::optional<std::string> description,
                               std::optional<std::vector<std::string>> target_categories,
                               std::optional<std::string> icon);
Result<Persona> update_persona(CommandContext& ctx, std::string id, std::optional<std::string> name,
                               std::optional<std::string> description,
                               std::optional<std::vector<std::string>> target_categories,
                               std::optional<std::string> icon);
// One transaction: the persona's mappings, its templates' links and the persona itself.
Result<codec::Unit> delete_persona(CommandContext& ctx, std::string id);

}  // namespace qn::commands
