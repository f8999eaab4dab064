#include "platform/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/test_hooks.h"
#include "platform/gtk/detail/gtk_shell_impl.h"
#include "platform/gtk/file_dialog.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/uri_schemes.h"
#include "shell/close_guard.h"
#include "shell/shell_plugins.h"
#include "shell/web_painting.h"

namespace qn::gtk {

namespace {

constexpr const char* PAGE_URL = "app://localhost/index.html";
// The page loaded again after its process died; the marker lets it tell the user so.
constexpr const char* PAGE_RELOADED_URL = "app://localhost/index.html?reloaded-after-crash=1";
// A page whose process dies again within this time is left as the web view shows it, so a
// page that kills its process at once cannot keep the window reloading.
constexpr gint64 PAGE_RELOAD_INTERVAL_US = gint64{5} * G_USEC_PER_SEC;
constexpr const char* PAGE_ORIGIN = "app://localhost/";
// The web view's website data, inside the app data folder.
constexpr const char* WEBVIEW_DATA_FOLDER = "webview";
constexpr const char* WINDOW_TITLE = "quillnook";
constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 800;
constexpr int WINDOW_MIN_WIDTH = 1024;
constexpr int WINDOW_MIN_HEIGHT = 600;

AppError closing_error() { return AppError::background_task("the window is closing"); }

// Turns on one of the web view's features by its name; a WebKit without it changes nothing.
void enable_web_feature(WebKitWebView* view, const std::string& name) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (name == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
}

// Where the extension WebKit loads into the page's process (web_process/page_memory.cpp) lies:
// under the prefix the program was installed to, or, for a program built in this tree (the app,
// its test suites, its benchmarks), in the tree. Empty when there is none: the page then runs all
// the same, only without its memory settings. The module's file name comes from the build.
std::string web_process_extensions_dir() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path installed = program.parent_path().parent_path() / "lib/quillnook/web-extensions";
  if (fs::is_regular_file(installed / QN_WEB_PROCESS_MODULE_NAME, error)) return installed.string();
#ifdef QN_BUILD_DIR
  const fs::path tree = QN_BUILD_DIR;
  const fs::path inside = program.lexically_relative(tree);
  const fs::path built = tree / "web-extensions";
  if (!inside.empty() && *inside.begin() != ".." &&
      fs::is_regular_file(built / QN_WEB_PROCESS_MODULE_NAME, error))
    return built.string();
#endif
  return {};
}

}  // namespace

void GtkShell::Impl::end(Ending ending, int code) {
  if (ended) return;
  ended = true;
  outcome = {ending, code};
  g_main_loop_quit(loop);
}

// A reset restarts the app, and the next start-up wipes the data folder with the web view's
// storage in it. WebKit's network process outlives this shell and writes the page's last
// local-storage and IndexedDB changes back on its own time, which could land during or after
// that wipe. So the page is stopped first, so it stores nothing more, then WebKit clears all
// it holds for the app, and only once it reports that done does the loop end. An exit in the
// meantime needs no such care: the process ends with its network process, and the next launch
// wipes the folder.
void GtkShell::Impl::restart() {
  if (ended || restarting) return;
  restarting = true;
  if (!context) {
    end(Ending::Restart, 0);
    return;
  }
  if (view) webkit_web_view_terminate_web_process(view);
  auto* self = new std::weak_ptr<Impl>(weak_from_this());
  webkit_website_data_manager_clear(
      webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* manager, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Impl>> holder(static_cast<std::weak_ptr<Impl>*>(data));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                      &error)) {
          // The wipe at the next start-up still removes the files.
          std::fprintf(stderr,
                       "the web view's storage could not be cleared before the restart: %s\n",
                       error ? error->message : "unknown error");
        }
        if (error) g_error_free(error);
        if (auto impl = holder->lock()) impl->end(Ending::Restart, 0);
      },
      self);
}

