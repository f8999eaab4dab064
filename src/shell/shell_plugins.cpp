#include "shell/shell_plugins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "base/encoding.h"
#include "base/utf8.h"
#include "bridge/events.h"
#include "bridge/task_pool.h"
#include "commands/command_builder.h"
#include "shell/path_scope.h"

namespace qn::shell_plugins {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The grants of the window "main", by plug-in: every command the page may call. Each is
// local content only; none carries a scope of its own (file access and the opener apply
// their plug-in's global scope below).
struct Grant {
  const char* plugin;
  std::initializer_list<const char*> commands;
};

const Grant GRANTS[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
      // granted one by one beside the default set
      "close", "maximize", "minimize", "start_dragging", "toggle_maximize", "unmaximize"}},
    {"dialog", {"message", "open", "save"}},
    {"fs",
     {// read
      "read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch",
      // metadata
      "size",
      // write
      "mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
      "write_file", "write_text_file",
      // several pulled files in one call, synced together
      "write_files"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"deep-link", {"get_current"}},
};

// The opener's scope: URL patterns it may hand to the system.
constexpr std::string_view OPENER_URL_PREFIXES[] = {"mailto:", "tel:", "http://", "https://"};

std::atomic<std::uint32_t> next_listener_id{1};

Reply ok(json value) { return {true, std::move(value), false}; }
Reply fail(std::string text) { return {false, json(std::move(text)), false}; }

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// Reading the call's arguments, with the bridge's own wording for bad ones.
class Args {
 public:
  Args(std::string_view command, const json& args) : command_(command), args_(args) {}

  std::optional<std::string> error;

  const json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string text(const char* key) {
    const json* v = find(key);
    if (!v) {
      set_error(key, "command " + command_ + " missing required key " + key);
      return {};
    }
    if (!v->is_string()) {
      set_error(key, "invalid type: " + codec::describe_value(*v) + ", expected a string");
      return {};
    }
    return v->get<std::string>();
  }

