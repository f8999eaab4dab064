// The image library's files on disk: where they live, the check every stored path passes
// (base/stored_path.h, offered here under the same names), and the few operations that copy,
// measure, thumbnail and remove them.
//
// A stored path is relative to the app data directory and uses "/" between segments:
// images/<id>/<id>.<ext> for an imported file, thumbnails/<id>/<id>.jpg for its thumbnail.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stored_path.h"

namespace qn::storage {

// Extensions import accepts, compared after ASCII lower-casing.
inline constexpr std::array<std::string_view, 4> ALLOWED_EXTENSIONS = {"png", "jpg", "jpeg",
                                                                       "webp"};
using stored_path::IMAGES_DIR;
using stored_path::THUMBNAILS_DIR;
// The import's mark of a copy in flight: images/<id>/.<id>.importing.
inline constexpr std::string_view IMPORT_MARK_SUFFIX = ".importing";
inline constexpr std::uint32_t THUMBNAIL_MAX_SIDE = 512;
inline constexpr int THUMBNAIL_JPEG_QUALITY = 90;

bool is_allowed_extension(std::string_view extension);

// "images/<id>/<id>.<extension>" and "thumbnails/<id>/<id>.jpg".
std::string image_relative_path(std::string_view id, std::string_view extension);
std::string thumbnail_relative_path(std::string_view id);

// The plain-relative-path rule, and a stored path under IMAGES_DIR or THUMBNAILS_DIR.
using stored_path::join_relative_storage_path;
using stored_path::require_stored_path_in;

// The file a stored path stands for: a path that passes the rule lies under the app data
// directory; an absolute stored path stands for itself; any other text (a relative path that
// fails the rule, "../quillnook.db" say) stands for nothing.
std::optional<std::filesystem::path> resolve_image_path(const std::filesystem::path& app_data_dir,
                                                        std::string_view stored);

// Whether a regular file (not a link, not a folder) is at a stored path that passes the rule.
bool stored_file_exists(const std::filesystem::path& app_data_dir, std::string_view stored);

// Copies a source picture into images/<id>/<id>.<lower-case extension> and answers its stored
// path. Nothing is written when the images folder leads out of the app data directory, nor for
// a source that is not a regular file (a folder, a FIFO, a device or a link to one), which fails
// at once with InvalidPath "not a regular file: <path>", nor for one whose first bytes are no
// PNG, JPEG or WebP picture, which fails with InvalidInput ""<file name>" is not an image: …".
//
// Before the copy it leaves the import's mark beside it (IMPORT_MARK_NAME): the record that this
// copy is work in flight, which the start-up sweep may undo when the import never wrote its row.
// A failed call takes its mark away again; after a successful one the caller does, with
// end_import, once the row is written or the copy removed.
Result<std::string> import_image(const std::filesystem::path& app_data_dir, std::string_view id,
                                 const std::filesystem::path& source);

// ".<id>.importing" in images/<id>/.
std::string import_mark_name(std::string_view id);
// Takes the import's mark away: from here on its copy is the row's, or gone.
void end_import(const std::filesystem::path& app_data_dir, std::string_view id);

// Stores a picture held in memory as images/<id>/<id>.<extension>, the way import_image stores
// a copy, and answers its stored path.
Result<std::string> store_image_bytes(const std::filesystem::path& app_data_dir,
                                      std::string_view id, std::string_view extension,
                                      std::span<const std::uint8_t> bytes);

// Test point reached after each block import_image copies, with the bytes copied so far
// (std::uint64_t).
inline constexpr std::string_view COPY_BLOCK_POINT = "storage.copy_block";
// Steps a test may fail: writing a stored file's contents (as a full disk would), renaming it
// into place, and making a thumbnail's picture.
inline constexpr std::string_view WRITE_POINT = "storage.write";
inline constexpr std::string_view RENAME_POINT = "storage.rename";
inline constexpr std::string_view THUMBNAIL_POINT = "storage.thumbnail";
// Creating a folder of the library (images/, thumbnails/ and an item's folder in them), and
// undoing a step: removing a partial copy, or a stored file whose row was not written.
inline constexpr std::string_view CREATE_FOLDER_POINT = "storage.create_folder";
inline constexpr std::string_view UNDO_POINT = "storage.undo";

// Whether this process failed to remove a file it had made and no row names (a partial copy,
// a copy whose row was not written): the next start must sweep however this run ends. The
// start-up sweep clears it.
bool leftovers_pending();
void clear_leftovers_pending();

// Size in bytes of a stored file; none when it is missing, unreadable, or 4 GiB or more.
std::optional<std::uint32_t> file_size_bytes(const std::filesystem::path& app_data_dir,
                                             std::string_view stored);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};

// Width and height of a stored picture as it is displayed (EXIF quarter turns swap them),
// read from the header only; none for anything that is not a readable JPEG, PNG or WebP.
std::optional<Dimensions> probe_dimensions(const std::filesystem::path& app_data_dir,
                                           std::string_view stored);

struct ProbedImage {
  Dimensions upright;
  int orientation = 1;  // EXIF 1..8; 1 when absent or unreadable
};
// The same header read, with the EXIF orientation it found.
std::optional<ProbedImage> probe_image(const std::filesystem::path& app_data_dir,
                                       std::string_view stored);

// Makes or replaces thumbnails/<id>/<id>.jpg for a picture whose upright longer side is over
// 512 px and answers its stored path; none when no thumbnail is needed or none could be made.
// Never logs; callers decide what a missing thumbnail means.
std::optional<std::string> generate_thumbnail(const std::filesystem::path& app_data_dir,
                                              std::string_view id,
                                              std::string_view image_local_path);

// The two halves of generate_thumbnail, for the background jobs: the decode, which writes
// nothing and may take long, and the write of what it made, which a job does only while its
// library still stands.
enum class ThumbnailOutcome {
  Made,       // `jpeg` holds the thumbnail
  NotNeeded,  // the upright longer side is 512 px or less
  Damaged,    // the header reads, but the picture's data does not decode
  Failed,     // anything else: no file to read, a stop asked for, a failed encoding
};
struct RenderedThumbnail {
  ThumbnailOutcome outcome = ThumbnailOutcome::Failed;
  std::string jpeg;
};
// `stop` is asked now and then while the picture decodes; true ends the decode as Failed.
RenderedThumbnail render_thumbnail(const std::filesystem::path& app_data_dir, std::string_view id,
                                   std::string_view image_local_path,
                                   const std::function<bool()>& stop = {});
std::optional<std::string> write_thumbnail(const std::filesystem::path& app_data_dir,
                                           std::string_view id, std::string_view jpeg);

// The mark a thumbnail job leaves for a picture whose data turned out damaged:
// thumbnails/<id>/<id>.damaged, an empty file, never recorded on the row nor synced. Commands
// answer it in place of the missing thumbnail's path (see source_image_commands).
inline constexpr std::string_view DAMAGE_MARK_EXTENSION = "damaged";
std::string damage_mark_relative_path(std::string_view id);
void mark_damaged(const std::filesystem::path& app_data_dir, std::string_view id);
bool marked_damaged(const std::filesystem::path& app_data_dir, std::string_view id);

// Removes the file at a stored path when it lies in the images or thumbnails folder of the app
// data directory; a link is removed, never what it points to. Answers false when the file is
// still there (which leftovers_pending then says); other failures are ignored.
bool delete_stored_image_best_effort(const std::filesystem::path& app_data_dir,
                                     std::string_view stored);

}  // namespace qn::storage
