#include "library/imaging.h"

#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
// After cstdio, which it needs.
#include <jerror.h>
#include <jpeglib.h>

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

void watch(VipsImage* image, const std::function<bool()>& stop) {
  // The pipeline runs while its sink pulls the pixels: each of its evaluation steps asks
  // whether to go on, and a kill ends the sink with an error.
  vips_image_set_progress(image, TRUE);
  g_signal_connect(image, "eval", G_CALLBACK(stop_when_asked),
                   const_cast<std::function<bool()>*>(&stop));
}

// The upright picture at exactly width x height: shrink-on-load, EXIF rotation and Lanczos3 in
// one pass. A truncated or damaged file fails here or when its pixels are pulled, never as a
// grey-filled picture: the option string reaches every loader, while the operation's own
// fail_on reaches only the shrink-on-load ones. Null on failure.
ImagePtr shrunk(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
  SourcePtr source = open_source(file);
  VipsImage* out = nullptr;
  if (!source ||
      vips_thumbnail_source(source.get(), &out, static_cast<int>(width), "height",
                            static_cast<int>(height), "size", VIPS_SIZE_FORCE, "fail_on",
                            VIPS_FAIL_ON_ERROR, "option_string", "fail_on=error", nullptr) != 0) {
    vips_error_clear();
    return nullptr;
  }
  return ImagePtr(out);
}

