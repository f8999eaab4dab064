#include "shell/shell_plugins.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "base/encoding.h"
#include "bridge/task_pool.h"
#include "commands/command_builder.h"
#include "host/events.h"
#include "shell/detail/file_plugin.h"
#include "shell/detail/plugin_args.h"

namespace qn::shell_plugins {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The grants of the window "main", by plug-in: every command the page may call. Each is
// local content only; none carries a scope of its own (file access, in file_plugin.cpp, and the
// opener apply their plug-in's global scope).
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