  std::optional<std::string> opt_text(const json* obj, const char* key, const char* arg) {
    if (!obj || !obj->is_object()) return std::nullopt;
    auto it = obj->find(key);
    if (it == obj->end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      set_error(arg, "invalid type: " + codec::describe_value(*it) + ", expected a string");
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  bool opt_bool(const json* obj, const char* key, const char* arg) {
    if (!obj || !obj->is_object()) return false;
    auto it = obj->find(key);
    if (it == obj->end() || it->is_null()) return false;
    if (!it->is_boolean()) {
      set_error(arg, "invalid type: " + codec::describe_value(*it) + ", expected a boolean");
      return false;
    }
    return it->get<bool>();
  }

  // {options: {baseDir}}: true when the path is relative to the app data directory.
  bool base_is_data_dir() {
    const json* options = find("options");
    auto base = opt_text(options, "baseDir", "options");
    if (!base) return false;
    if (*base != APP_DATA_BASE_DIR) {
      set_error("options", "unknown base directory \"" + *base + "\"");
    }
    return true;
  }

  std::vector<FileFilter> filters(const json* options) {
    std::vector<FileFilter> out;
    if (!options || !options->is_object()) return out;
    auto it = options->find("filters");
    if (it == options->end() || it->is_null()) return out;
    auto bad = [&] {
      set_error("options", "filters must be a list of {name, extensions}");
      return std::vector<FileFilter>{};
    };
    if (!it->is_array()) return bad();
    for (const auto& f : *it) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array())
        return bad();
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return bad();
        filter.extensions.push_back(e.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

 private:
  void set_error(const char* key, const std::string& detail) {
    if (!error) error = commands::invalid_args_text(key, command_, detail);
  }
  std::string command_;
  const json& args_;
};

Reply from_status(const Status& s) {
  if (!s.ok()) return fail(s.error().text());
  return ok(nullptr);
}

Reply window_command(const Shell& shell, const std::string& name) {
  using Op = Status (WindowControl::*)();
  static const std::map<std::string, Op, std::less<>> OPS = {
      {"start_dragging", &WindowControl::start_dragging},
      {"toggle_maximize", &WindowControl::toggle_maximize},
      {"minimize", &WindowControl::minimize},
      {"maximize", &WindowControl::maximize},
      {"unmaximize", &WindowControl::unmaximize},
      {"close", &WindowControl::close},
  };
  auto op = OPS.find(name);
  if (op == OPS.end() && name != "is_maximized") {
    return fail(not_found_text("plugin:window|" + name));
  }
  WindowControl* w = shell.window;
  if (!w) return fail("the window is not available");
  if (op != OPS.end()) return from_status((w->*op->second)());
  auto maximized = w->is_maximized();
  if (!maximized.ok()) return fail(maximized.error().text());
  return ok(*maximized);
}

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

// Replaces the file whole or not at all: the bytes go to a new sibling, are synced, and the
// sibling is renamed over the target. A crash midway leaves the old file (or none) and at most
// a stray ".qn-write-*" sibling, never a torn file that a later upload would take for the real one.
// The rename lasts only once the folder is synced, which the caller does (once per folder for
// several files).
Reply replace_file(const fs::path& p, std::string_view bytes) {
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
  if (::rename(temp.c_str(), p.c_str()) != 0) {
    int err = errno;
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

// {files: [{path, data} or {path, size}], options?: {baseDir?, recursive?}} and the call's byte
// body: several files, each replaced whole as write_file does, their folders synced once at the
// end, answered once every file lasts. A file gives its bytes as base64 in "data", or raw as the
// next "size" bytes of the body (no base64 text to build, send and decode); the sizes must use
// the body up exactly, so a cut or padded body is refused rather than written shifted.
// Every path and every file's bytes are checked before the first file is written; a failure
// midway names its file and keeps the files written before it (each whole and synced).
Reply write_files(const Shell& shell, Args& a, std::string_view body) {
  constexpr const char* NAME = "write_files";
  bool relative = a.base_is_data_dir();
  bool recursive = a.opt_bool(a.find("options"), "recursive", "options");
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
    if (outcome.ok) outcome = replace_file(p, from_body.value_or(decoded));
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

bool in_opener_scope(std::string_view url) {
  for (std::string_view prefix : OPENER_URL_PREFIXES) {
    // The prefixes are lower case: any case of the URL's scheme matches.
    if (encoding::iequals_ascii(url.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

Reply open_url(const Shell& shell, Args& a) {
  std::string url = a.text("url");
  const json* with = a.find("with");
  if (a.error) return fail(*a.error);
  // The page never names a program; a call that does is not handed to the system.
  if (with || !in_opener_scope(url)) {
    std::string program;
    if (with) program = " with " + (with->is_string() ? with->get<std::string>() : with->dump());
    return fail("Not allowed to open url " + url + program);
  }
  if (!shell.opener) return fail("the opener is not available");
  return from_status(shell.opener->open_url(url));
}

// The absolute folder behind a base directory name, so the page can build asset URLs of files
// it knows by their relative path.
Reply resolve_directory(const Shell& shell, Args& a) {
  std::string directory = a.text("directory");
  if (a.error) return fail(*a.error);
  if (directory != APP_DATA_BASE_DIR) {
    return fail(commands::invalid_args_text("directory", "resolve_directory",
                                            "unknown base directory \"" + directory + "\""));
  }
  return ok(fs::path(shell.app_data_dir).lexically_normal().string());
}

Reply dirname(Args& a) {
  std::string path = a.text("path");
  if (a.error) return fail(*a.error);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  fs::path parent = fs::path(path).parent_path();
  if (path == "/" || parent.empty()) return fail("path does not have a parent");
  return ok(parent.string());
}

}  // namespace

bool is_plugin_command(std::string_view command) { return command.starts_with(PLUGIN_PREFIX); }

const std::vector<std::string>& granted_commands() {
  static const std::vector<std::string> keys = [] {
    std::set<std::string> set;
    for (const auto& g : GRANTS) {
      for (const char* c : g.commands) {
        set.insert(std::string(PLUGIN_PREFIX) + g.plugin + "|" + c);
      }
    }
    return std::vector<std::string>(set.begin(), set.end());
  }();
  return keys;
}

std::optional<std::string> check_permission(const Caller& caller, std::string_view command) {
  const auto& keys = granted_commands();
  bool granted = std::binary_search(keys.begin(), keys.end(), command);
  // Every grant is for local content in the window "main".
  bool fits = caller.content == Content::Local && caller.window_label == MAIN_WINDOW_LABEL;
  if (granted && fits) return std::nullopt;
  return "Command " + std::string(command) + " not allowed by ACL";
}

Reply call(const Shell& shell, const Caller& caller, std::string_view command, const json& args,
           std::string_view body) {
  if (auto refused = check_permission(caller, command)) return fail(*refused);
  // Bytes sent to a command that has no use for them are refused, not silently dropped.
  if (!body.empty() && command != "plugin:fs|write_files") {
    return fail("the command " + std::string(command) + " takes no byte body");
  }
  std::string_view rest = command.substr(PLUGIN_PREFIX.size());
  size_t bar = rest.find('|');
  std::string plugin(rest.substr(0, bar));
  std::string name(rest.substr(bar + 1));
  Args a(name, args);

  if (plugin == "event" && name == "listen") {
    std::string event = a.text("event");
    if (a.error) return fail(*a.error);
    if (!is_valid_event_name(event)) {
      return fail(commands::invalid_args_text(
          "event", name,
          "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return ok(next_listener_id.fetch_add(1));
  }
  if (plugin == "event" && name == "unlisten") return ok(nullptr);
  if (plugin == "window") return window_command(shell, name);
  if (plugin == "dialog" && (name == "open" || name == "save")) {
    return dialog_command(shell, name, a);
  }
  if (plugin == "fs" && name == "write_files") return write_files(shell, a, body);
  if (plugin == "fs" && (name == "read_file" || name == "write_file" || name == "mkdir" ||
                         name == "read_dir" || name == "exists")) {
    return fs_command(shell, name, a);
  }
  if (plugin == "path" && name == "dirname") return dirname(a);
  if (plugin == "path" && name == "resolve_directory") return resolve_directory(shell, a);
  if (plugin == "opener" && name == "open_url") return open_url(shell, a);
  // Granted, but no plug-in of this shell answers it.
  return fail(not_found_text(command));
}

struct PluginHost::Impl {
  Shell shell;
  TaskPool pool;
};

PluginHost::PluginHost(Shell shell) : impl_(std::make_unique<Impl>()) {
  impl_->shell = std::move(shell);
}

PluginHost::~PluginHost() { impl_->pool.join(); }

void PluginHost::call(Caller caller, std::string command, json args,
                      std::function<void(Reply)> reply) {
  call(std::move(caller), std::move(command), std::move(args), Body{}, std::move(reply));
}

void PluginHost::call(Caller caller, std::string command, json args, Body body,
                      std::function<void(Reply)> reply) {
  impl_->pool.post([impl = impl_.get(), caller = std::move(caller), command = std::move(command),
                    args = std::move(args), body = std::move(body), reply = std::move(reply)] {
    Reply r;
    try {
      std::optional<std::string> decoded;
      if (body.base64) decoded = encoding::base64_decode(body.data);
      if (body.base64 && !decoded) {
        r = fail("the call's body is not base64 text");
      } else {
        r = shell_plugins::call(impl->shell, caller, command, args, decoded ? *decoded : body.data);
      }
    } catch (const std::exception& e) {
      r = fail(e.what());
    }
    if (reply) reply(std::move(r));
  });
}

}  // namespace qn::shell_plugins
