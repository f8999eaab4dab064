// The export command: the page hands over the contents, a suggested name and the kind; the
// file is written where the user picks in the save dialog (app/export_file).
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "commands/command_context.h"
#include "models/enums.h"

namespace qn::commands {

Result<std::optional<std::string>> cmd_save_export_file(CommandContext& ctx, ExportFileKind kind,
                                                        std::string suggested_name,
                                                        std::string contents);

}  // namespace qn::commands
