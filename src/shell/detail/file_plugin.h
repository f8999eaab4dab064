// The file plug-ins: the open and save dialogs (dialog|open, dialog|save) and file access in the
// app data directory's scope (fs|read_file, write_file, write_files, mkdir, read_dir, exists).
// shell_plugins::call routes their calls here, arguments and grant already checked. Internal to
// shell/.
#pragma once

#include <string>
#include <string_view>

#include "host/shell_api.h"
#include "shell/detail/plugin_args.h"
#include "shell/shell_plugins.h"

namespace qn::shell_plugins {

// dialog|open or dialog|save, by `name`.
Reply dialog_command(const Shell& shell, const std::string& name, Args& a);

// fs|write_files, the files' bytes as base64 in the arguments or raw in `body`.
Reply write_files(const Shell& shell, Args& a, std::string_view body);

// The other fs commands, by `name`: one path each.
Reply fs_command(const Shell& shell, const std::string& name, Args& a);

}  // namespace qn::shell_plugins