// A window call from a worker thread, carried to the main loop.
Status GtkShell::Impl::on_window(std::function<Status(GtkWindow*)> act) {
  return on_main_and_wait<Status>(
      [this, act = std::move(act)]() -> Status {
        if (!window) return closing_error();
        return act(GTK_WINDOW(window));
      },
      Status(closing_error()));
}

// ---- window and navigation ----

close_guard::Page GtkShell::Impl::page_state() const {
  return page_alive ? close_guard::Page::Alive : close_guard::Page::Gone;
}

gboolean GtkShell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  return close_guard::on_window_close_requested(self->shell, self->page_state()) ==
                 close_guard::Decision::HoldBack
             ? TRUE
             : FALSE;
}

void GtkShell::Impl::on_web_process_terminated(WebKitWebView* view,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->page_alive = false;
  close_guard::on_page_gone();
  // Ended on purpose for a restart: the page stays gone.
  if (self->restarting) return;
  const char* how = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  gint64 now = g_get_monotonic_time();
  std::optional<std::int64_t> since_reload;
  if (self->page_reloaded_at) since_reload = now - *self->page_reloaded_at;
  test_hooks::reach(PAGE_DEATH_POINT, PageDeath{&since_reload});
  if (since_reload && *since_reload < PAGE_RELOAD_INTERVAL_US) {
    std::fprintf(stderr, "the window's page process %s again; not reloading it so soon\n", how);
    return;
  }
  std::fprintf(stderr, "the window's page process %s; reloading the page\n", how);
  self->page_reloaded_at = now;
  webkit_web_view_load_uri(view, PAGE_RELOADED_URL);
}

void GtkShell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->page_alive = true;
}

void GtkShell::Impl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->window = nullptr;
  self->view = nullptr;
  self->end(Ending::Exit, 0);
}

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window shows the app's own page and nothing else.
    if (!uri || g_str_has_prefix(uri, PAGE_ORIGIN) == FALSE) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// ---- dialogs ----

Result<std::optional<std::vector<std::string>>> GtkShell::Impl::run_file_dialog(
    bool save, const std::string& title, const std::string& suggested_name,
    const std::vector<FileFilter>& filters, bool multiple) {
  using file_dialog::Answer;
  if (on_main_thread()) {
    return AppError::background_task("a dialog cannot be awaited on the window's thread");
  }
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  std::weak_ptr<Impl> weak = weak_from_this();
  run_on_main([weak, done, save, title, suggested_name, filters, multiple]() {
    auto self = weak.lock();
    if (!self || self->closing) {
      done->set_value(std::optional<std::vector<std::string>>());
      return;
    }
    file_dialog::show(self->window ? GTK_WINDOW(self->window) : nullptr,
                      {save, title, suggested_name, filters, multiple}, self->dialogs, done);
  });
  return answer.get();
}

void GtkShell::Impl::cancel_dialogs() const { file_dialog::cancel_all(dialogs); }

bool init_toolkit(int* argc, char*** argv) {
  mark_main_thread();
  g_set_prgname("quillnook");
  if (gtk_init_check(argc, argv) == FALSE) return false;
  // The installed icon, found by name in the icon theme (scripts/install puts it there).
  gtk_window_set_default_icon_name("com.quillnook.app");
  return true;
}

std::optional<std::string> webview_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

GtkShell::GtkShell(ShellOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  shell_.app_data_dir = impl_->options.app_data_dir;
  shell_.cache_dir = impl_->options.cache_dir;
  shell_.events = this;
  shell_.event_gate = std::make_shared<EventGate>();
  shell_.dialogs = this;
  shell_.opener = impl_->options.opener ? impl_->options.opener : this;
  shell_.control = this;
  shell_.system = impl_->options.system;
  shell_.window = this;
  impl_->shell = shell_;
  dispatcher_ = std::make_unique<Dispatcher>(shell_);
  impl_->dispatcher = dispatcher_.get();
  plugins_ = std::make_unique<shell_plugins::PluginHost>(shell_);
  impl_->plugins = plugins_.get();
  // A termination request is an exit without a code: the close guard may hold it back.
  impl_->term_source = g_unix_signal_add(
      SIGTERM,
      +[](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (close_guard::on_exit_requested(impl->shell, std::nullopt, impl->page_state()) ==
            close_guard::Decision::Proceed) {
          impl->end(Ending::Exit, 0);
        }
        return G_SOURCE_CONTINUE;
      },
      impl_.get());
}

