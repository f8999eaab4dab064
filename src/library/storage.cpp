#include "library/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "base/encoding.h"
#include "base/test_hooks.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "library/imaging.h"

namespace qn::storage {
namespace fs = std::filesystem;

namespace {

using encoding::ascii_lower;
using encoding::iequals_ascii;

// Whether child lies inside base (both canonical), base itself excluded.
bool lies_under(const fs::path& base, const fs::path& child) {
  auto b = base.begin();
  auto c = child.begin();
  for (; b != base.end(); ++b, ++c) {
    if (c == child.end() || *b != *c) return false;
  }
  return c != child.end();
}

// The name after the last "." of a file name; none without a dot or when the only dot leads.
std::optional<std::string> file_extension(const fs::path& source) {
  std::string name = source.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

AppError io_error(const std::error_code& ec) { return AppError::io_errno(ec.value()); }

std::atomic<bool> g_leftovers_pending{false};

// Removes a file this process made as the undo of a failed step; false, and noted for the next
// start, when it stays.
bool undo_file(const fs::path& path) {
  std::error_code ec;
  if (!test_hooks::fails(UNDO_POINT)) {
    fs::remove(path, ec);
    if (!ec) return true;
  }
  g_leftovers_pending = true;
  return false;
}

// Creates a folder (and those above it with `parents`); nothing when it is there already.
void create_folder(const fs::path& dir, bool parents, std::error_code& ec) {
  if (test_hooks::fails(CREATE_FOLDER_POINT)) {
    ec = std::make_error_code(std::errc::permission_denied);
    return;
  }
  if (parents) {
    fs::create_directories(dir, ec);
  } else {
    fs::create_directory(dir, ec);
  }
}

AppError escapes_data_dir() {
  return AppError::invalid_path("resolved image path escapes the app data directory");
}

// Creates <app_data_dir>/<area>/<id> and answers its canonical path, refusing (before anything
// is written in it) a folder that leads out of the app data directory through a link.
Result<fs::path> prepare_item_dir(const fs::path& app_data_dir, std::string_view area,
                                  std::string_view id) {
  std::error_code ec;
  const fs::path area_dir = app_data_dir / area;
  create_folder(area_dir, true, ec);
  if (ec) return io_error(ec);
  fs::path data = fs::canonical(app_data_dir, ec);
  if (ec) return io_error(ec);
  fs::path area_real = fs::canonical(area_dir, ec);
  if (ec) return io_error(ec);
  if (!lies_under(data, area_real)) return escapes_data_dir();
  const fs::path item_dir = area_dir / id;
  create_folder(item_dir, false, ec);
  if (ec) return io_error(ec);
  fs::path item_real = fs::canonical(item_dir, ec);
  if (ec) return io_error(ec);
  if (!lies_under(data, item_real)) return escapes_data_dir();
  return item_real;
}

// Writes a file beside its final name and renames it into place: a link at the final name is
// replaced rather than written through, and a reader never sees a half-written file.
Status publish_file(const fs::path& dir, const std::string& name,
                    const std::function<Status(const fs::path& temp)>& write) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path temp;
  for (int attempt = 0;; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    temp = dir / ("." + name + ".tmp-" + suffix);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(temp, ec))) break;
    if (attempt > 16) return AppError::io_errno(EEXIST, temp.string());
  }
  Status written = write(temp);
  std::error_code ec;
  if (written.ok() && test_hooks::fails(RENAME_POINT))
    ec = std::make_error_code(std::errc::io_error);
  if (written.ok() && !ec) fs::rename(temp, dir / name, ec);
  if (!written.ok() || ec) {
    undo_file(temp);
    if (!written.ok()) return written;
    return io_error(ec);
  }
  return {};
}

// Creates a new file (never through a link) and hands its descriptor to `fill`.
Status write_exclusive(const fs::path& path, const std::function<Status(int fd)>& fill) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return AppError::io_errno(errno);
  Status filled = test_hooks::fails(WRITE_POINT) ? AppError::io_errno(ENOSPC) : fill(fd);
  if (::close(fd) != 0 && filled.ok()) return AppError::io_errno(errno);
  return filled;
}

Status write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AppError::io_errno(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return {};
}

