#include "app/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/encoding.h"
#include "base/test_hooks.h"
#include "base/utf8.h"
#include "base/uuid.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

bool is_removed_from_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
      return true;
    default:
      return false;
  }
}

using encoding::iequals_ascii;

AppError not_local(std::string_view location) {
  return AppError::invalid_path("not a local file path: " + std::string(location));
}

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), kept_(o.kept_) {
    o.fd_ = -1;
    o.kept_ = true;
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    close_fd();
    if (!kept_ && !test_hooks::fails(EXPORT_UNDO_POINT)) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  int close_fd() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }
  void keep() { kept_ = true; }

 private:
  int fd_;
  fs::path path_;
  bool kept_ = false;
};

Result<TempFile> create_temp_beside(const fs::path& target) {
  const fs::path dir = target.parent_path();
  for (int attempt = 0;; ++attempt) {
    // Built by appending: GCC 12 at -O3 warns falsely on a chain of string additions here.
    // The target's name is cut so that a name near the system's limit still has a temporary.
    std::string name = ".";
    name.append(target.filename().string(), 0, 200).append(".");
    name.append(new_uuid_v4(), 0, 8).append(".tmp");
    fs::path path = dir / name;
    // 0666 under the process's umask, as a plainly created file gets.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(fd, std::move(path));
    if (errno != EEXIST || attempt >= 8) return AppError::io_errno(errno);
  }
}

Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

const char* export_extension(ExportFileKind kind) {
  return kind == ExportFileKind::Json ? "json" : "csv";
}

const char* export_filter_name(ExportFileKind kind) {
  return kind == ExportFileKind::Json ? "JSON" : "CSV";
}

std::string sanitize_suggested_name(std::string_view suggested, ExportFileKind kind) {
  const std::string extension = export_extension(kind);
  size_t cut = suggested.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string kept;
  for (size_t i = 0; i < base.size();) {
    char32_t c = utf8::next(base, i);
    if (!is_removed_from_name(c)) utf8::append(kept, c);
  }
  std::string_view name = utf8::trim(kept, utf8::is_white_space);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (name.empty()) return "export." + extension;
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && iequals_ascii(name.substr(dot + 1), extension)) {
    return std::string(name);
  }
  return std::string(name) + "." + extension;
}

Result<fs::path> resolve_export_target(const fs::path& picked, ExportFileKind kind) {
  const std::string extension = export_extension(kind);
  const std::string text = picked.string();
  // A path that ends in a separator names a folder, not a file to write.
  if (text.empty() || text.back() == '/') {
    return AppError::invalid_path("export target is a folder");
  }
  const std::string name = picked.filename().string();
  size_t dot = name.rfind('.');
  fs::path target = picked;
  if (dot != std::string::npos && dot != 0) {
    std::string_view given = std::string_view(name).substr(dot + 1);
    if (!iequals_ascii(given, extension)) {
      return AppError::invalid_path("export must be a ." + extension + " file, not ." +
                                    std::string(given));
    }
  } else {
    target = fs::path(text + "." + extension);
  }
  std::error_code ec;
  if (fs::is_directory(target, ec)) return AppError::invalid_path("export target is a folder");
  return target;
}

Result<fs::path> local_path_from_dialog(std::string_view location) {
  std::string path;
  if (!location.empty() && location.front() == '/') {
    path = std::string(location);
  } else if (location.size() >= 5 && iequals_ascii(location.substr(0, 5), "file:")) {
    std::string_view rest = location.substr(5);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      size_t slash = rest.find('/');
      std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !iequals_ascii(host, "localhost")) {
        return not_local(location);
      }
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') return not_local(location);
    // A "%" without two hex digits stays as it is.
    path = encoding::percent_decode_lenient(rest);
  } else {
    return not_local(location);
  }
  if (path.find('\0') != std::string::npos) return not_local(location);
  return fs::path(path);
}

Status write_file_replacing(const fs::path& requested, std::string_view contents) {
  fs::path target = requested;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    target = fs::weakly_canonical(target, ec);
    if (ec) return AppError::io_errno(ec.value());
  }
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  QN_TRY(TempFile temp, create_temp_beside(target));
  if (replaces && ::fchmod(temp.fd(), existing.st_mode & 07777) != 0) {
    return AppError::io_errno(errno);
  }
  if (test_hooks::fails(EXPORT_WRITE_POINT)) return AppError::io_errno(ENOSPC);
  QN_CHECK(write_all(temp.fd(), contents));
  if (::fsync(temp.fd()) != 0) return AppError::io_errno(errno);
  if (temp.close_fd() != 0) return AppError::io_errno(errno);
  if (test_hooks::fails(EXPORT_RENAME_POINT)) return AppError::io_errno(EIO);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return AppError::io_errno(errno);
  temp.keep();
  return {};
}

Result<std::optional<std::string>> save_export_file(const Shell& shell, ExportFileKind kind,
                                                    const std::string& suggested_name,
                                                    const std::string& contents) {
  if (!shell.dialogs) return AppError::background_task("no save dialog in this shell");
  const std::vector<FileFilter> filters{{export_filter_name(kind), {export_extension(kind)}}};
  std::string default_name = sanitize_suggested_name(suggested_name, kind);
  for (;;) {
    QN_TRY(auto answer, shell.dialogs->save_file("", default_name, filters));
    if (!answer) return std::optional<std::string>();
    QN_TRY(fs::path picked, local_path_from_dialog(*answer));
    QN_TRY(fs::path target, resolve_export_target(picked, kind));
    std::error_code ec;
    if (target != picked && fs::exists(fs::symlink_status(target, ec))) {
      // The dialog confirmed overwriting the name as typed, not this one: ask on this name,
      // in the folder the user chose.
      default_name = target.string();
      continue;
    }
    QN_CHECK(write_file_replacing(target, contents));
    return std::optional<std::string>(utf8::to_valid(target.string()));
  }
}

}  // namespace qn
