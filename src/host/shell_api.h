// What the back end needs of the desktop shell, as interfaces it owns. The GTK shell
// (src/platform/gtk) and the devserver's test shell implement them; the core never
// includes a desktop header.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace qn {

// Sends an event to every page. Callable from any thread; delivery is the shell's.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

// Lets events through while the shell that owns the sink lives. Work that can outlive the
// shell's commands (a detached thumbnail job, the sign-in listener) holds a copy of the Shell;
// once the owner closes the gate, what it emits is dropped instead of reaching a freed sink.
class EventGate {
 public:
  // Runs `deliver` unless the gate is closed; the owner's close() waits for it.
  template <typename Fn>
  bool pass(Fn&& deliver) {
    std::shared_lock lock(mu_);
    if (!open_) return false;
    deliver();
    return true;
  }
  void close() {
    std::unique_lock lock(mu_);
    open_ = false;
  }

 private:
  std::shared_mutex mu_;
  bool open_ = true;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

class SystemProbe;  // system_probe.h

// Native open and save dialogs. Blocking: called from a task thread, never the main one;
// the shell runs the dialog on its main loop and hands back the answer.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // nullopt: the user cancelled. `suggested_name` is the name proposed; an absolute path also
  // opens the dialog in its folder.
  virtual Result<std::optional<std::string>> save_file(const std::string& title,
                                                       const std::string& suggested_name,
                                                       const std::vector<FileFilter>& filters) = 0;
  virtual Result<std::optional<std::vector<std::string>>> open_files(
      const std::string& title, const std::vector<FileFilter>& filters, bool multiple) = 0;
};

// Opens URLs and files with the system's handlers.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
};

// The page's window: the controls its title bar and the sync close guard use. Called from a
// worker thread; the shell carries each call to its main loop.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual Status start_dragging() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  // As if the user closed the window: the close guard decides (close_guard.h).
  virtual Status close() = 0;
  virtual Result<bool> is_maximized() = 0;
};

// Window and process control.
class ShellControl {
 public:
  virtual ~ShellControl() = default;
  // Ends the process with `code` once the current work has been answered.
  virtual void request_exit(int code) = 0;
  // Runs start-up again (after a local-data reset).
  virtual void request_restart() = 0;
};

// The shell handle every command may take: directories, events, dialogs, control.
struct Shell {
  std::string app_data_dir;  // <data home>/com.quillnook.app
  std::string cache_dir;     // <cache home>/com.quillnook.app
  EventSink* events = nullptr;
  Dialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  ShellControl* control = nullptr;
  SystemProbe* system = nullptr;    // facts about the machine for the system report
  WindowControl* window = nullptr;  // the window "main", for the page's window commands
  // Shared by every copy; closed by the owner before `events` is destroyed. Without one the
  // sink must outlive every copy.
  std::shared_ptr<EventGate> event_gate = nullptr;
};

// The shell's directories; InvalidPath "unknown path: could not resolve the … directory" when
// the shell could not resolve one.
Result<std::string> shell_app_data_dir(const Shell& shell);
Result<std::string> shell_cache_dir(const Shell& shell);

inline constexpr const char* APP_IDENTIFIER = "com.quillnook.app";
inline constexpr const char* APP_VERSION = "0.1.0";

// $XDG_DATA_HOME (or ~/.local/share) and $XDG_CACHE_HOME (or ~/.cache), joined with the
// identifier. BackgroundTask when neither the variable nor HOME is set.
Result<std::string> resolve_app_data_dir();
Result<std::string> resolve_app_cache_dir();

}  // namespace qn
