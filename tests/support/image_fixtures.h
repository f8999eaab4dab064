// Real pictures made with libvips inside the tests, and a way to read their pixels back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qn::test {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class ImageFormat { Png, Jpeg, Webp };

struct ImageSpec {
  int width = 64;
  int height = 64;
  bool alpha = false;        // write an alpha band
  bool grey = false;         // one grey band (the red channel of paint), plus alpha if asked
  bool sixteen_bit = false;  // PNG only: 16 bits per sample
  int orientation = 0;       // EXIF orientation to record; 0 writes none
  std::function<Rgba(int x, int y)> paint = [](int, int) { return Rgba{128, 128, 128, 255}; };
};

// Left half red, right half blue, as stored: after a turn the halves show where it went.
ImageSpec red_blue_halves(int width, int height, int orientation = 0);
bool is_red(Rgba p);
bool is_blue(Rgba p);

// Encodes the picture in the given format at path (any extension), making parent folders.
void write_image(const std::filesystem::path& path, ImageFormat format, const ImageSpec& spec);

// A picture of one flat grey, width x height with the given bands, saved straight from
// libvips without holding its pixels: how the tests make huge pictures (decompression bombs)
// that are small on disk.
void write_flat_image(const std::filesystem::path& path, ImageFormat format, int width, int height,
                      int bands = 1);

// Pictures whose header reads but whose data is damaged, each as the web view may still show it:
// a PNG whose first IDAT chunk fails its checksum, a JPEG cut short, and a JPEG with a stretch
// of its picture data missing mid-file (libjpeg: "Corrupt JPEG data: premature end of data
// segment"). Busy pictures, so the data is long enough to damage in the middle.
enum class Damage { PngChecksum, JpegCutShort, JpegCorruptMidFile };
void write_damaged_image(const std::filesystem::path& path, Damage damage, int width, int height);

bool is_white(Rgba p);

// The cases the analysis's picture preparation is held to at 768 px, wherever it runs (the
// page, its worker, the back end): a photo fitted, a transparent border cut 24 px out from its
// content, a quarter turn, and a picture with nothing showing kept whole on white.
struct PreparationProbe {
  int x, y;
  bool (*holds)(Rgba);
  const char* what;
};
struct PreparationCase {
  const char* name;
  ImageFormat format;
  ImageSpec spec;
  int width, height;  // of the picture sent
  std::vector<PreparationProbe> probes;
};
std::vector<PreparationCase> preparation_cases();

struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 0;
  bool eight_bit = false;
  std::vector<std::uint8_t> data;  // width * height * bands, 8-bit pictures only
  Rgba at(int x, int y) const;
};

// Decodes a picture as stored (no rotation applied); none when libvips cannot read it.
std::optional<Pixels> read_pixels(const std::filesystem::path& path);

// Whether a JPEG file carries an EXIF block (APP1 "Exif").
bool jpeg_has_exif(const std::filesystem::path& path);

}  // namespace qn::test
