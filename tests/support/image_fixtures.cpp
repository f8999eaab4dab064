#include "support/image_fixtures.h"

#include <vips/vips.h>

#include <cstring>
#include <stdexcept>

#include "library/imaging.h"
#include "support/test_support.h"

namespace qn::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
  std::string msg = what + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(msg);
}

}  // namespace

ImageSpec red_blue_halves(int width, int height, int orientation) {
  ImageSpec s;
  s.width = width;
  s.height = height;
  s.orientation = orientation;
  s.paint = [width](int x, int) {
    return x < width / 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
  };
  return s;
}

bool is_red(Rgba p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool is_blue(Rgba p) { return p.b > 200 && p.r < 60 && p.g < 60; }
bool is_white(Rgba p) { return p.r > 245 && p.g > 245 && p.b > 245; }

std::vector<PreparationCase> preparation_cases() {
  ImageSpec photo;  // a gradient, so the encoder has something to keep
  photo.width = 4000;
  photo.height = 3000;
  photo.paint = [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 255 / 4000),
                static_cast<std::uint8_t>(y * 255 / 3000), 96, 255};
  };
  ImageSpec border;  // opaque red in columns 500-899 and rows 600-999, transparent around
  border.width = border.height = 2000;
  border.alpha = true;
  border.paint = [](int x, int y) {
    bool in = x >= 500 && x < 900 && y >= 600 && y < 1000;
    return in ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0};
  };
  ImageSpec clear;
  clear.width = 100;
  clear.height = 80;
  clear.alpha = true;
  clear.paint = [](int, int) { return Rgba{0, 0, 0, 0}; };
  return {
      {"photo.jpg", ImageFormat::Jpeg, photo, 768, 576, {}},
      // Cut to columns 476-923 and rows 576-1023: the content starts 24 px in.
      {"border.png",
       ImageFormat::Png,
       border,
       448,
       448,
       {{10, 10, is_white, "white margin"},
        {30, 30, is_red, "red content"},
        {437, 437, is_white, "white margin"},
        {417, 417, is_red, "red content"}}},
      // Stored left red and right blue, to be turned a quarter clockwise: red on top.
      {"turned.jpg",
       ImageFormat::Jpeg,
       red_blue_halves(300, 200, 6),
       200,
       300,
       {{100, 40, is_red, "red top"}, {100, 260, is_blue, "blue bottom"}}},
      {"clear.png",
       ImageFormat::Png,
       clear,
       100,
       80,
       {{0, 0, is_white, "white"}, {50, 40, is_white, "white"}, {99, 79, is_white, "white"}}},
  };
}

void write_image(const std::filesystem::path& path, ImageFormat format, const ImageSpec& spec) {
  if (!imaging::ensure_started()) throw std::runtime_error("libvips did not start");
  const int colour_bands = spec.grey ? 1 : 3;
  const int bands = colour_bands + (spec.alpha ? 1 : 0);
  const bool wide = spec.sixteen_bit;
  const size_t sample = wide ? 2 : 1;
  std::vector<std::uint8_t> buf(static_cast<size_t>(spec.width) * spec.height * bands * sample);
  size_t i = 0;
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      Rgba p = spec.paint(x, y);
      std::uint8_t vals[4] = {p.r, p.g, p.b, p.a};
      std::uint8_t out[4];
      int n = 0;
      for (int c = 0; c < colour_bands; ++c) out[n++] = vals[c];
      if (spec.alpha) out[n++] = p.a;
      for (int c = 0; c < n; ++c) {
        if (wide) {
          std::uint16_t v = static_cast<std::uint16_t>(out[c] * 257);
          std::memcpy(&buf[i], &v, 2);
          i += 2;
        } else {
          buf[i++] = out[c];
        }
      }
    }
  }
  VipsImage* img =
      vips_image_new_from_memory_copy(buf.data(), buf.size(), spec.width, spec.height, bands,
                                      wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  if (!img) fail("new_from_memory");
  img->Type = spec.grey ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                        : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  if (spec.orientation) vips_image_set_int(img, VIPS_META_ORIENTATION, spec.orientation);

  std::filesystem::create_directories(path.parent_path());
  void* bytes = nullptr;
  size_t len = 0;
  int r = 0;
  switch (format) {
    case ImageFormat::Png:
      r = vips_pngsave_buffer(img, &bytes, &len, "bitdepth", wide ? 16 : 8, nullptr);
      break;
    case ImageFormat::Jpeg:
      r = vips_jpegsave_buffer(img, &bytes, &len, "Q", 92, nullptr);
      break;
    case ImageFormat::Webp:
      r = vips_webpsave_buffer(img, &bytes, &len, "Q", 92, nullptr);
      break;
  }
  g_object_unref(img);
  if (r != 0) fail("save " + path.string());
  write_file(path, std::string(static_cast<const char*>(bytes), len));
  g_free(bytes);
}

