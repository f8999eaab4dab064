// Reading and shrinking pictures with libvips. Only the JPEG, PNG and WebP loaders may run;
// every other format libvips knows is refused, whatever the file is named.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qn::imaging {

struct ImageHeader {
  std::uint32_t width = 0;   // as stored in the file
  std::uint32_t height = 0;  // as stored in the file
  int orientation = 1;       // EXIF orientation 1..8; 1 when absent or unreadable

  // EXIF 5 to 8 turn the picture by a quarter turn, so the displayed sides swap.
  bool quarter_turn() const { return orientation >= 5 && orientation <= 8; }
  std::uint32_t upright_width() const { return quarter_turn() ? height : width; }
  std::uint32_t upright_height() const { return quarter_turn() ? width : height; }
};

// Starts libvips once per process (thread-safe); false when it cannot start.
bool ensure_started();

// Format, size and EXIF orientation from the header, without decoding pixels.
std::optional<ImageHeader> read_header(const std::filesystem::path& file);

// Whether every pixel of the picture decodes (a truncated or damaged file does not, nor a JPEG
// over which libjpeg warns of corrupt data).
bool decodes_whole(const std::filesystem::path& file);

// What libjpeg's own decode says of a JPEG's picture data. libjpeg decodes a JPEG whose data is
// cut or corrupt to the end, filling what it lost with grey, and only warns; libvips passes such
// a picture as whole. Damaged: a "Corrupt JPEG data" warning, a premature end, or a decode
// error past the header. Unchecked: not a JPEG, a stop asked for, or a picture whose check
// would need more memory than it is given (a huge progressive JPEG).
enum class JpegData { Sound, Damaged, Unchecked };
JpegData check_jpeg_data(const std::filesystem::path& file, const std::function<bool()>& stop = {});

// The upright size scaled so its longer side is max_side, the other side rounded to the
// nearest pixel and at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side);

// The picture as a vision model is sent it: upright; for a picture with an alpha band, cut to
// the box of its pixels that are not transparent widened by `margin` px on each side (no cut
// when nothing or only one row or column shows, or when the widened box is the whole picture);
// fitted within max_side x max_side, halves rounding up, kept at its size when it fits; laid
// over opaque white and encoded as 8-bit RGB JPEG. None when the picture does not decode whole.
// Decodes in strips: a picture of billions of pixels needs no more memory than a small one.
std::optional<std::string> encode_analysis_jpeg(const std::filesystem::path& file,
                                                std::uint32_t max_side, std::uint32_t margin,
                                                int quality,
                                                const std::function<bool()>& stop = {});

// Decodes the picture, turns it upright, scales it to width x height (the upright size from
// fit_inside) with Lanczos3, lays it over opaque white and encodes 8-bit RGB JPEG with no
// metadata (so no orientation tag). None when the picture cannot be fully decoded (a
// truncated file included).
// `stop`, when given, is asked as the pixels are pulled; true ends the decode with none.
std::optional<std::string> encode_thumbnail_jpeg(const std::filesystem::path& file,
                                                 std::uint32_t width, std::uint32_t height,
                                                 int quality,
                                                 const std::function<bool()>& stop = {});

}  // namespace qn::imaging
