#include "library/imaging.h"

#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "library/decode_gate.h"

namespace qn::imaging {
namespace {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
using SourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;

bool start_vips() {
  if (VIPS_INIT("quillnook") != 0) {
    std::fprintf(stderr, "image library failed to start: %s\n", vips_error_buffer());
    vips_error_clear();
    return false;
  }
  // A replaced file must never come back as the cached pixels of its predecessor.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  // No run-time generated vector code: the code generator's executable memory is not safe
  // to allocate and free from several threads at once, and with no operation cache every
  // thumbnail compiles its programs anew, so parallel imports corrupted the process's memory.
  vips_vector_set_enabled(FALSE);
  // The decode gate lets two pictures decode at once: each gets its share of the cores, so
  // together they use the machine without a pile of worker threads (and their memory).
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  vips_concurrency_set(static_cast<int>(std::max<std::size_t>(1, cores / DecodeGate::PERMITS)));
  // libvips also reads SVG, PDF, TIFF, HEIF and more (some through large outside libraries);
  // a file renamed .png must not reach any of them.
  vips_operation_block_set("VipsForeignLoad", TRUE);
  vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
  vips_operation_block_set("VipsForeignLoadPng", FALSE);
  vips_operation_block_set("VipsForeignLoadWebp", FALSE);
  // Damaged files are expected input: their warnings would only clutter standard error, and
  // the callers log what a missing thumbnail means.
  g_log_set_handler(
      "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  return true;
}

// A source reads the file by its exact name; a name given to vips_image_new_from_file would
// be parsed for "[option]" suffixes.
SourcePtr open_source(const std::filesystem::path& file) {
  return SourcePtr(vips_source_new_from_file(file.c_str()));
}

// Loads the header only; pixels are decoded, in strips, when something pulls them.
ImagePtr open_image(VipsSource* source) {
  return ImagePtr(
      vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
}

// Chains one step: replaces img with the step's output, or fails.
template <typename Step>
bool apply(ImagePtr& img, Step step) {
  VipsImage* out = nullptr;
  if (step(img.get(), &out) != 0) return false;
  img.reset(out);
  return true;
}

void stop_when_asked(VipsImage* image, VipsProgress*, gpointer stop) {
  if ((*static_cast<const std::function<bool()>*>(stop))()) vips_image_set_kill(image, TRUE);
}

}  // namespace

bool ensure_started() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = start_vips(); });
  return started;
}

std::optional<ImageHeader> read_header(const std::filesystem::path& file) {
  if (!ensure_started()) return std::nullopt;
  SourcePtr source = open_source(file);
  ImagePtr img = source ? open_image(source.get()) : nullptr;
  if (!img) {
    vips_error_clear();
    return std::nullopt;
  }
  int w = vips_image_get_width(img.get());
  int h = vips_image_get_height(img.get());
  if (w <= 0 || h <= 0) return std::nullopt;
  ImageHeader header;
  header.width = static_cast<std::uint32_t>(w);
  header.height = static_cast<std::uint32_t>(h);
  // Out-of-range or unreadable orientations count as upright.
  header.orientation = vips_image_get_orientation(img.get());
  return header;
}

bool decodes_whole(const std::filesystem::path& file) {
  if (!ensure_started()) return false;
  SourcePtr source = open_source(file);
  // As for the thumbnail: a truncated or damaged file fails, never as grey-filled pixels.
  ImagePtr img(source
                   ? vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                "fail_on", VIPS_FAIL_ON_ERROR, nullptr)
                   : nullptr);
  double average = 0;
  if (!img || vips_avg(img.get(), &average, nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  return true;
}

std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side) {
  const std::uint64_t longer = std::max(width, height);
  if (longer == 0) return {0, 0};
  auto scale = [&](std::uint64_t side) {
    // Nearest whole pixel, halves rounding up, never below 1.
    std::uint64_t v = (side * max_side * 2 + longer) / (2 * longer);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 1));
  };
  if (width >= height) return {max_side, scale(height)};
  return {scale(width), max_side};
}

std::optional<std::string> encode_thumbnail_jpeg(const std::filesystem::path& file,
                                                 std::uint32_t width, std::uint32_t height,
                                                 int quality, const std::function<bool()>& stop) {
  if (!ensure_started() || width == 0 || height == 0) return std::nullopt;
  SourcePtr source = open_source(file);
  if (!source) {
    vips_error_clear();
    return std::nullopt;
  }
  // Shrink-on-load, EXIF rotation and Lanczos3 in one pass; the exact target size keeps the
  // short side at fit_inside's rounding. A truncated or damaged file fails here or
  // when its pixels are pulled, never as a grey-filled picture: the option string reaches
  // every loader, while the operation's own fail_on reaches only the shrink-on-load ones.
  ImagePtr img;
  {
    VipsImage* out = nullptr;
    if (vips_thumbnail_source(source.get(), &out, static_cast<int>(width), "height",
                              static_cast<int>(height), "size", VIPS_SIZE_FORCE, "fail_on",
                              VIPS_FAIL_ON_ERROR, "option_string", "fail_on=error", nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
    img.reset(out);
  }
  bool ok = apply(img, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (ok && vips_image_hasalpha(img.get())) {
    // Source-over onto opaque white: transparent pixels turn white. The sRGB conversion above
    // has made 16-bit pictures 8-bit, so white is 255.
    ok = apply(img, [](VipsImage* in, VipsImage** out) {
      VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
      int r = vips_flatten(in, out, "background", white, nullptr);
      vips_area_unref(VIPS_AREA(white));
      return r;
    });
  }
  if (ok && vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
    ok = apply(img,
               [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  }
  if (ok && vips_image_get_bands(img.get()) > 3) {
    ok = apply(img, [](VipsImage* in, VipsImage** out) {
      return vips_extract_band(in, out, 0, "n", 3, nullptr);
    });
  }
  if (ok && stop) {
    // The pipeline runs while the JPEG is written: each of its evaluation steps asks whether to
    // go on, and a kill ends the write with an error.
    vips_image_set_progress(img.get(), TRUE);
    g_signal_connect(img.get(), "eval", G_CALLBACK(stop_when_asked),
                     const_cast<std::function<bool()>*>(&stop));
  }
  void* buf = nullptr;
  size_t len = 0;
  if (!ok || vips_jpegsave_buffer(img.get(), &buf, &len, "Q", quality, "strip", TRUE, "interlace",
                                  FALSE, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::string bytes(static_cast<const char*>(buf), len);
  g_free(buf);
  return bytes;
}

}  // namespace qn::imaging
