// The picture an analysis sends to a vision model, as the back end sees it before any model
// call: whether its data decodes whole, by this process's own decoders (a picture the web view
// would still show, grey where its data was lost, is damaged all the same), and, for an
// original too large for the page to decode, the picture itself, made here in strips under the
// decode gate so the page never holds the original.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qn::analysis_picture {

// The most pixels the page decodes for one analysis (128 MiB as RGBA); a larger original is
// prepared here.
inline constexpr std::uint64_t PAGE_DECODE_MAX_PIXELS = std::uint64_t{1} << 25;
// As the page prepares a picture: the margin kept around a transparent border's content, and
// the JPEG quality.
inline constexpr std::uint32_t TRANSPARENT_MARGIN = 24;
inline constexpr int JPEG_QUALITY = 85;

// What a decode of a picture's data found, kept by image id for the life of the process, so a
// picture is decoded for its verdict once: by its thumbnail job or by its first analysis.
enum class Verdict { Sound, Damaged };
void remember_verdict(std::string_view id, Verdict verdict);
std::optional<Verdict> known_verdict(std::string_view id);

struct Prepared {
  bool damaged = false;
  // Set for an original larger than PAGE_DECODE_MAX_PIXELS: the JPEG to send.
  std::optional<std::string> jpeg;
};

// Judges the picture at `file` (image `id`) and, when it is too large for the page, prepares
// it within max_side. Decodes under a decode permit unless the verdict is known and nothing
// needs making. A picture whose header no longer reads counts as damaged. Fails with NotFound
// when the file is gone, and with Cancelled when `stop` ends the decode.
Result<Prepared> prepare(const std::filesystem::path& file, std::string_view id,
                         std::uint32_t max_side, const std::function<bool()>& stop = {});

}  // namespace qn::analysis_picture
