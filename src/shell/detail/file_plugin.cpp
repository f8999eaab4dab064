#include "shell/detail/file_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/encoding.h"
#include "base/utf8.h"
#include "commands/command_builder.h"
#include "shell/detail/plugin_args.h"
#include "shell/path_scope.h"

namespace qn::shell_plugins {

namespace fs = std::filesystem;
using nlohmann::json;

Reply dialog_command(const Shell& shell, const std::string& name, Args& a) {
  const json* options = a.find("options");
  std::string title = a.opt_text(options, "title", "options").value_or("");
  auto filters = a.filters(options);
  if (name == "open") {
    bool multiple = a.opt_bool(options, "multiple", "options");
    if (a.error) return fail(*a.error);
    if (!shell.dialogs) return fail("dialogs are not available");
    auto picked = shell.dialogs->open_files(title, filters, multiple);
    if (!picked.ok()) return fail(picked.error().text());
    if (!*picked) return ok(nullptr);
    if (multiple) return ok(**picked);
    if ((*picked)->empty()) return ok(nullptr);
    return ok((*picked)->front());
  }
  // save
  std::string suggested = a.opt_text(options, "defaultPath", "options").value_or("");
  if (a.error) return fail(*a.error);
  if (!shell.dialogs) return fail("dialogs are not available");
  auto chosen = shell.dialogs->save_file(title, suggested, filters);
  if (!chosen.ok()) return fail(chosen.error().text());
  if (!*chosen) return ok(nullptr);
  return ok(**chosen);
}

namespace {

Reply io_failure(int err) { return fail(AppError::io_errno(err).detail()); }

// Opens a path for the file commands, refusing anything but a regular file before a byte moves:
// a FIFO would hold this thread (and every plug-in call queued behind it) until a peer
// appears, and a device or a socket never ends. The first look keeps a socket or a FIFO from
// being opened at all; O_NONBLOCK and the second look cover one swapped in meanwhile. A folder
// keeps the system's own error.
Result<int> open_regular_file(const fs::path& p, int flags) {
  auto refused = [&] {
    return AppError::invalid_path("not a regular file: " + utf8::to_valid(p.string()));
  };
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return refused();
  }
  int fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return AppError::io_errno(errno);
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  if (err != 0) return AppError::io_errno(err);
  return refused();
}

Reply read_file(const fs::path& p) {
  auto opened = open_regular_file(p, O_RDONLY);
  if (!opened.ok()) return fail(opened.error().detail());
  const int fd = *opened;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return io_failure(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {true, json(encoding::base64_encode(bytes)), true};
}

Reply write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    done += static_cast<size_t>(n);
  }
  return ok(nullptr);
}

// Moves the written sibling to the target only when nothing is there yet: EEXIST otherwise,
// decided by the file system in the one step, so a file that appears meanwhile is never replaced.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link is refused the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Replaces the file whole or not at all: the bytes go to a new sibling, are synced, and the
// sibling is renamed over the target. A crash midway leaves the old file (or none) and at most
// a stray ".qn-write-*" sibling, never a torn file that a later upload would take for the real one.
// The rename lasts only once the folder is synced, which the caller does (once per folder for
// several files). With `create_new` an existing file is kept and the write fails with EEXIST.
Reply replace_file(const fs::path& p, std::string_view bytes, bool create_new = false) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A link is neither written through nor replaced.
    if (S_ISLNK(st.st_mode)) return io_failure(ELOOP);
    if (S_ISDIR(st.st_mode)) return io_failure(EISDIR);
    return fail(
        AppError::invalid_path("not a regular file: " + utf8::to_valid(p.string())).detail());
  }
  static std::atomic<std::uint64_t> serial{0};
  const fs::path temp =
      p.parent_path() / (".qn-write-" + std::to_string(::getpid()) + "-" +
                         std::to_string(serial.fetch_add(1)) + "-" + p.filename().string());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return io_failure(errno);
  auto abandon = [&](Reply r) {
    ::close(fd);
    ::unlink(temp.c_str());
    return r;
  };
  Reply written = write_all(fd, bytes);
  if (!written.ok) return abandon(std::move(written));
  if (::fsync(fd) != 0) return abandon(io_failure(errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return io_failure(err);
  }
  if (const int err = create_new ? rename_no_replace(temp, p)
                                 : (::rename(temp.c_str(), p.c_str()) == 0 ? 0 : errno)) {
    ::unlink(temp.c_str());
    return io_failure(err);
  }
  return ok(nullptr);
}

void sync_folder(const fs::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

Reply write_file(const fs::path& p, const std::string& bytes) {
  Reply replaced = replace_file(p, bytes);
  if (replaced.ok) sync_folder(p.parent_path());
  return replaced;
}

// A written file's folders, made with it when the call says "recursive".
Reply make_parent_folders(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  return ec ? io_failure(ec.value()) : ok(nullptr);
}

// A file's bytes as the page sends them: standard base64 text in "data".
std::optional<std::string> decoded_data(const json* data, const char* command, std::string& error) {
  if (!data || !data->is_string()) {
    error =
        commands::invalid_args_text("data", command, "expected the file's bytes as base64 text");
    return std::nullopt;
  }
  auto bytes = encoding::base64_decode(data->get<std::string>());
  if (!bytes) error = commands::invalid_args_text("data", command, "invalid base64 text");
  return bytes;
}

}  // namespace