// The picture laid over opaque white as 8-bit RGB JPEG with no metadata (so no orientation
// tag); none when img is null or its pixels do not decode.
std::optional<std::string> white_jpeg(ImagePtr img, int quality,
                                      const std::function<bool()>& stop) {
  bool ok = img && apply(img, [](VipsImage* in, VipsImage** out) {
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
  if (ok && stop) watch(img.get(), stop);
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

// ---- libjpeg's own word on a JPEG's data ----

// A progressive JPEG keeps every coefficient of the picture while it decodes (about 3 bytes a
// pixel): a check that would take more is left undone rather than let a file take the memory.
constexpr long JPEG_CHECK_MEMORY = 512L << 20;

struct JpegErrors {
  jpeg_error_mgr pub;  // first: libjpeg hands this pointer to the handlers below
  std::jmp_buf jump;
  JpegData verdict = JpegData::Sound;
};

// The warnings libjpeg gives when picture data is lost; it goes on decoding past each of them.
bool lost_data_warning(int code) {
  switch (code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void jpeg_failed(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  errors->verdict = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE
                        ? JpegData::Unchecked
                        : JpegData::Damaged;
  std::longjmp(errors->jump, 1);
}

void jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0 || !lost_data_warning(cinfo->err->msg_code)) return;
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  errors->verdict = JpegData::Damaged;
  std::longjmp(errors->jump, 1);
}

// The decode, in a frame of its own that holds nothing a jump out of libjpeg could skip.
// Scaled to an eighth: libjpeg still reads every bit of the picture's data but barely
// transforms any. The end is read too: data left over before the end marker is lost data.
void decode_jpeg_for_check(jpeg_decompress_struct& cinfo, JpegErrors& errors, std::FILE* file,
                           const std::function<bool()>& stop) {
  if (setjmp(errors.jump)) return;
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = JPEG_CHECK_MEMORY;
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * cinfo.output_components, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (stop && stop()) {
      errors.verdict = JpegData::Unchecked;
      return;
    }
    jpeg_read_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_decompress(&cinfo);
}

// ---- the picture sent for analysis ----

struct Box {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A box of the stored picture (width x height) as it lies in the upright one.
Box upright_box(const Box& b, std::uint32_t width, std::uint32_t height, int orientation) {
  const std::uint32_t from_right = width - b.x - b.width;
  const std::uint32_t from_bottom = height - b.y - b.height;
  switch (orientation) {
    case 2:  // mirrored
      return {from_right, b.y, b.width, b.height};
    case 3:  // half a turn
      return {from_right, from_bottom, b.width, b.height};
    case 4:  // upside down
      return {b.x, from_bottom, b.width, b.height};
    case 5:  // mirrored about the diagonal
      return {b.y, b.x, b.height, b.width};
    case 6:  // a quarter turn clockwise
      return {from_bottom, b.x, b.height, b.width};
    case 7:  // mirrored about the other diagonal
      return {from_bottom, from_right, b.height, b.width};
    case 8:  // a quarter turn anticlockwise
      return {b.y, from_right, b.height, b.width};
    default:
      return b;
  }
}

// The first and last index of a one-row or one-column sum that is not zero; none when all are.
std::optional<std::pair<std::uint32_t, std::uint32_t>> nonzero_span(VipsImage* sums) {
  size_t len = 0;
  void* mem = vips_image_write_to_memory(sums, &len);
  if (!mem) return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(mem);
  const size_t n = len / sizeof(std::uint32_t);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> span;
  for (size_t i = 0; i < n; ++i) {
    if (values[i] == 0) continue;
    if (!span) span.emplace(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
    span->second = static_cast<std::uint32_t>(i);
  }
  g_free(mem);
  return span;
}

// What the transparency pass found: the part to send, in stored coordinates, or none to send
// the whole picture; failed when the picture does not decode.
struct Part {
  bool failed = false;
  std::optional<Box> box;
};

// One pass over the alpha band alone: a pixel shows when its alpha is at least one 8-bit step
// (the step a drawn picture keeps).
Part shown_part(const std::filesystem::path& file, std::uint32_t margin,
                const std::function<bool()>& stop) {
  SourcePtr source = open_source(file);
  ImagePtr img(source
                   ? vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                "fail_on", VIPS_FAIL_ON_ERROR, nullptr)
                   : nullptr);
  if (!img) return {true, {}};
  if (!vips_image_hasalpha(img.get())) return {};
  const int alpha = vips_image_get_bands(img.get()) - 1;
  const double one_step = vips_image_get_format(img.get()) == VIPS_FORMAT_USHORT ? 256 : 1;
  bool ok = apply(img, [&](VipsImage* in, VipsImage** out) {
    return vips_extract_band(in, out, alpha, nullptr);
  });
  ok =
      ok && apply(img, [&](VipsImage* in, VipsImage** out) {
        return vips_relational_const1(in, out, VIPS_OPERATION_RELATIONAL_MOREEQ, one_step, nullptr);
      });
  if (ok && stop) watch(img.get(), stop);
  VipsImage* columns = nullptr;
  VipsImage* rows = nullptr;
  if (!ok || vips_project(img.get(), &columns, &rows, nullptr) != 0) return {true, {}};
  ImagePtr column_sums(columns);
  ImagePtr row_sums(rows);
  for (ImagePtr* sums : {&column_sums, &row_sums}) {
    if (!apply(*sums, [](VipsImage* in, VipsImage** out) {
          return vips_cast(in, out, VIPS_FORMAT_UINT, nullptr);
        }))
      return {true, {}};
  }
  const auto across = nonzero_span(column_sums.get());
  const auto down = nonzero_span(row_sums.get());
  // Nothing shows, or only a line: the whole picture goes.
  if (!across || !down || across->first == across->second || down->first == down->second) return {};
  const auto width = static_cast<std::uint32_t>(vips_image_get_width(img.get()));
  const auto height = static_cast<std::uint32_t>(vips_image_get_height(img.get()));
  const std::uint32_t left = across->first > margin ? across->first - margin : 0;
  const std::uint32_t top = down->first > margin ? down->first - margin : 0;
  const std::uint32_t right =
      std::min<std::uint64_t>(width - 1, std::uint64_t{across->second} + margin);
  const std::uint32_t bottom =
      std::min<std::uint64_t>(height - 1, std::uint64_t{down->second} + margin);
  if (left == 0 && top == 0 && right == width - 1 && bottom == height - 1) return {};
  return {false, Box{left, top, right - left + 1, bottom - top + 1}};
}

// The part's size once it fits within max_side x max_side; a part that fits keeps its size.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t max_side) {
  if (width <= max_side && height <= max_side) return {width, height};
  return fit_inside(width, height, max_side);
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

JpegData check_jpeg_data(const std::filesystem::path& file, const std::function<bool()>& stop) {
  std::FILE* in = std::fopen(file.c_str(), "rbe");
  if (!in) return JpegData::Unchecked;
  unsigned char start[3] = {};
  const bool jpeg =
      std::fread(start, 1, 3, in) == 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
  JpegData verdict = JpegData::Unchecked;
  if (jpeg) {
    std::rewind(in);
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpeg_failed;
    errors.pub.emit_message = jpeg_message;
    errors.pub.output_message = [](j_common_ptr) {};
    decode_jpeg_for_check(cinfo, errors, in, stop);
    jpeg_destroy_decompress(&cinfo);
    verdict = errors.verdict;
  }
  std::fclose(in);
  return verdict;
}

bool decodes_whole(const std::filesystem::path& file) {
  if (!ensure_started()) return false;
  switch (check_jpeg_data(file)) {
    case JpegData::Sound:
      return true;
    case JpegData::Damaged:
      return false;
    case JpegData::Unchecked:
      break;
  }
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

std::optional<std::string> encode_analysis_jpeg(const std::filesystem::path& file,
                                                std::uint32_t max_side, std::uint32_t margin,
                                                int quality, const std::function<bool()>& stop) {
  if (!ensure_started() || max_side == 0) return std::nullopt;
  const auto header = read_header(file);
  if (!header) return std::nullopt;
  const Part part = shown_part(file, margin, stop);
  if (part.failed) {
    vips_error_clear();
    return std::nullopt;
  }
  const std::uint32_t width = header->upright_width();
  const std::uint32_t height = header->upright_height();
  if (!part.box) {
    const auto [w, h] = fit_within(width, height, max_side);
    return white_jpeg(shrunk(file, w, h), quality, stop);
  }
  const Box up = upright_box(*part.box, header->width, header->height, header->orientation);
  const auto fitted = fit_within(up.width, up.height, max_side);
  const std::uint32_t w = fitted.first;
  const std::uint32_t h = fitted.second;
  ImagePtr img;
  if (w < up.width || h < up.height) {
    // The whole picture shrunk so the part comes out at its size, then the part cut from it.
    const double scale = static_cast<double>(max_side) / std::max(up.width, up.height);
    auto scaled = [scale](std::uint32_t side) {
      return static_cast<std::uint32_t>(std::max(1L, std::lround(side * scale)));
    };
    const std::uint32_t whole_w = std::max(scaled(width), w);
    const std::uint32_t whole_h = std::max(scaled(height), h);
    const std::uint32_t left = std::min(scaled(up.x), whole_w - w);
    const std::uint32_t top = std::min(scaled(up.y), whole_h - h);
    img = shrunk(file, whole_w, whole_h);
    if (img && !apply(img, [&](VipsImage* in, VipsImage** out) {
          return vips_extract_area(in, out, static_cast<int>(left), static_cast<int>(top),
                                   static_cast<int>(w), static_cast<int>(h), nullptr);
        })) {
      img.reset();
    }
  } else {
    // The part keeps its size: cut from the picture as stored, then turned upright.
    SourcePtr source = open_source(file);
    img.reset(source
                  ? vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                               "fail_on", VIPS_FAIL_ON_ERROR, nullptr)
                  : nullptr);
    const Box& b = *part.box;
    bool ok =
        img && apply(img, [&](VipsImage* in, VipsImage** out) {
          return vips_extract_area(in, out, static_cast<int>(b.x), static_cast<int>(b.y),
                                   static_cast<int>(b.width), static_cast<int>(b.height), nullptr);
        });
    ok = ok && apply(img, [](VipsImage* in, VipsImage** out) {
           *out = vips_image_copy_memory(in);
           return *out ? 0 : -1;
         });
    ok = ok &&
         apply(img, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); });
    if (!ok) img.reset();
  }
  return white_jpeg(std::move(img), quality, stop);
}

std::optional<std::string> encode_thumbnail_jpeg(const std::filesystem::path& file,
                                                 std::uint32_t width, std::uint32_t height,
                                                 int quality, const std::function<bool()>& stop) {
  if (!ensure_started() || width == 0 || height == 0) return std::nullopt;
  return white_jpeg(shrunk(file, width, height), quality, stop);
}

}  // namespace qn::imaging