// Copies the whole of `in` to `out` a block at a time, in the kernel where it can.
Status copy_fd(int in, int out) {
  constexpr size_t BLOCK = 1 << 20;
  std::uint64_t copied = 0;
  bool in_kernel = true;
  std::vector<std::uint8_t> buffer;
  while (true) {
    ssize_t n;
    if (in_kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, BLOCK, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(BLOCK);
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0) QN_CHECK(write_all(out, buffer.data(), static_cast<size_t>(n)));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io_errno(errno);
    if (n == 0) return {};
    copied += static_cast<std::uint64_t>(n);
    test_hooks::reach(COPY_BLOCK_POINT, copied);
  }
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether a file's first bytes open a picture of an allowed format: PNG, JPEG or WebP. The name
// is no proof: a text file given a picture's name must never be stored as one.
bool starts_like_allowed_picture(int fd) {
  std::uint8_t head[12] = {};
  ssize_t n;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(head), static_cast<size_t>(n));
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return true;
  if (bytes.starts_with("\xff\xd8\xff")) return true;
  return bytes.size() == 12 && bytes.starts_with("RIFF") && bytes.substr(8) == "WEBP";
}

// Opens a picture to import. Anything but a regular file (a folder, a FIFO, a device, a link to
// one) is refused at once: reading it would fail late, never end, or never start.
Status open_source_file(const fs::path& source, Fd& out) {
  out.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (out.fd < 0) return AppError::io_errno(errno);
  struct stat st {};
  if (::fstat(out.fd, &st) != 0) return AppError::io_errno(errno);
  if (!S_ISREG(st.st_mode)) {
    return AppError::invalid_path("not a regular file: " + utf8::to_valid(source.string()));
  }
  return {};
}

// The stored form of a file inside the app data directory: canonical, relative, "/"-separated.
Result<std::string> relative_to_data_dir(const fs::path& app_data_dir, const fs::path& file) {
  std::error_code ec;
  fs::path file_real = fs::canonical(file, ec);
  if (ec) return io_error(ec);
  fs::path data = fs::canonical(app_data_dir, ec);
  if (ec) return io_error(ec);
  if (!lies_under(data, file_real)) return escapes_data_dir();
  fs::path rel = file_real.lexically_relative(data);
  if (rel.empty()) return AppError::invalid_path("failed to compute relative image path");
  return utf8::to_valid(rel.generic_string());
}

}  // namespace

bool is_allowed_extension(std::string_view extension) {
  return std::ranges::any_of(ALLOWED_EXTENSIONS, [&](std::string_view allowed) {
    return iequals_ascii(extension, allowed);
  });
}

std::string image_relative_path(std::string_view id, std::string_view extension) {
  std::string out(IMAGES_DIR);
  out.append("/").append(id).append("/").append(id).append(".").append(extension);
  return out;
}

std::string thumbnail_relative_path(std::string_view id) {
  std::string out(THUMBNAILS_DIR);
  out.append("/").append(id).append("/").append(id).append(".jpg");
  return out;
}

std::optional<fs::path> resolve_image_path(const fs::path& app_data_dir, std::string_view stored) {
  auto rel = join_relative_storage_path(stored);
  if (rel.ok()) return app_data_dir / *rel;
  fs::path as_given(stored);
  if (as_given.is_absolute()) return as_given;
  return std::nullopt;
}

bool stored_file_exists(const fs::path& app_data_dir, std::string_view stored) {
  auto rel = join_relative_storage_path(stored);
  if (!rel.ok()) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(app_data_dir / *rel, ec));
}

namespace {

// Publishes images/<id>/<id>.<extension> through `fill` and answers its stored path; a file that
// turns out to lie outside the app data directory is removed again.
Result<std::string> store_image(const fs::path& app_data_dir, std::string_view id,
                                std::string_view extension,
                                const std::function<Status(int fd)>& fill) {
  QN_TRY(fs::path dir, prepare_item_dir(app_data_dir, IMAGES_DIR, id));
  const std::string name = std::string(id) + "." + std::string(extension);
  QN_CHECK(
      publish_file(dir, name, [&](const fs::path& temp) { return write_exclusive(temp, fill); }));
  auto stored = relative_to_data_dir(app_data_dir, dir / name);
  if (!stored.ok() && stored.error().kind() == ErrorKind::InvalidPath) {
    std::error_code ignored;
    fs::remove(dir / name, ignored);
  }
  return stored;
}

}  // namespace