void write_flat_image(const std::filesystem::path& path, ImageFormat format, int width, int height,
                      int bands) {
  if (!imaging::ensure_started()) throw std::runtime_error("libvips did not start");
  VipsImage* black = nullptr;
  if (vips_black(&black, width, height, "bands", bands, nullptr) != 0) fail("black");
  VipsImage* grey = nullptr;
  int r = vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr);
  g_object_unref(black);
  if (r != 0) fail("linear");
  std::filesystem::create_directories(path.parent_path());
  switch (format) {
    case ImageFormat::Png:
      r = vips_pngsave(grey, path.c_str(), "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_NONE,
                       nullptr);
      break;
    case ImageFormat::Jpeg:
      r = vips_jpegsave(grey, path.c_str(), "Q", 50, nullptr);
      break;
    case ImageFormat::Webp:
      r = vips_webpsave(grey, path.c_str(), "Q", 50, nullptr);
      break;
  }
  g_object_unref(grey);
  if (r != 0) fail("save " + path.string());
}

void write_damaged_image(const std::filesystem::path& path, Damage damage, int width, int height) {
  ImageSpec spec;
  spec.width = width;
  spec.height = height;
  spec.paint = [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                static_cast<std::uint8_t>(y * 3), 255};
  };
  const bool png = damage == Damage::PngChecksum;
  write_image(path, png ? ImageFormat::Png : ImageFormat::Jpeg, spec);
  std::string bytes = read_file(path);
  auto fail_on = [&](bool bad, const char* what) {
    if (bad) throw std::runtime_error(std::string(what) + " in " + path.string());
  };
  switch (damage) {
    case Damage::PngChecksum: {
      // Chunks after the 8-byte signature: length, type, data, CRC. Flip the first IDAT's CRC.
      size_t at = 8;
      while (at + 8 <= bytes.size() && bytes.compare(at + 4, 4, "IDAT") != 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        at += 12 + ((size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3]);
      }
      fail_on(at + 8 > bytes.size(), "no IDAT chunk");
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
      const size_t length =
          (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
      bytes[at + 8 + length] = static_cast<char>(bytes[at + 8 + length] ^ 0xFF);
      break;
    }
    case Damage::JpegCutShort:
      bytes.resize(bytes.size() / 2);
      break;
    case Damage::JpegCorruptMidFile: {
      // A twentieth of the scan's data taken out of its middle; the end marker stays.
      const size_t scan = bytes.find("\xFF\xDA");
      fail_on(scan == std::string::npos, "no scan");
      const size_t middle = (scan + bytes.size()) / 2;
      bytes.erase(middle, (bytes.size() - scan) / 20);
      break;
    }
  }
  write_file(path, bytes);
}

Rgba Pixels::at(int x, int y) const {
  const std::uint8_t* p = &data[(static_cast<size_t>(y) * width + x) * bands];
  if (bands < 3) return {p[0], p[0], p[0], bands == 2 ? p[1] : std::uint8_t{255}};
  return {p[0], p[1], p[2], bands == 4 ? p[3] : std::uint8_t{255}};
}

std::optional<Pixels> read_pixels(const std::filesystem::path& path) {
  if (!imaging::ensure_started()) return std::nullopt;
  VipsImage* img = vips_image_new_from_file(path.c_str(), nullptr);
  if (!img) {
    vips_error_clear();
    return std::nullopt;
  }
  Pixels px;
  px.width = vips_image_get_width(img);
  px.height = vips_image_get_height(img);
  px.bands = vips_image_get_bands(img);
  px.eight_bit = vips_image_get_format(img) == VIPS_FORMAT_UCHAR;
  if (px.eight_bit) {
    size_t len = 0;
    void* mem = vips_image_write_to_memory(img, &len);
    if (!mem) {
      g_object_unref(img);
      vips_error_clear();
      return std::nullopt;
    }
    px.data.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + len);
    g_free(mem);
  }
  g_object_unref(img);
  return px;
}

bool jpeg_has_exif(const std::filesystem::path& path) {
  std::string bytes = read_file(path);
  // Walk the marker segments before the image data: APP1 whose payload starts "Exif\0\0".
  size_t i = 2;
  while (i + 4 <= bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xFF) {
    unsigned char marker = static_cast<unsigned char>(bytes[i + 1]);
    if (marker == 0xDA) break;  // start of scan
    size_t len =
        (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    if (marker == 0xE1 && bytes.compare(i + 4, 6, std::string("Exif\0\0", 6)) == 0) return true;
    i += 2 + len;
  }
  return false;
}

}  // namespace qn::test
