// Bringing one picked or dropped image file into the library, and withdrawing an import that
// is still on its way.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/source_image.h"

namespace qn::commands {

// Copies the file into the image store, writes its row with size, dimensions and the optional
// first persona mapping in one transaction, starts its thumbnail thread (unless its longer side
// is known to be 512 px or less) and answers the row with absolute paths. The import can be
// withdrawn by its import id until the copy is done: Cancelled before the copy leaves nothing,
// after it the copy is removed. A failing database step removes the copy as well.
Result<SourceImage> import_source_image(CommandContext& ctx, std::string source_path,
                                        std::optional<std::string> initial_persona_id,
                                        std::string import_id);

// Marks the import as cancelled; it takes effect at the import's next check. Never fails.
Result<codec::Unit> cancel_pending_import(CommandContext& ctx, std::string import_id);

}  // namespace qn::commands
