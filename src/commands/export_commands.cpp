#include "commands/export_commands.h"

#include "app/export_file.h"

namespace qn::commands {

Result<std::optional<std::string>> cmd_save_export_file(CommandContext& ctx, ExportFileKind kind,
                                                        std::string suggested_name,
                                                        std::string contents) {
  return save_export_file(ctx.shell, kind, suggested_name, contents);
}

}  // namespace qn::commands
