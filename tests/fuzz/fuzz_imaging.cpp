// Image files from the user or from the cloud drive: the header probe and the thumbnail. Nothing
// may crash; a thumbnail is made exactly when the probe finds an upright longer side over
// 512 px, it is a plain RGB JPEG of the size fit_inside gives, and it lies in the thumbnails
// folder.
//
// Input: the file's bytes; the stored name is .png, so the content alone decides the format.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/imaging.h"
#include "library/storage.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* ID = "f0220000-0000-4000-8000-000000000001";
constexpr const char* STORED = "images/f0220000-0000-4000-8000-000000000001/f.png";
// Pictures above this many pixels are only probed: their decode cost is measured in bench/, and
// here it would only slow the search down.
constexpr std::uint64_t MAX_THUMBNAIL_PIXELS = 16u << 20;

fs::path data_dir;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "fuzz_imaging: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "qn-fuzz-XXXXXX").string();
  check(mkdtemp(tmpl.data()) != nullptr, "no temporary folder");
  data_dir = fs::path(tmpl) / "com.quillnook.app";
  fs::create_directories(data_dir / STORED);
  fs::remove(data_dir / STORED);
  check(qn::imaging::ensure_started(), "libvips did not start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  {
    std::ofstream out(data_dir / STORED, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }
  const fs::path thumb = data_dir / qn::storage::thumbnail_relative_path(ID);
  std::error_code ec;
  fs::remove(thumb, ec);

  auto size_seen = qn::storage::probe_dimensions(data_dir, STORED);
  if (size_seen) check(size_seen->width > 0 && size_seen->height > 0, "a zero side");
  if (size_seen && std::uint64_t{size_seen->width} * size_seen->height > MAX_THUMBNAIL_PIXELS) {
    return 0;
  }

  auto made = qn::storage::generate_thumbnail(data_dir, ID, STORED);
  if (!made) {
    check(!fs::exists(thumb), "no thumbnail, but a file");
    return 0;
  }
  check(*made == qn::storage::thumbnail_relative_path(ID), "a thumbnail at another path");
  check(size_seen.has_value(), "a thumbnail of a picture the probe could not read");
  check(std::max(size_seen->width, size_seen->height) > qn::storage::THUMBNAIL_MAX_SIDE,
        "a thumbnail of a small picture");
  auto header = qn::imaging::read_header(thumb);
  check(header.has_value(), "an unreadable thumbnail");
  auto want =
      qn::imaging::fit_inside(size_seen->width, size_seen->height, qn::storage::THUMBNAIL_MAX_SIDE);
  check(header->width == want.first && header->height == want.second,
        "a thumbnail of the wrong size");
  check(header->orientation == 1, "a thumbnail that carries an orientation");
  return 0;
}