GtkShell::~GtkShell() {
  // Detached jobs keep copies of the shell handle; from here on their events go nowhere.
  shell_.event_gate->close();
  impl_->closing = true;
  if (impl_->term_source) g_source_remove(impl_->term_source);
  impl_->cancel_dialogs();
  if (impl_->window) {
    // The view may outlive the window in the web view's own hands; its signals (a dying page
    // process among them) must not reach this shell any more.
    g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
    impl_->window = nullptr;
    impl_->view = nullptr;
  }
  // The dispatcher waits for the commands in flight; they may still need the main loop (a
  // reply, a window call), so it keeps turning until they are done.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    plugins_.reset();
    dispatcher_.reset();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  stopper.join();
  // Nothing may reach this shell's state once it is gone, whatever WebKit still holds.
  if (impl_->content) {
    g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
    g_object_unref(impl_->content);
    impl_->content = nullptr;
  }
  if (impl_->context) g_object_unref(impl_->context);
  impl_->context = nullptr;
}

bool GtkShell::ended() const { return impl_->ended; }
RunOutcome GtkShell::outcome() const { return impl_->outcome; }
GtkWidget* GtkShell::window() const { return impl_->window; }
WebKitWebView* GtkShell::web_view() const { return impl_->view; }

Status GtkShell::open_window() {
  Impl* d = impl_.get();
  if (d->window) return AppError::background_task("the window \"main\" already exists");

  // The web view's disk cache goes to the app's cache folder, so clearing the cache frees it,
  // and its website data (local storage, IndexedDB, …) to the app's data folder, so a reset
  // of local data takes it too; left alone WebKit uses folders named after the program.
  const std::string website_data = d->options.app_data_dir + "/" + WEBVIEW_DATA_FOLDER;
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", website_data.c_str(), "base-cache-directory",
      d->options.cache_dir.empty() ? nullptr : d->options.cache_dir.c_str(), nullptr);
  d->context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  if (const std::string extensions = web_process_extensions_dir(); !extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(d->context, extensions.c_str());
  }
  uri_schemes::register_schemes(d->context, d->options.assets, d->options.app_data_dir);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  d->content = content;  // the shell's own reference, dropped with the shell
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(Impl::on_message),
                   d);
  if (!d->options.extra_user_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        d->options.extra_user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d->context,
                                         "user-content-manager", content, nullptr));
  GtkWidget* view = GTK_WIDGET(d->view);
  if (should_composite_damage_only(std::getenv(CPU_PAINTING_VARIABLE))) {
    enable_web_feature(d->view, DAMAGE_COMPOSITING_FEATURE);
  }
  // The view and the window show the theme's base colour until the page's first frame.
  GdkRGBA background{};
  if (gdk_rgba_parse(&background, d->options.background.c_str())) {
    webkit_web_view_set_background_color(d->view, &background);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), d);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), d);
  g_signal_connect(view, "load-changed", G_CALLBACK(Impl::on_load_changed), d);
  g_signal_connect(view, "button-press-event", G_CALLBACK(Impl::on_press), d);
  g_signal_connect(view, "button-release-event", G_CALLBACK(Impl::on_release), d);
  g_signal_connect(view, "drag-motion", G_CALLBACK(Impl::on_drag_motion), d);
  g_signal_connect(view, "drag-leave", G_CALLBACK(Impl::on_drag_leave), d);
  g_signal_connect(view, "drag-drop", G_CALLBACK(Impl::on_drag_drop), d);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(Impl::on_drag_data), d);

  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(d->window);
  gtk_window_set_title(window, WINDOW_TITLE);
  gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
  GdkGeometry min{};
  min.min_width = WINDOW_MIN_WIDTH;
  min.min_height = WINDOW_MIN_HEIGHT;
  gtk_window_set_geometry_hints(window, nullptr, &min, GDK_HINT_MIN_SIZE);
  // The page draws the title bar: a title-bar widget that is never shown keeps the window's
  // own frame (borders, shadow, resizing) and takes the native title away.
  GtkWidget* titlebar = gtk_event_box_new();
  gtk_widget_set_no_show_all(titlebar, TRUE);
  gtk_window_set_titlebar(window, titlebar);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (background.alpha > 0) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + d->options.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(d->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  g_signal_connect(d->window, "delete-event", G_CALLBACK(Impl::on_delete), d);
  g_signal_connect(d->window, "destroy", G_CALLBACK(Impl::on_destroy), d);

  webkit_web_view_load_uri(d->view, PAGE_URL);
  gtk_window_maximize(window);
  gtk_widget_show_all(d->window);
  gtk_window_present(window);
  return {};
}