Result<std::string> import_image(const fs::path& app_data_dir, std::string_view id,
                                 const fs::path& source) {
  auto ext = file_extension(source);
  if (!ext || !utf8::is_valid(*ext)) return AppError::invalid_path("missing file extension");
  for (char& c : *ext) c = ascii_lower(c);
  if (!is_uuid(id)) return AppError::invalid_path("owner id is not a valid identifier");
  if (!is_allowed_extension(*ext)) {
    return AppError::invalid_path("unsupported image extension: " + *ext);
  }
  Fd in;
  QN_CHECK(open_source_file(source, in));
  const std::string named = "\"" + utf8::to_valid(source.filename().string()) + "\"";
  if (!starts_like_allowed_picture(in.fd)) {
    return AppError::invalid_input(named +
                                   " is not an image: its contents are not a PNG, JPEG or WebP "
                                   "picture");
  }
  // The first bytes prove nothing of the rest: the header must decode, through the same
  // loaders the thumbnail uses. A picture small enough to need no thumbnail is decoded whole,
  // since nothing would ever find its damage later; a larger one is found out by its thumbnail.
  auto header = imaging::read_header(source);
  if (!header) {
    return AppError::invalid_input(named +
                                   " is not an image: its contents do not decode as a PNG, JPEG "
                                   "or WebP picture");
  }
  if (std::max(header->width, header->height) <= THUMBNAIL_MAX_SIDE &&
      !imaging::decodes_whole(source)) {
    return AppError::invalid_input(named +
                                   " is not an image: its picture data is damaged or cut short");
  }
  QN_TRY(fs::path dir, prepare_item_dir(app_data_dir, IMAGES_DIR, id));
  // The mark goes down before the first byte of the copy, so a copy cut off at any point is one
  // the sweep can tell from a picture whose row the database lost.
  const fs::path mark = dir / import_mark_name(id);
  int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return AppError::io_errno(errno);
  ::close(fd);
  auto stored = store_image(app_data_dir, id, *ext, [&](int out) { return copy_fd(in.fd, out); });
  if (!stored.ok()) end_import(app_data_dir, id);
  return stored;
}

std::string import_mark_name(std::string_view id) {
  return "." + std::string(id) + std::string(IMPORT_MARK_SUFFIX);
}

void end_import(const fs::path& app_data_dir, std::string_view id) {
  std::error_code ec;
  fs::remove(app_data_dir / IMAGES_DIR / id / import_mark_name(id), ec);
}

Result<std::string> store_image_bytes(const fs::path& app_data_dir, std::string_view id,
                                      std::string_view extension,
                                      std::span<const std::uint8_t> bytes) {
  if (!is_uuid(id)) return AppError::invalid_path("owner id is not a valid identifier");
  return store_image(app_data_dir, id, extension,
                     [&](int out) { return write_all(out, bytes.data(), bytes.size()); });
}