// {files: [{path, data} or {path, size}], options?: {baseDir?, recursive?, createNew?}} and the
// call's byte body: several files, each replaced whole as write_file does (with createNew, an
// existing file is kept and its write fails with EEXIST), their folders synced once at the end,
// answered once every file lasts. A file gives its bytes as base64 in "data", or raw as the
// next "size" bytes of the body (no base64 text to build, send and decode); the sizes must use
// the body up exactly, so a cut or padded body is refused rather than written shifted.
// Every path and every file's bytes are checked before the first file is written; a failure
// midway names its file and keeps the files written before it (each whole and synced).
Reply write_files(const Shell& shell, Args& a, std::string_view body) {
  constexpr const char* NAME = "write_files";
  bool relative = a.base_is_data_dir();
  bool recursive = a.opt_bool(a.find("options"), "recursive", "options");
  bool create_new = a.opt_bool(a.find("options"), "createNew", "options");
  if (a.error) return fail(*a.error);
  const json* files = a.find("files");
  if (!files || !files->is_array()) {
    return fail(commands::invalid_args_text("files", NAME, "expected a list of {path, data}"));
  }
  struct Planned {
    std::string given;
    fs::path path;
    std::string decoded;                        // the bytes of a file sent as base64
    std::optional<std::string_view> from_body;  // or its slice of the body
  };
  std::vector<Planned> planned;
  planned.reserve(files->size());
  size_t taken = 0;  // of the body, by the files so far
  for (const json& file : *files) {
    auto path = file.is_object() ? file.find("path") : file.end();
    if (!file.is_object() || path == file.end() || !path->is_string()) {
      return fail(
          commands::invalid_args_text("files", NAME, "each file needs a path and its data"));
    }
    auto resolved =
        path_scope::resolve_fs_path(shell.app_data_dir, path->get<std::string>(), relative);
    if (!resolved.ok()) return fail(resolved.error().detail());
    Planned next{path->get<std::string>(), std::move(resolved).value(), {}, {}};
    auto size = file.find("size");
    if (size != file.end() && file.contains("data")) {
      return fail(commands::invalid_args_text(
          "files", NAME, "a file gives its bytes as data or by size, not both"));
    }
    if (size != file.end()) {
      if (!size->is_number_unsigned()) {
        return fail(
            commands::invalid_args_text("size", NAME, "expected the file's length in bytes"));
      }
      const auto length = size->get<std::uint64_t>();
      if (length > body.size() - taken) {
        return fail(commands::invalid_args_text(
            "files", NAME,
            "the files' sizes need more than the " + std::to_string(body.size()) + " bytes sent"));
      }
      next.from_body = body.substr(taken, length);
      taken += length;
    } else {
      std::string error;
      auto data = file.find("data");
      auto bytes = decoded_data(data == file.end() ? nullptr : &*data, NAME, error);
      if (!bytes) return fail(error);
      next.decoded = std::move(*bytes);
    }
    planned.push_back(std::move(next));
  }
  if (taken != body.size()) {
    return fail(commands::invalid_args_text("files", NAME,
                                            "the files' sizes add up to " + std::to_string(taken) +
                                                " bytes, but " + std::to_string(body.size()) +
                                                " were sent"));
  }
  std::set<fs::path> folders;
  Reply outcome = ok(nullptr);
  for (auto& [given, p, decoded, from_body] : planned) {
    if (recursive) outcome = make_parent_folders(p);
    if (outcome.ok) outcome = replace_file(p, from_body.value_or(decoded), create_new);
    if (!outcome.ok) {
      outcome.value = utf8::to_valid(given) + ": " + outcome.value.get<std::string>();
      break;
    }
    folders.insert(p.parent_path());
    std::string().swap(decoded);  // the bytes written need not wait for the rest
  }
  for (const auto& folder : folders) sync_folder(folder);
  return outcome;
}

Reply fs_command(const Shell& shell, const std::string& name, Args& a) {
  std::string path = a.text("path");
  bool relative = a.base_is_data_dir();
  if (a.error) return fail(*a.error);
  auto resolved = path_scope::resolve_fs_path(shell.app_data_dir, path, relative);
  if (!resolved.ok()) return fail(resolved.error().detail());
  const fs::path& p = *resolved;
  std::error_code ec;
  if (name == "read_file") return read_file(p);
  if (name == "exists") return ok(fs::exists(fs::symlink_status(p, ec)));
  if (name == "write_file") {
    std::string error;
    auto bytes = decoded_data(a.find("data"), "write_file", error);
    if (!bytes) return fail(error);
    // A pulled file's folder is made with it: one call instead of a mkdir before each write.
    bool recursive = a.opt_bool(a.find("options"), "recursive", "options");
    if (a.error) return fail(*a.error);
    if (recursive) {
      Reply made = make_parent_folders(p);
      if (!made.ok) return made;
    }
    return write_file(p, *bytes);
  }
  if (name == "mkdir") {
    bool recursive = a.opt_bool(a.find("options"), "recursive", "options");
    if (a.error) return fail(*a.error);
    if (recursive) {
      fs::create_directories(p, ec);
    } else if (!fs::create_directory(p, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return io_failure(ec.value());
    return ok(nullptr);
  }
  if (name == "read_dir") {
    json entries = json::array();
    std::vector<fs::directory_entry> list;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      list.push_back(*it);
    }
    if (ec) return io_failure(ec.value());
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
      return x.path().filename() < y.path().filename();
    });
    for (const auto& e : list) {
      std::error_code e1;
      entries.push_back({{"name", e.path().filename().string()},
                         {"isDirectory", e.is_directory(e1)},
                         {"isFile", e.is_regular_file(e1)},
                         {"isSymlink", e.is_symlink(e1)}});
    }
    return ok(std::move(entries));
  }
  return fail(not_found_text("plugin:fs|" + name));  // listed in call() but not handled here
}

}  // namespace qn::shell_plugins