void GtkShell::present() {
  if (impl_->window && !impl_->closing) gtk_window_present(GTK_WINDOW(impl_->window));
}

RunOutcome GtkShell::run() {
  if (!impl_->ended) g_main_loop_run(impl_->loop);
  return impl_->outcome;
}

Result<std::optional<std::string>> GtkShell::save_file(const std::string& title,
                                                       const std::string& suggested_name,
                                                       const std::vector<FileFilter>& filters) {
  auto picked = impl_->run_file_dialog(true, title, suggested_name, filters, false);
  if (!picked) return picked.error();
  if (!picked.value() || picked.value()->empty()) return std::optional<std::string>();
  return std::optional<std::string>(picked.value()->front());
}

Result<std::optional<std::vector<std::string>>> GtkShell::open_files(
    const std::string& title, const std::vector<FileFilter>& filters, bool multiple) {
  return impl_->run_file_dialog(false, title, "", filters, multiple);
}

Status GtkShell::open_url(const std::string& url) {
  return impl_->on_main_and_wait<Status>(
      [url]() -> Status {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
          std::string text = error ? error->message : "no handler";
          if (error) g_error_free(error);
          return AppError::io(text);
        }
        return {};
      },
      Status(closing_error()));
}

void GtkShell::request_exit(int code) {
  std::weak_ptr<Impl> weak = impl_;
  run_on_main([weak, code]() {
    if (auto d = weak.lock()) d->end(Ending::Exit, code);
  });
}

void GtkShell::request_restart() {
  std::weak_ptr<Impl> weak = impl_;
  run_on_main([weak]() {
    if (auto d = weak.lock()) d->restart();
  });
}

Status GtkShell::toggle_maximize() {
  return impl_->on_window([](GtkWindow* w) -> Status {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return {};
  });
}

Status GtkShell::minimize() {
  return impl_->on_window([](GtkWindow* w) -> Status {
    gtk_window_iconify(w);
    return {};
  });
}

Status GtkShell::maximize() {
  return impl_->on_window([](GtkWindow* w) -> Status {
    gtk_window_maximize(w);
    return {};
  });
}

Status GtkShell::unmaximize() {
  return impl_->on_window([](GtkWindow* w) -> Status {
    gtk_window_unmaximize(w);
    return {};
  });
}

Status GtkShell::close() {
  // As if the user closed it: delete-event runs and the close guard decides.
  return impl_->on_window([](GtkWindow* w) -> Status {
    gtk_window_close(w);
    return {};
  });
}

Result<bool> GtkShell::is_maximized() {
  bool maximized = false;
  QN_CHECK(impl_->on_window([&maximized](GtkWindow* w) -> Status {
    maximized = gtk_window_is_maximized(w) != FALSE;
    return {};
  }));
  return maximized;
}

}  // namespace qn::gtk
