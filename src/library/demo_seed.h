// The built-in guide image of the first run: its picture, carried in the program, and the
// routine that adds it with the analysis the page supplies, once per database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/demo_seed.h"
#include "models/source_image.h"

namespace qn::demo_seed {

// The guide picture: a 1920 x 1080 8-bit RGB PNG, always stored with the extension "png".
extern const std::span<const std::uint8_t> DEMO_IMAGE_PNG;
inline constexpr std::string_view DEMO_IMAGE_EXTENSION = "png";

inline constexpr std::size_t MAX_DEMO_CHUNKS = 24;
inline constexpr std::size_t MAX_DEMO_METADATA_BYTES = 16384;

// Whether a row with the id exists; a soft-deleted one counts, so a guide the user deleted
// never comes back.
Result<bool> demo_row_exists(const db::Connection& conn, const std::string& id);

// Checks the input (InvalidInput, nothing written), then in one write transaction: stores the
// picture as images/<id>/<id>.png, writes the row flagged as the demo with its size,
// dimensions, subject type (source "model") and chunks, and answers the row. Answers none when
// a row with the id exists already, or when a seed of the same id committed first. A failure
// leaves neither row nor chunks, nor (unless another seed owns it) the file.
Result<std::optional<SourceImage>> seed_demo_image(const db::Connection& conn,
                                                   const std::filesystem::path& app_data_dir,
                                                   const DemoSeedInput& input);

}  // namespace qn::demo_seed
