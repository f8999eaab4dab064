#include "library/import_leftovers.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/storage.h"
#include "repositories/source_image_repository.h"

namespace qn::import_leftovers {

namespace fs = std::filesystem;

namespace {

bool is_extension(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The random part of a partial copy's name: sixteen lower-case hex digits.
bool is_temp_suffix(std::string_view s) {
  return s.size() == 16 && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// "<id>.<ext>"
bool is_copy_name(std::string_view name, std::string_view id) {
  return name.size() > id.size() + 1 && name.starts_with(id) && name[id.size()] == '.' &&
         is_extension(name.substr(id.size() + 1));
}

// ".<id>.<ext>.tmp-<hex>", as a copy is written before it is renamed into place.
bool is_partial_copy_name(std::string_view name, std::string_view id) {
  constexpr std::string_view TMP = ".tmp-";
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  const size_t tmp = name.rfind(TMP);
  if (tmp == std::string_view::npos) return false;
  return is_copy_name(name.substr(0, tmp), id) && is_temp_suffix(name.substr(tmp + TMP.size()));
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

struct Swept {
  size_t removed = 0;
  // Whole pictures in images/ that no row names: kept, and counted for the start-up's line.
  size_t rowless = 0;
  Swept& operator+=(const Swept& o) {
    removed += o.removed;
    rowless += o.rowless;
    return *this;
  }
};

bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The leftovers of one item folder. Only what an import can be shown to have left goes: its
// partial copies, and, where its mark says it was still in flight, the mark and, when no row was
// written, its copy. A whole picture without a row and without a mark stays where it is: the
// database may have lost the row (a damaged or rolled-back file), and the picture may be the
// only copy there is.
Result<Swept> clear_item(const fs::path& folder, const std::string& id, bool images,
                         const db::Connection& conn) {
  QN_TRY(bool has_row, SourceImageRepository::exists_any(conn, id));
  const fs::path mark = folder / storage::import_mark_name(id);
  const bool in_flight = images && is_plain_file(mark);
  std::vector<fs::path> doomed;
  Swept swept;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_plain_file(it->path())) continue;
    const std::string name = it->path().filename().string();
    if (is_partial_copy_name(name, id)) {
      doomed.push_back(it->path());
    } else if (images && !has_row && is_copy_name(name, id)) {
      if (in_flight) {
        doomed.push_back(it->path());
      } else {
        ++swept.rowless;
      }
    }
  }
  // Last, so that a sweep cut short finds the mark again next time.
  if (in_flight) doomed.push_back(mark);
  for (const auto& p : doomed) {
    std::error_code rm_ec;
    if (fs::remove(p, rm_ec)) ++swept.removed;
  }
  // Only an empty folder is removed; one that still holds anything stays.
  if (!has_row) fs::remove(folder, ec);
  return swept;
}

Result<Swept> clear_area(const fs::path& area, bool images, const db::Connection& conn) {
  if (!is_real_folder(area)) return Swept{};
  std::vector<std::pair<fs::path, std::string>> items;
  std::error_code ec;
  for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (!fs::is_directory(it->symlink_status(st_ec))) continue;
    std::string id = it->path().filename().string();
    // A name a stored path could never hold is no item folder.
    if (!storage::join_relative_storage_path(id).ok()) continue;
    items.emplace_back(it->path(), std::move(id));
  }
  Swept swept;
  for (const auto& [folder, id] : items) {
    QN_TRY(Swept one, clear_item(folder, id, images, conn));
    swept += one;
  }
  return swept;
}

}  // namespace

Result<size_t> remove(const fs::path& app_data_dir, const db::Connection& conn) {
  storage::clear_leftovers_pending();
  const fs::path images = app_data_dir / storage::IMAGES_DIR;
  QN_TRY(Swept swept, clear_area(images, true, conn));
  QN_TRY(Swept thumbs, clear_area(app_data_dir / storage::THUMBNAILS_DIR, false, conn));
  swept += thumbs;
  if (swept.removed > 0) {
    std::fprintf(stderr, "[startup] removed %zu file(s) left by interrupted imports\n",
                 swept.removed);
  }
  if (swept.rowless > 0) {
    std::fprintf(stderr,
                 "[startup] %zu picture(s) in %s have no row in the library (the database may "
                 "have lost them); they are kept where they are\n",
                 swept.rowless, images.c_str());
  }
  return swept.rowless;
}

void mark_clean_exit(const fs::path& app_data_dir) {
  std::error_code ec;
  // A clean-up that failed during the run left a file for the next start to sweep.
  if (!is_real_folder(app_data_dir) || storage::leftovers_pending()) return;
  const fs::path mark = app_data_dir / CLEAN_EXIT_MARK;
  if (fs::exists(fs::symlink_status(mark, ec))) return;
  std::FILE* f = std::fopen(mark.c_str(), "wx");
  if (f) std::fclose(f);
}

bool take_clean_exit_mark(const fs::path& app_data_dir) {
  std::error_code ec;
  return fs::remove(app_data_dir / CLEAN_EXIT_MARK, ec);
}

}  // namespace qn::import_leftovers
