// The desktop shell: the window "main" with its web view, the app and asset schemes, the
// page's command bridge, events, dialogs, the opener and window control. Everything here
// runs on the GTK main thread except where a method says otherwise; command bodies never
// run here, they go to the dispatcher's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "bridge/dispatcher.h"
#include "host/shell_api.h"
#include "platform/gtk/file_drop.h"
#include "shell/web_painting.h"

using WebKitWebView = struct _WebKitWebView;
using GtkWidget = struct _GtkWidget;

namespace qn::shell_plugins {
class PluginHost;
}
namespace qn::page {
class AssetSource;
}

namespace qn::gtk {

// GTK's own start: the display and its command-line options (the program has none of its
// own). False when no display can be opened.
bool init_toolkit(int* argc, char*** argv);

// The web view engine's version, "2.50.6".
std::optional<std::string> webview_version();

struct ShellOptions {
  // The page's files; the app serves those compiled into it.
  const page::AssetSource* assets = nullptr;
  std::string app_data_dir;
  std::string cache_dir;
  SystemProbe* system = nullptr;
  Opener* opener = nullptr;  // none: the desktop's default handlers
  // Test builds and window suites only: told the name of every page call, as it arrives.
  std::function<void(const std::string& command)> on_command;
  // Test builds only: a script run in the page once its document is parsed.
  std::string extra_user_script;
  // The web view's colour until the page paints (a CSS colour): the theme's base colour.
  std::string background = DARK_PAGE_BACKGROUND;
};

// Test point reached when the page's process has died, before the shell decides whether to load
// the page again: the time since its last reload (none before the first), which a test may set,
// since how soon after a reload the next death comes is the machine's doing.
struct PageDeath {
  std::optional<std::int64_t>* since_reload_us;
};
inline constexpr std::string_view PAGE_DEATH_POINT = "gtk.page_death";

enum class Ending { Exit, Restart };

struct RunOutcome {
  Ending ending = Ending::Exit;
  int code = 0;
};

class GtkShell final : public EventSink,
                       public Dialogs,
                       public Opener,
                       public ShellControl,
                       public WindowControl {
 public:
  // Needs gtk_init first. Builds the dispatcher; no window yet.
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The handle commands receive, with this shell's interfaces.
  const Shell& shell() const { return shell_; }
  Dispatcher& dispatcher() { return *dispatcher_; }

  // Builds the window "main" and its web view and loads the page. Showing and focusing
  // failures are written to standard error and do not fail.
  Status open_window();

  // Brings the window to the front and gives it the focus, as a later launch of the program asks
  // (main thread). Nothing before the window exists or once it is gone.
  void present();

  // Runs the main loop until an exit or a restart is requested.
  RunOutcome run();
  // Whether run() would return now (an exit or restart was requested), and how.
  bool ended() const;
  RunOutcome outcome() const;

  GtkWidget* window() const;
  WebKitWebView* web_view() const;
  // What GTK's drag signals feed; tests drive it to stand in for a real drag.
  DropTracker& drop_tracker();

  // EventSink: any thread.
  void emit(const std::string& event, const nlohmann::json& payload) override;

  // Dialogs: worker threads only.
  Result<std::optional<std::string>> save_file(const std::string& title,
                                               const std::string& suggested_name,
                                               const std::vector<FileFilter>& filters) override;
  Result<std::optional<std::vector<std::string>>> open_files(const std::string& title,
                                                             const std::vector<FileFilter>& filters,
                                                             bool multiple) override;

  // Opener: worker threads only.
  Status open_url(const std::string& url) override;

  // ShellControl: any thread.
  void request_exit(int code) override;
  void request_restart() override;

  // WindowControl: worker threads only.
  Status start_dragging() override;
  Status toggle_maximize() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status close() override;
  Result<bool> is_maximized() override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  Shell shell_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<shell_plugins::PluginHost> plugins_;
};

}  // namespace qn::gtk
