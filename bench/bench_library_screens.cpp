// The vault screen in Chromium against the devserver on the 10k-image bench library: how long
// after the page is opened the first image cards show and the tag cloud shows. The library is
// the generated one of tests/kit, with one small picture per format and one thumbnail
// hard-linked under every image's stored paths; the measuring runs in
// bench/library_screens.mjs with playwright-core and Debian's Chromium.
//
//   bench_library_screens [images]      10k images unless given
#include <unistd.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "kit/library_generator.h"
#include "library/imaging.h"
#include "repositories/app_settings_repository.h"
#include "repositories/source_image_repository.h"

using namespace qn;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// A small grey-noise picture in the format its extension names.
void write_picture(const fs::path& path, int width, int height) {
  VipsImage* noise = nullptr;
  VipsImage* out = nullptr;
  if (vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 40.0, nullptr) ||
      vips_cast(noise, &out, VIPS_FORMAT_UCHAR, nullptr) ||
      vips_image_write_to_file(out, path.c_str(), nullptr)) {
    fail("picture " + path.string() + ": " + vips_error_buffer());
  }
  g_object_unref(out);
  g_object_unref(noise);
}

void link_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (!ec) fs::create_hard_link(from, to, ec);
  if (ec) fail("link " + to.string() + ": " + ec.message());
}

// Every live image gets its original and its thumbnail as one shared file each, so the
// start-up thumbnail backfill finds what it finds in a real library (nothing to make) and the
// cards show pictures, at the disk cost of a few small files.
void add_picture_files(const db::Connection& conn, const fs::path& data_dir) {
  if (!imaging::ensure_started()) fail("libvips does not start");
  const fs::path shared = data_dir.parent_path() / "shared-pictures";
  fs::create_directories(shared);
  const fs::path thumb = shared / "thumb.jpg";
  write_picture(thumb, 480, 360);
  auto images = SourceImageRepository::list_all(conn);
  if (!images.ok()) fail("images: " + images.error().text());
  for (const auto& image : images.value()) {
    const fs::path original =
        shared / ("original" + fs::path(image.image_local_path).extension().string());
    if (!fs::exists(original)) write_picture(original, 640, 480);
    link_file(original, data_dir / image.image_local_path);
    if (image.thumbnail_local_path) link_file(thumb, data_dir / *image.thumbnail_local_path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::LibraryOptions opts;
  if (argc > 1) opts.images = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  auto cached = bench::cached_library(opts);
  if (!cached.ok()) fail("library: " + cached.error().text());

  const fs::path root =
      fs::temp_directory_path() / ("qn-bench-screens-" + std::to_string(getpid()));
  const fs::path data_dir = root / "com.quillnook.app";
  fs::create_directories(data_dir);
  auto copied = bench::copy_library(cached.value(), (data_dir / "quillnook.db").string(), opts);
  if (!copied.ok()) fail("copy: " + copied.error().text());
  {
    auto conn = db::Connection::open((data_dir / "quillnook.db").string());
    if (!conn.ok()) fail("open: " + conn.error().text());
    // The first-run welcome would cover the vault.
    auto set = AppSettingsRepository::set(conn.value(), "has_completed_onboarding", "true");
    if (!set.ok()) fail("setting: " + set.error().text());
    add_picture_files(conn.value(), data_dir);
  }

  const fs::path exe = fs::canonical(fs::path(argv[0])).parent_path();
  const fs::path devserver = exe.parent_path() / "tools" / "devserver" / "quillnook-devserver";
  const fs::path source = QN_SOURCE_DIR;
  std::printf("library: %u live images, %u chunks, %u tag rows\n", copied.value().live_images,
              copied.value().chunks, copied.value().tag_rows);
  std::fflush(stdout);
  const std::string command = "node '" + (source / "bench" / "library_screens.mjs").string() +
                              "' '" + devserver.string() + "' '" + data_dir.string() + "' '" +
                              (source / "ui" / "dist").string() + "'";
  int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
}
