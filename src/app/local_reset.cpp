#include "app/local_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/data_folder_lock.h"
#include "host/shell_api.h"

namespace qn::danger_zone {

namespace fs = std::filesystem;

namespace {

void remove_path(const fs::path& p, std::error_code& ec) {
  // remove_all deletes links themselves and never follows them.
  fs::remove_all(p, ec);
}

bool gone(const fs::path& p) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(p, ec));
}

// Up to `attempts` tries; a path that is already gone counts as removed. "No such file" alone
// does not mean that: a recursive delete reports it for any entry that vanished under it (the
// web view's storage deleting a journal as it commits), with the rest still in place.
std::error_code remove_with_retries(const fs::path& p, const ResetOptions& options) {
  std::error_code ec;
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    ec.clear();
    if (options.remove) {
      options.remove(p, ec);
    } else {
      remove_path(p, ec);
    }
    if (!ec || (ec == std::errc::no_such_file_or_directory && gone(p))) return {};
    if (attempt < options.attempts) std::this_thread::sleep_for(options.pause);
  }
  return ec;
}

std::string io_text(const std::error_code& ec) { return AppError::io_errno(ec.value()).detail(); }

// Empty when the reset went through; the failure's text otherwise.
std::string wipe(const fs::path& app_data_dir, const ResetOptions& options) {
  std::error_code ec;
  auto status = fs::symlink_status(app_data_dir, ec);
  if (!ec && fs::exists(status)) {
    // Only the app's own folder is ever wiped: a data directory that is a link, or that is
    // not named for the app, could lead anywhere.
    if (!fs::is_directory(status) || app_data_dir.filename() != APP_IDENTIFIER) {
      return "refusing to wipe " + app_data_dir.string() + ": not the app's own data folder";
    }
    // Side files first: a -wal left behind next to a new database would be replayed into it.
    const std::string db = "quillnook.db";
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
      if (auto err = remove_with_retries(app_data_dir / (db + suffix), options))
        return io_text(err);
    }
    // Then everything else in the folder but the folder's lock, which this process holds: the
    // folder stays locked through the wipe and the start-up that follows.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(app_data_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code st_ec;
      if (it->path().filename() == DATA_FOLDER_LOCK_NAME && it->is_regular_file(st_ec) &&
          !it->is_symlink(st_ec))
        continue;
      entries.push_back(it->path());
    }
    if (ec) return io_text(ec);
    for (const fs::path& entry : entries) {
      if (auto err = remove_with_retries(entry, options)) return io_text(err);
    }
  }
  ec.clear();
  fs::create_directories(app_data_dir, ec);
  if (ec) return io_text(ec);
  ec.clear();
  fs::remove(reset_marker_path(app_data_dir), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return io_text(ec);
  return {};
}

}  // namespace

fs::path reset_marker_path(const fs::path& app_data_dir) {
  fs::path dir = app_data_dir;
  // "/a/b/" names the folder b: its parent is /a.
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path())
    dir = dir.parent_path();
  fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) parent = dir;
  return parent / RESET_MARKER_NAME;
}

Status request_reset(const fs::path& app_data_dir) {
  fs::path marker = reset_marker_path(app_data_dir);
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return AppError::io_errno(errno);
  if (::close(fd) != 0) return AppError::io_errno(errno);
  return {};
}

bool reset_pending(const fs::path& app_data_dir) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(reset_marker_path(app_data_dir), ec));
}

void apply_pending_reset(const fs::path& app_data_dir, const ResetOptions& options) {
  if (!reset_pending(app_data_dir)) return;
  std::string failure = wipe(app_data_dir, options);
  if (failure.empty()) {
    std::fputs("[startup] local data reset completed\n", stderr);
  } else {
    std::fprintf(stderr,
                 "[startup] local data reset could not be completed, will retry next launch: %s\n",
                 failure.c_str());
  }
}

}  // namespace qn::danger_zone
