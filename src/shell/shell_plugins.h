// The shell's own commands that the page calls as "plugin:<plugin>|<command>": the window's
// grants, then the plug-ins (events, window, dialogs, file access, path, opener). The GTK
// shell and the devserver both answer these calls here; they differ only in the interfaces of
// the Shell handle (WindowControl, Dialogs, Opener, EventSink).
//
// Contract for the shells: hand every call whose name begins "plugin:" to PluginHost::call
// with the calling window's label ("main") and the content kind (Local for the page from the
// app's own scheme), and send the Reply as {ok}/{err} (bytes: {ok: <base64>, bytes: true}).
// A call may carry a byte body beside its arguments (the window's message {cmd, args, body}
// with body one base64 text, since the window's messages turn a typed array into an object
// with a key per byte; the devserver's framed octet-stream request, raw): only fs|write_files
// takes one.
//
// Arguments (one JSON object; keys camelCase):
//   event|listen {event, target, handler} -> listener id; event|unlisten {event, eventId} -> null
//   window|start_dragging, toggle_maximize, minimize, maximize, unmaximize, close -> null;
//   window|is_maximized -> boolean
//   dialog|open {options: {title?, multiple?, filters?: [{name, extensions}]}}
//     -> null (cancelled), a path, or a list of paths when multiple
//   dialog|save {options: {title?, defaultPath?, filters?}} -> null or a path
//   fs|read_file {path, options?: {baseDir?: "AppData"}} -> bytes
//   fs|write_file {path, data: <base64>, options?: {baseDir?, recursive?}} -> null
//     (recursive: the missing folders above the file are made first)
//   fs|write_files {files: [{path, data: <base64>}], options?} -> null: each file as write_file,
//     answered once all are synced; a failure names its file's path first
//     ("<path>: <error>") and keeps the files written before it; with options.createNew a file
//     already there is kept and fails its write ("File exists (os error 17)")
//   fs|write_files {files: [{path, size}], options?} + byte body -> null: the same, each file's
//     bytes taken in turn from the call's body (raw, no base64), whose length must be the sizes'
//     sum exactly
//   fs|mkdir {path, options?: {baseDir?, recursive?}} -> null
//   fs|read_dir {path, options?} -> [{name, isDirectory, isFile, isSymlink}]
//   fs|exists {path, options?} -> boolean
//   path|dirname {path} -> the parent path
//   opener|open_url {url, with?} -> null
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell_api.h"

namespace qn::shell_plugins {

inline constexpr std::string_view PLUGIN_PREFIX = "plugin:";
inline constexpr const char* MAIN_WINDOW_LABEL = "main";
// The base directory a relative file-system path may name: the app data directory.
inline constexpr const char* APP_DATA_BASE_DIR = "AppData";

bool is_plugin_command(std::string_view command);

// Local: the page served from the app's own assets (or the devserver's page); Remote: any
// other origin, which holds no grant.
enum class Content { Local, Remote };

struct Caller {
  std::string window_label = MAIN_WINDOW_LABEL;
  Content content = Content::Local;
};

// Every granted command key ("plugin:window|minimize"), sorted.
const std::vector<std::string>& granted_commands();

// None when the caller may run the command; else "Command <name> not allowed by ACL".
std::optional<std::string> check_permission(const Caller& caller, std::string_view command);

// json's destructor throws nothing, which the exception check cannot see.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct Reply {
  bool ok = false;
  // ok: the result (for bytes, their standard base64 text); not ok: the error text (a string).
  nlohmann::json value;
  bool bytes = false;
};

// Runs one call where the caller's thread is; a dialog blocks until it is answered, so never
// call this on the thread that runs the shell's main loop.
// `body`: the call's byte body, empty when it carries none.
Reply call(const Shell& shell, const Caller& caller, std::string_view command,
           const nlohmann::json& args, std::string_view body = {});

// Runs calls on worker threads of its own and answers each exactly once through `reply`, from
// one of those threads.
class PluginHost {
 public:
  explicit PluginHost(Shell shell);
  ~PluginHost();  // waits for the calls in flight
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  void call(Caller caller, std::string command, nlohmann::json args,
            std::function<void(Reply)> reply);
  // A call's byte body as it arrived: raw, or as base64 text, decoded on the call's thread.
  struct Body {
    std::string data;
    bool base64 = false;
  };
  // The same with the call's byte body.
  void call(Caller caller, std::string command, nlohmann::json args, Body body,
            std::function<void(Reply)> reply);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qn::shell_plugins