std::optional<std::uint32_t> file_size_bytes(const fs::path& app_data_dir,
                                             std::string_view stored) {
  auto path = resolve_image_path(app_data_dir, stored);
  if (!path) return std::nullopt;
  std::error_code ec;
  std::uintmax_t size = fs::file_size(*path, ec);
  if (ec || size > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(size);
}

std::optional<ProbedImage> probe_image(const fs::path& app_data_dir, std::string_view stored) {
  auto path = resolve_image_path(app_data_dir, stored);
  if (!path) return std::nullopt;
  auto header = imaging::read_header(*path);
  if (!header) return std::nullopt;
  return ProbedImage{{header->upright_width(), header->upright_height()}, header->orientation};
}

std::optional<Dimensions> probe_dimensions(const fs::path& app_data_dir, std::string_view stored) {
  auto probed = probe_image(app_data_dir, stored);
  if (!probed) return std::nullopt;
  return probed->upright;
}

RenderedThumbnail render_thumbnail(const fs::path& app_data_dir, std::string_view id,
                                   std::string_view image_local_path,
                                   const std::function<bool()>& stop) {
  auto source = resolve_image_path(app_data_dir, image_local_path);
  if (!source) return {};
  // The id names a folder and a file: it must make a plain stored path itself.
  if (!join_relative_storage_path(thumbnail_relative_path(id)).ok()) return {};
  auto header = imaging::read_header(*source);
  if (!header) return {};
  if (std::max(header->upright_width(), header->upright_height()) <= THUMBNAIL_MAX_SIDE) {
    return {ThumbnailOutcome::NotNeeded, {}};
  }
  auto [width, height] =
      imaging::fit_inside(header->upright_width(), header->upright_height(), THUMBNAIL_MAX_SIDE);
  if (test_hooks::fails(THUMBNAIL_POINT)) return {};
  // libvips would make a thumbnail of a JPEG whose data libjpeg calls corrupt, grey where the
  // data was lost.
  if (imaging::check_jpeg_data(*source, stop) == imaging::JpegData::Damaged) {
    return {ThumbnailOutcome::Damaged, {}};
  }
  auto jpeg = imaging::encode_thumbnail_jpeg(*source, width, height, THUMBNAIL_JPEG_QUALITY, stop);
  if (jpeg) return {ThumbnailOutcome::Made, std::move(*jpeg)};
  // A stopped decode says nothing of the picture; nor does a file that went away meanwhile.
  std::error_code ec;
  if ((stop && stop()) || !fs::is_regular_file(*source, ec)) return {};
  return {ThumbnailOutcome::Damaged, {}};
}

std::optional<std::string> write_thumbnail(const fs::path& app_data_dir, std::string_view id,
                                           std::string_view jpeg) {
  auto dir = prepare_item_dir(app_data_dir, THUMBNAILS_DIR, id);
  if (!dir.ok()) return std::nullopt;
  const std::string name = std::string(id) + ".jpg";
  if (!publish_file(*dir, name, [&](const fs::path& temp) {
         return write_exclusive(temp,
                                [&](int fd) { return write_all(fd, jpeg.data(), jpeg.size()); });
       }).ok()) {
    return std::nullopt;
  }
  auto stored = relative_to_data_dir(app_data_dir, *dir / name);
  if (!stored.ok()) return std::nullopt;
  return std::move(stored).value();
}

std::optional<std::string> generate_thumbnail(const fs::path& app_data_dir, std::string_view id,
                                              std::string_view image_local_path) {
  auto rendered = render_thumbnail(app_data_dir, id, image_local_path);
  if (rendered.outcome != ThumbnailOutcome::Made) return std::nullopt;
  return write_thumbnail(app_data_dir, id, rendered.jpeg);
}

std::string damage_mark_relative_path(std::string_view id) {
  std::string out(THUMBNAILS_DIR);
  out.append("/").append(id).append("/").append(id).append(".").append(DAMAGE_MARK_EXTENSION);
  return out;
}

void mark_damaged(const fs::path& app_data_dir, std::string_view id) {
  auto dir = prepare_item_dir(app_data_dir, THUMBNAILS_DIR, id);
  if (!dir.ok()) return;
  const std::string name = std::string(id) + "." + std::string(DAMAGE_MARK_EXTENSION);
  (void)publish_file(*dir, name, [](const fs::path& temp) {
    return write_exclusive(temp, [](int) { return Status{}; });
  });
}

bool marked_damaged(const fs::path& app_data_dir, std::string_view id) {
  return stored_file_exists(app_data_dir, damage_mark_relative_path(id));
}

bool delete_stored_image_best_effort(const fs::path& app_data_dir, std::string_view stored) {
  auto path = resolve_image_path(app_data_dir, stored);
  if (!path) return true;
  std::error_code ec;
  auto st = fs::symlink_status(*path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return true;
  fs::path data = fs::canonical(app_data_dir, ec);
  if (ec) return true;
  // The folder is made canonical, the name is not: a link is removed, not its target.
  fs::path parent = fs::canonical(path->parent_path(), ec);
  if (ec) return true;
  fs::path target = parent / path->filename();
  if (!lies_under(data / IMAGES_DIR, target) && !lies_under(data / THUMBNAILS_DIR, target)) {
    return true;
  }
  return undo_file(target);
}

bool leftovers_pending() { return g_leftovers_pending; }

void clear_leftovers_pending() { g_leftovers_pending = false; }

}  // namespace qn::storage
