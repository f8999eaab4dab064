// The first run's guide image, added once with the analysis the page supplies.
#pragma once

#include <optional>

#include "base/error.h"
#include "commands/command_context.h"
#include "models/demo_seed.h"
#include "models/source_image.h"

namespace qn::commands {

// Seeds the guide image (demo_seed::seed_demo_image) and starts its thumbnail thread; answers
// the new row with an absolute image path, or null when the guide exists or existed.
Result<std::optional<SourceImage>> seed_demo_image(CommandContext& ctx, DemoSeedInput input);

}  // namespace qn::commands
